#pragma once
// White space in names typed into the configuration and mapping workbooks.
// Spreadsheet users paste names from other documents, so a name often ends
// in a no-break space or another Unicode space rather than an ASCII blank.

#include <string_view>

namespace kalvora::foundations {

// `text` (UTF-8) without the Unicode white space at its start and end: the
// ASCII blanks, U+001C to U+001F, U+0085, U+00A0, U+1680, U+2000 to U+200A,
// U+2028, U+2029, U+202F, U+205F and U+3000. Bytes that are not well-formed
// UTF-8 are never taken for white space.
std::string_view trim_white_space(std::string_view text);

}  // namespace kalvora::foundations
