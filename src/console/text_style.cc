/*
 * Adds ANSI styles to text and measures or cuts it by terminal columns instead of bytes. Measuring
 * and cutting share one walk, which splits the text into whole escape sequences and whole
 * characters and hands each to a callback with its width. Nothing is kept between calls, and the
 * callback alone decides whether the walk goes on.
 */
#include "console/text_style.h"

#include <cstdint>

namespace kalvora::console {
namespace {

constexpr std::string_view SGR_RESET = "\x1b[0m";

std::string_view sgr_code(Style style) {
  switch (style) {
    case Style::kPlain: return {};
    case Style::kBoldCyan: return "\x1b[1;36m";
    case Style::kGreen: return "\x1b[32m";
    case Style::kYellow: return "\x1b[33m";
    case Style::kBoldRed: return "\x1b[1;31m";
    case Style::kRed: return "\x1b[31m";
    case Style::kDim: return "\x1b[2m";
    case Style::kBold: return "\x1b[1m";
    case Style::kBoldGreen: return "\x1b[1;32m";
    case Style::kBoldYellow: return "\x1b[1;33m";
  }
  return {};
}

// Length of the escape sequence starting at text[i] (text[i] == ESC).
std::size_t escape_length(std::string_view text, std::size_t i) {
  std::size_t j = i + 1;
  if (j >= text.size()) return 1;
  if (text[j] != '[') return 2;  // ESC followed by one character
  for (++j; j < text.size(); ++j) {
    const auto c = static_cast<unsigned char>(text[j]);
    // A byte from 0x40 to 0x7e ends the sequence: in "\x1b[1;36m" the 'm' sits at i + 6, which
    // gives a length of 7.
    if (c >= 0x40 && c <= 0x7e) return j - i + 1;
  }
  // An unterminated sequence swallows the rest of the text, which then counts as no columns.
  return text.size() - i;
}

// Length of the UTF-8 sequence led by `lead`; 1 for a stray byte.
std::size_t utf8_length(unsigned char lead) {
  if (lead >= 0xf0) return 4;
  if (lead >= 0xe0) return 3;
  if (lead >= 0xc0) return 2;
  return 1;
}

char32_t decode(std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (bytes.size() == 1) return lead;
  // The shift leaves just the lead byte's payload bits. For "é" (c3 a9) the mask is 0x1f, so 0x03
  // shifted left by 6 and joined with 0x29 gives 0xe9.
  char32_t cp = lead & (0x7f >> bytes.size());
  for (std::size_t k = 1; k < bytes.size(); ++k) {
    cp = (cp << 6) | (static_cast<unsigned char>(bytes[k]) & 0x3f);
  }
  return cp;
}

int code_point_width(char32_t cp) {
  if (cp < 0x20 || cp == 0x7f) return 0;
  if ((cp >= 0x0300 && cp <= 0x036f) || (cp >= 0x200b && cp <= 0x200f) ||
      (cp >= 0xfe00 && cp <= 0xfe0f)) {
    return 0;
  }
  if ((cp >= 0x1100 && cp <= 0x115f) || (cp >= 0x2e80 && cp <= 0xa4cf) ||
      (cp >= 0xac00 && cp <= 0xd7a3) || (cp >= 0xf900 && cp <= 0xfaff) ||
      (cp >= 0xfe30 && cp <= 0xfe4f) || (cp >= 0xff00 && cp <= 0xff60) ||
      (cp >= 0xffe0 && cp <= 0xffe6) || (cp >= 0x1f300 && cp <= 0x1f64f) ||
      (cp >= 0x1f900 && cp <= 0x1f9ff) || (cp >= 0x20000 && cp <= 0x3fffd)) {
    return 2;
  }
  return 1;
}

// Walks `text` piece by piece: an escape sequence (width -1) or one
// character with its width. `visit` returns false to stop.
template <typename Visit>
void walk(std::string_view text, Visit visit) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length;
    int width;
    if (lead == 0x1b) {
      length = escape_length(text, i);
      width = -1;
    } else {
      // A character cut off by the end of the text is shortened to the bytes that are there, so i
      // never passes the end.
      length = std::min(utf8_length(lead), text.size() - i);
      width = code_point_width(decode(text.substr(i, length)));
    }
    if (!visit(text.substr(i, length), width)) return;
    i += length;
  }
}

}  // namespace

std::string apply_style(std::string_view text, Style style, bool colors) {
  const std::string_view code = sgr_code(style);
  if (!colors || text.empty() || code.empty()) return std::string(text);
  std::string result;
  result.reserve(code.size() + text.size() + SGR_RESET.size());
  result.append(code).append(text).append(SGR_RESET);
  return result;
}

int display_width(std::string_view text) {
  int total = 0;
  walk(text, [&](std::string_view, int width) {
    // Escape sequences arrive as -1 and must not lower the total.
    if (width > 0) total += width;
    return true;
  });
  return total;
}

std::string clip_to_width(std::string_view text, int width) {
  std::string result;
  int used = 0;
  bool styled = false;
  bool cut = false;
  walk(text, [&](std::string_view piece, int piece_width) {
    if (piece_width < 0) {
      styled = true;
      result.append(piece);
      return true;
    }
    // Zero-width characters still pass once the width is used up, so a combining mark stays with
    // its letter.
    if (used + piece_width > width) {
      cut = true;
      return false;
    }
    used += piece_width;
    result.append(piece);
    return true;
  });
  // An uncut text gets no extra reset, as it still holds its own ending.
  if (cut && styled) result.append(SGR_RESET);
  return result;
}

}  // namespace kalvora::console
