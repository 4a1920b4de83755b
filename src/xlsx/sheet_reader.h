#pragma once
// Reading one worksheet part into cells. Internal to the xlsx library.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundations/json.h"
#include "xlsx/workbook.h"

namespace kalvora::xlsx {

class Package;

// Cells in row-major order; a cell's key is (row << 16) | column.
struct SheetCells {
  std::vector<std::uint64_t> keys;
  std::vector<Cell> cells;
  int max_row = 0;
  int max_column = 0;
};

inline std::uint64_t cell_key(int row, int column) {
  return (static_cast<std::uint64_t>(row) << 16) | static_cast<std::uint64_t>(column);
}

// What the sheets of one workbook may still spend, shared by them and safe
// to use from several threads. Text is counted once per cell that shows it:
// a huge shared string repeated by many cells would otherwise multiply.
struct ReadBudget {
  std::atomic<std::int64_t> cells{5'000'000};
  std::atomic<std::int64_t> text_bytes{128ll << 20};
};

// Throws XlsxError naming the file, the sheet and, where one is at fault,
// the cell.
SheetCells read_sheet_cells(const Package& package, std::string_view part_name,
                            std::string_view sheet_name,
                            const std::vector<std::string>& shared_strings, ReadBudget& budget);

// A stored number as a JSON reader would take it: digits alone (with an
// optional minus) give a whole number, a fraction or an exponent a
// fractional one ("3" -> 3, "3.0" -> 3.0, "1E-3" -> 0.001). nullopt when
// the text is not a finite number.
std::optional<foundations::Json> parse_cell_number(std::string_view text);

}  // namespace kalvora::xlsx
