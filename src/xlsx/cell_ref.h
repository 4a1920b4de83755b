#pragma once
// A1-style cell positions and the sheet grid's bounds. Internal to the xlsx
// library.

#include <optional>
#include <string>
#include <string_view>

namespace kalvora::xlsx {

inline constexpr int XLSX_MAX_ROW = 1'048'576;
inline constexpr int XLSX_MAX_COLUMN = 16'384;  // XFD

struct CellPosition {
  int row = 0;
  int column = 0;
};

// "B12" -> {12, 2}. Letters in either case; "$" marks are accepted. nullopt
// for text that is not one cell reference, or one outside the sheet grid.
std::optional<CellPosition> parse_cell_reference(std::string_view text);

// Column letters: 1 -> "A", 27 -> "AA", 16384 -> "XFD".
std::string column_name(int column);

}  // namespace kalvora::xlsx
