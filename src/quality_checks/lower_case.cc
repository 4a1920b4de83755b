/*
 * Lowers a UTF-8 text in one pass, code point by code point. decode reads the sequence at the
 * current index, the main loop chooses a mapping, and append_utf8 encodes the mapped code point,
 * whose byte length may differ from that of the source. Sequences without a mapping and bytes that
 * do not decode are copied as they stand, so bad input never stops the work. Each turn consumes at
 * least one byte, which is what ends the loop.
 */
#include "quality_checks/lower_case.h"

namespace kalvora::quality_checks {
namespace {

// The size of `cp` selects the number of bytes, and each byte after the first carries six bits.
// For 0xE9 the two-byte branch writes 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Decodes the well-formed sequence at text[i]; 0 when the bytes there are not
// one (they are then copied unchanged).
std::size_t decode(std::string_view text, std::size_t i, char32_t& cp) {
  const auto lead = static_cast<unsigned char>(text[i]);
  // Lead bytes 0x80 to 0xC1 give 0: they are continuation bytes, or could only begin an overlong
  // two-byte form. The test against the text's size must come before the loop below, which reads
  // the following bytes without a check of its own.
  std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (length == 0 || i + length > text.size()) return 0;
  // The mask keeps the payload bits of the lead byte. For 0xC3 0x89 the length is 2, the mask 0x1F
  // leaves 3, and the loop gives (3 << 6) | 9 = 0xC9, É.
  cp = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (next & 0x3F);
  }
  return length;
}

}  // namespace

std::string lower_case_for_latin1_match(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    std::size_t length = decode(text, i, cp);
    if (length == 0) {
      // One byte is copied, not a whole presumed sequence, so a valid character right after a
      // broken lead byte is still recognised and lowered.
      out.push_back(text[i++]);
      continue;
    }
    i += length;
    // In both ranges the lower case lies 0x20 higher, as 0xC9 (É) gives 0xE9 (é). 0xD7 is the
    // multiplication sign, which sits among the capitals but has no lower case.
    if ((cp >= U'A' && cp <= U'Z') || (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7)) {
      append_utf8(out, cp + 0x20);
    } else if (cp == 0x130) {  // İ
      out += "i\u0307";
    } else if (cp == 0x178) {  // Ÿ
      append_utf8(out, 0xFF);
    } else if (cp == 0x1E9E) {  // ẞ
      append_utf8(out, 0xDF);
    } else if (cp == 0x212A) {  // Kelvin sign
      out.push_back('k');
    } else if (cp == 0x212B) {  // Ångström sign
      append_utf8(out, 0xE5);
    } else {
      // `i` has already moved past the sequence, so its bytes start at i - length.
      out.append(text.substr(i - length, length));
    }
  }
  return out;
}

}  // namespace kalvora::quality_checks
