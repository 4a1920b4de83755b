#pragma once
// Translation of a shared formula to the cells that share it. Internal to
// the xlsx library.

#include <string>
#include <string_view>

namespace kalvora::xlsx {

// The formula as it reads in a cell `row_offset` rows below and
// `column_offset` columns right of the cell that holds `formula` (offsets may
// be negative): every relative reference moves, "$"-anchored parts stay, as
// when a formula is filled across a range. Text in quotes, sheet names,
// structured references ("Table1[Amount]"), function names and error
// literals are copied untouched. A reference moved off the sheet becomes
// "#REF!".
std::string shift_formula(std::string_view formula, int row_offset, int column_offset);

}  // namespace kalvora::xlsx
