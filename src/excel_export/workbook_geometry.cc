/*
 * Turns the name of a table or named range into a start cell plus height and width in cells,
 * leaving header rows out of a table's start and height. One lookup asks a running workbook
 * through automation calls and the other reads a parsed xlsx workbook, where ranges are text that
 * has to be parsed first. The live lookup tries tables before names, while the parsed one tries
 * workbook-wide names before tables. Both return nullopt when nothing usable is found; the live
 * one also logs what it found or missed and turns automation failures into skips or warnings.
 */
#include "excel_export/workbook_geometry.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "foundations/constants.h"
#include "foundations/log.h"
#include "xlsx/cell_ref.h"

namespace kalvora::excel_export {
namespace {

using workbook_automation::AutomationFailure;
using workbook_automation::ListObject;
using workbook_automation::Range;
using workbook_automation::Worksheet;

// Limits of the xlsx sheet grid, whose last cell is XFD1048576.
constexpr int MAX_ROW = 1'048'576;
constexpr int MAX_COLUMN = 16'384;

// "B10" (no "$") -> the cell; nullopt for anything else, such as a whole
// column "A", a deleted reference "#REF!" or a place off the sheet grid.
std::optional<CellRef> parse_cell(std::string_view text) {
  std::size_t i = 0;
  int column = 0;
  // Stops after a fourth letter, which is enough for the check below to reject the text and keeps
  // column small. Letters count in base 26 with A as 1, so "XFD" gives 24*676 + 6*26 + 4 = 16384,
  // the last column.
  for (; i < text.size() && i < 4; ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') break;
    column = column * 26 + (c - 'A' + 1);
  }
  if (i == 0 || i > 3) return std::nullopt;
  std::size_t digits_start = i;
  long row = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    // Seven digits are enough for the highest row, and the cap keeps row below ten million, so it
    // can't overflow even a 32-bit long.
    if (c < '0' || c > '9' || i - digits_start >= 7) return std::nullopt;
    row = row * 10 + (c - '0');
  }
  // No digits at all means a whole column such as "A". Row 0 and "XFE1" (column 16385) fail here
  // too.
  if (i == digits_start || row < 1 || row > MAX_ROW || column > MAX_COLUMN) return std::nullopt;
  return CellRef{static_cast<int>(row), column};
}

struct Corners {
  CellRef first;
  CellRef last;
};

// "A4:F5" or "B10" -> the rectangle's corners, first above and left of last.
std::optional<Corners> parse_corners(std::string_view text) {
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    std::optional<CellRef> cell = parse_cell(text);
    if (!cell) return std::nullopt;
    return Corners{*cell, *cell};
  }
  std::optional<CellRef> a = parse_cell(text.substr(0, colon));
  std::optional<CellRef> b = parse_cell(text.substr(colon + 1));
  if (!a || !b) return std::nullopt;
  // Taking the minimum and maximum on each axis separately also puts a reversed or crossed pair in
  // order: "F4:A5" becomes A4 and F5.
  return Corners{{std::min(a->row, b->row), std::min(a->column, b->column)},
                 {std::max(a->row, b->row), std::max(a->column, b->column)}};
}

// The sheet part of a reference text: surrounding quotes go; inside a
// single-quoted name a doubled quote stands for one ('It''s' -> It's).
std::string sheet_part_name(std::string_view part) {
  bool single_quoted = part.size() >= 2 && part.front() == '\'' && part.back() == '\'';
  while (!part.empty() && (part.front() == '\'' || part.front() == '"')) part.remove_prefix(1);
  while (!part.empty() && (part.back() == '\'' || part.back() == '"')) part.remove_suffix(1);
  std::string name;
  for (std::size_t i = 0; i < part.size(); ++i) {
    name += part[i];
    if (single_quoted && part[i] == '\'' && i + 1 < part.size() && part[i + 1] == '\'') ++i;
  }
  return name;
}

std::optional<TemplateDimensions> defined_name_dimensions(const xlsx::Workbook& workbook,
                                                          const std::string& refers_to) {
  // The last "!" is the separator, because a quoted sheet name may itself contain one. In
  // "Sheet1!#REF!" the split falls at the very end, leaving a sheet part that the lookup below
  // won't match.
  std::size_t bang = refers_to.rfind('!');
  if (bang == std::string::npos) return std::nullopt;
  std::string sheet = sheet_part_name(std::string_view(refers_to).substr(0, bang));
  std::string cells;
  for (char c : std::string_view(refers_to).substr(bang + 1)) {
    // Dropping "$" makes absolute references readable for parse_cell: "$B$4:$F$9" becomes "B4:F9",
    // which yields start B4, height 6 and width 5.
    if (c != '$') cells += c;
  }
  std::vector<std::string> sheets = workbook.sheet_names();
  // The comparison is exact, including case, and a sheet that isn't in this workbook gives
  // nullopt.
  if (std::find(sheets.begin(), sheets.end(), sheet) == sheets.end()) return std::nullopt;
  std::optional<Corners> corners = parse_corners(cells);
  if (!corners) return std::nullopt;
  return TemplateDimensions{sheet, corners->first, corners->last.row - corners->first.row + 1,
                            corners->last.column - corners->first.column + 1};
}

// Only header rows are taken off; every other row of the ref counts towards the height. "A4:F9"
// with one header row gives start A5, height 5 and width 6.
std::optional<TemplateDimensions> table_dimensions(const std::string& sheet,
                                                   const xlsx::Table& table) {
  std::optional<Corners> corners = parse_corners(table.ref);
  if (!corners) return std::nullopt;
  int header_rows = std::max(table.header_row_count, 0);
  // A one-cell table keeps its cell as a 1 by 1 area; subtracting a header row would leave height
  // 0 and a start below the table.
  if (corners->first == corners->last) return TemplateDimensions{sheet, corners->first, 1, 1};
  int total_height = corners->last.row - corners->first.row + 1;
  return TemplateDimensions{sheet,
                            {corners->first.row + header_rows, corners->first.column},
                            total_height - header_rows,
                            corners->last.column - corners->first.column + 1};
}

// Asks for the header flag first, then for the header row itself, and assumes one header row if
// both calls fail. Failures end here, so a table whose headers can't be queried is still usable to
// find_table.
int header_rows_of(ListObject& table) {
  try {
    return table.show_headers() ? 1 : 0;
  } catch (const AutomationFailure&) {
  }
  try {
    return table.header_row_range() ? 1 : 0;
  } catch (const AutomationFailure&) {
  }
  return 1;
}

std::optional<TargetGeometry> find_table(Worksheet& sheet, const std::string& sheet_name,
                                         std::string_view name) {
  int count = 0;
  try {
    count = sheet.list_objects_count();
  } catch (const AutomationFailure&) {
    return std::nullopt;  // a sheet whose tables cannot be counted is skipped
  }
  // List objects are numbered from 1. The try sits inside the loop so that a table that fails is
  // logged and the ones after it are still checked.
  for (int i = 1; i <= count; ++i) {
    try {
      std::unique_ptr<ListObject> table = sheet.list_object(i);
      if (table->name() != name) continue;
      std::unique_ptr<Range> range = table->range();
      int first_row = range->row();
      int first_column = range->column();
      int rows = range->rows_count();
      int width = range->columns_count();
      int header_rows = header_rows_of(*table);
      // The start moves below the header while the width stays whole: a range at B3 with 10 rows
      // and one header row gives start B4 and height 9.
      TargetGeometry geometry{sheet_name,         {first_row + header_rows, first_column},
                              rows - header_rows, width,
                              header_rows,        std::string(foundations::TARGET_TYPE_TABLE)};
      foundations::log().info(fmt::format(
          "[TABLE FOUND] Located table '{}' at {}!{} (data rows: {}, headers: {}, total width: {})",
          name, sheet_name, geometry.start_cell.coordinate(), geometry.height, header_rows, width));
      return geometry;
    } catch (const AutomationFailure& failure) {
      foundations::log().warning(
          fmt::format("Error accessing table {} in '{}': {}", i, sheet_name, failure.kind()));
    }
  }
  return std::nullopt;
}

}  // namespace

std::string column_letters(int column) { return xlsx::column_name(column); }

std::string CellRef::coordinate() const { return column_letters(column) + std::to_string(row); }

// Searches tables on every reachable sheet before names, so a table wins over a range of the same
// name.
std::optional<TargetGeometry> _get_table_dimensions_excel(workbook_automation::Workbook& workbook,
                                                          std::string_view name) {
  int sheets = 0;
  try {
    sheets = workbook.sheets_count();
  } catch (const AutomationFailure&) {
    sheets = 0;  // no sheet to search; the defined names may still answer
  }
  for (int position = 1; position <= sheets; ++position) {
    std::unique_ptr<Worksheet> sheet;
    std::string sheet_name;
    try {
      sheet = workbook.sheet(position);
      sheet_name = sheet->name();
    } catch (const AutomationFailure&) {
      // A sheet that can't be opened or named is passed over, so it doesn't end the search.
      continue;
    }
    if (std::optional<TargetGeometry> found = find_table(*sheet, sheet_name, name)) return found;
  }

  try {
    if (workbook.name_exists(name)) {
      std::unique_ptr<Range> range = workbook.name_refers_to_range(name);
      std::string sheet_name = range->worksheet_name();
      CellRef start{range->row(), range->column()};
      int height = range->rows_count();
      int width = range->columns_count();
      foundations::log().info(fmt::format(
          "[NAMED RANGE FOUND] Located named range '{}' at {}!{} (data rows: {}, no headers, total "
          "width: {})",
          name, sheet_name, start.coordinate(), height, width));
      // A named range has no header concept here, so its height covers all its rows and the header
      // count is 0.
      return TargetGeometry{sheet_name, start, height,
                            width,      0,     std::string(foundations::TARGET_TYPE_NAMED_RANGE)};
    }
  } catch (const AutomationFailure& failure) {
    // Execution continues to the warning below, so a failure here logs twice and returns nullopt.
    foundations::log().warning(fmt::format("Error accessing named range '{}': {}: {}", name,
                                           failure.kind(), failure.text()));
  }

  foundations::log().warning(fmt::format("Named range or table '{}' not found in workbook", name));
  return std::nullopt;
}

std::optional<TemplateDimensions> _get_named_range_dimensions(const xlsx::Workbook& workbook,
                                                              std::string_view name) {
  for (const xlsx::DefinedName& defined : workbook.defined_names()) {
    // Names scoped to a single sheet are ignored, even when their text matches.
    if (defined.local_sheet || defined.name != name) continue;
    if (std::optional<TemplateDimensions> found =
            defined_name_dimensions(workbook, defined.refers_to)) {
      return found;
    }
    // The first workbook-wide match settles the name search. If its reference can't be resolved,
    // for example because it is a formula, the tables are tried next.
    break;
  }
  for (const std::string& sheet_name : workbook.sheet_names()) {
    const xlsx::Sheet* sheet = workbook.sheet(sheet_name);
    if (sheet == nullptr) continue;
    const std::vector<xlsx::Table>& tables = sheet->tables();
    // Excel and formulas know a table by its display name; a file whose
    // internal name differs is still found by that one.
    auto match = std::find_if(tables.begin(), tables.end(),
                              [&](const xlsx::Table& t) { return t.display_name == name; });
    if (match == tables.end()) {
      match = std::find_if(tables.begin(), tables.end(),
                           [&](const xlsx::Table& t) { return t.name == name; });
    }
    // The first sheet with a match decides the result, even if its ref can't be parsed and the
    // answer is nullopt. Display names take precedence only within one sheet, so an internal name
    // on an earlier sheet is chosen before a display name on a later one.
    if (match != tables.end()) return table_dimensions(sheet_name, *match);
  }
  return std::nullopt;
}

}  // namespace kalvora::excel_export
