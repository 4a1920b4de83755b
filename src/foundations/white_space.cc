#include "foundations/white_space.h"

#include <array>

namespace kalvora::foundations {
namespace {

// The UTF-8 forms of the white space above U+007F. Each starts with a lead
// byte, never a continuation byte, so one found at the end of a text is a
// whole character there and not the tail of another one.
constexpr std::array<std::string_view, 19> WIDE_SPACES = {
    "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
    "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200a",
    "\u2028", "\u2029", "\u202f", "\u205f", "\u3000",
};

bool is_ascii_space(char c) { return (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x20); }

// The length of the white-space character that `text` starts with (or, with
// `at_end`, ends with); 0 when there is none.
std::size_t space_length(std::string_view text, bool at_end) {
  if (text.empty()) return 0;
  if (is_ascii_space(at_end ? text.back() : text.front())) return 1;
  for (std::string_view space : WIDE_SPACES) {
    if (at_end ? text.ends_with(space) : text.starts_with(space)) return space.size();
  }
  return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  while (std::size_t length = space_length(text, /*at_end=*/false)) text.remove_prefix(length);
  while (std::size_t length = space_length(text, /*at_end=*/true)) text.remove_suffix(length);
  return text;
}

}  // namespace kalvora::foundations
