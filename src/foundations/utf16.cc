/*
 * Converts text between UTF-8 and UTF-16. Decoding runs byte by byte through append, which keeps
 * the unfinished character in the decoder's fields between calls, so one decoder serves one stream
 * and finish closes it. utf16_from_utf8 makes those calls in that order for a complete text. The
 * reverse direction keeps no state and pairs surrogates by looking one unit ahead.
 */
#include "foundations/utf16.h"

namespace kalvora::foundations {
namespace {

void push_code_point(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    // U+1F600 leaves 0xF600 here: its upper ten bits, 0x3D, give D83D and its lower ten, 0x200,
    // give DE00.
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xd800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xdc00 + (c & 0x3ff)));
  }
}

void push_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  }
}

}  // namespace

// The well-formed sequences: the second byte's range depends on the first
// (E0: A0-BF, ED: 80-9F, F0: 90-BF, F4: 80-8F), the others are 80-BF.
void Utf8ToUtf16::append(std::u16string& out, unsigned char byte) {
  if (needed_ > 0) {
    if (byte >= lower_ && byte <= upper_) {
      code_point_ = (code_point_ << 6) | (byte & 0x3f);
      // A narrowed range concerns the second byte alone, so the full one returns for the bytes
      // after it.
      lower_ = 0x80;
      upper_ = 0xbf;
      if (--needed_ == 0) push_code_point(out, code_point_);
      return;
    }
    // The sequence so far is one ill-formed part; this byte starts afresh.
    out.push_back(REPLACEMENT_CHARACTER);
    // Both bounds must be reset before the lead byte is examined, since the branches below narrow
    // at most one of them and count on the other being at its default.
    needed_ = 0;
    lower_ = 0x80;
    upper_ = 0xbf;
  }
  if (byte < 0x80) {
    out.push_back(byte);
  } else if (byte >= 0xc2 && byte <= 0xdf) {
    needed_ = 1;
    code_point_ = byte & 0x1f;
  } else if (byte >= 0xe0 && byte <= 0xef) {
    needed_ = 2;
    code_point_ = byte & 0x0f;
    if (byte == 0xe0) lower_ = 0xa0;
    if (byte == 0xed) upper_ = 0x9f;
  } else if (byte >= 0xf0 && byte <= 0xf4) {
    needed_ = 3;
    code_point_ = byte & 0x07;
    if (byte == 0xf0) lower_ = 0x90;
    if (byte == 0xf4) upper_ = 0x8f;
  } else {
    out.push_back(REPLACEMENT_CHARACTER);  // C0, C1, F5-FF, or a stray continuation
  }
}

std::u16string Utf8ToUtf16::convert(std::string_view bytes) {
  std::u16string out;
  // Decoding yields at most one unit per byte, plus one when a sequence left from the previous
  // piece turns out broken.
  out.reserve(bytes.size());
  for (char c : bytes) append(out, static_cast<unsigned char>(c));
  return out;
}

std::u16string Utf8ToUtf16::finish() {
  // Clearing the state below leaves the decoder ready for a new text.
  if (needed_ == 0) return {};
  needed_ = 0;
  lower_ = 0x80;
  upper_ = 0xbf;
  return std::u16string(1, REPLACEMENT_CHARACTER);
}

std::u16string utf16_from_utf8(std::string_view bytes) {
  Utf8ToUtf16 decoder;
  std::u16string out = decoder.convert(bytes);
  out += decoder.finish();
  return out;
}

std::string utf8_from_utf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // The length test comes first so that a high surrogate in last place never reads past the end.
    if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.size() && text[i + 1] >= 0xdc00 &&
        text[i + 1] <= 0xdfff) {
      // The increment consumes the low surrogate too: D83D DE00 gives 0x10000 + (0x3D << 10) +
      // 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xd800) << 10) + (text[++i] - 0xdc00);
    } else if (c >= 0xd800 && c <= 0xdfff) {
      c = REPLACEMENT_CHARACTER;
    }
    push_utf8(out, c);
  }
  return out;
}

}  // namespace kalvora::foundations
