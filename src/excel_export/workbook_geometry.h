#pragma once
// Where a fill target lives and how big it is. A target is named by the
// sheet configuration: an Excel table (list object) or a defined name.
// Two lookups search in opposite orders: the one on the workbook being
// filled tries tables first, then defined names; the one on the template
// file (used by the configuration check, before any workbook is opened)
// tries defined names first, then tables.

#include <optional>
#include <string>
#include <string_view>

#include "workbook_automation/automation.h"
#include "xlsx/workbook.h"

namespace kalvora::excel_export {

// One cell position, row and column from 1.
struct CellRef {
  int row = 1;
  int column = 1;
  // "B10": column letters then row number, no "$".
  std::string coordinate() const;
  bool operator==(const CellRef&) const = default;
};

// Column letters, bijective base 26: 1 -> "A", 27 -> "AA", 53 -> "BA".
std::string column_letters(int column);

struct TargetGeometry {
  std::string sheet_name;
  CellRef start_cell;        // first cell of the first data row
  int height = 0;            // data rows: a table's rows without its header row
  int width = 0;             // columns of the whole target
  int header_row_count = 0;  // 0 or 1; always 0 for a named range
  std::string target_type;   // TARGET_TYPE_TABLE or TARGET_TYPE_NAMED_RANGE
  bool operator==(const TargetGeometry&) const = default;
};

struct TemplateDimensions {
  std::string sheet_name;
  CellRef start_cell;
  int height = 0;
  int width = 0;
  bool operator==(const TemplateDimensions&) const = default;
};

// Looks `name` up in the open workbook: tables of every sheet in order (name
// compared exactly), then the workbook's defined names. Never throws: an
// unreadable table or name is logged as a warning and skipped; absent, with
// a warning, when the name is found nowhere.
std::optional<TargetGeometry> _get_table_dimensions_excel(workbook_automation::Workbook& workbook,
                                                          std::string_view name);

// Looks `name` up in a template as read from its file: workbook-level
// defined names first, then the sheets' tables. Absent when the name is
// found nowhere, or is a defined name whose reference is not a cell or one
// rectangle on an existing worksheet and no table has that name either.
// Logs nothing. A damaged sheet part met on the way throws XlsxError.
std::optional<TemplateDimensions> _get_named_range_dimensions(const xlsx::Workbook& workbook,
                                                              std::string_view name);

}  // namespace kalvora::excel_export
