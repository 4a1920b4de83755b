#pragma once

#include <string>
#include <string_view>

namespace kalvora::quality_checks {

// The full Unicode lower case of `text` (UTF-8) as far as it can matter when
// the result is searched for a text made of Latin-1 characters, such as
// "pré-incluse": every code point whose lower case holds a Latin-1 character
// is mapped (A-Z, À-Þ, and İ, Ÿ, ẞ, the Kelvin and Ångström signs from
// outside Latin-1; İ becomes "i" and a combining dot, as in full case
// mapping). Any other code point is kept: neither it nor its lower case can
// be a Latin-1 character, so keeping it never makes or breaks such a match.
// Invalid bytes are kept as they are.
std::string lower_case_for_latin1_match(std::string_view text);

}  // namespace kalvora::quality_checks
