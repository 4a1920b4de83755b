#include "quality_checks/testing/rules_workbook.h"

#include <xlsxwriter.h>

#include <stdexcept>

namespace kalvora::quality_checks::testing {

using foundations::Json;

namespace {

void check(lxw_error error, const std::string& what) {
  if (error != LXW_NO_ERROR) {
    throw std::runtime_error(what + ": " + lxw_strerror(error));
  }
}

void write_cell(lxw_worksheet* sheet, int row, int column, const Json& cell) {
  const auto r = static_cast<lxw_row_t>(row);
  const auto c = static_cast<lxw_col_t>(column);
  if (cell.is_null()) return;
  if (cell.is_string()) {
    check(worksheet_write_string(sheet, r, c, cell.get<std::string>().c_str(), nullptr), "string");
  } else if (cell.is_boolean()) {
    check(worksheet_write_boolean(sheet, r, c, cell.get<bool>(), nullptr), "boolean");
  } else if (cell.is_number()) {
    check(worksheet_write_number(sheet, r, c, cell.get<double>(), nullptr), "number");
  } else if (cell.is_object() && cell.contains("formula")) {
    check(worksheet_write_formula(sheet, r, c, cell["formula"].get<std::string>().c_str(), nullptr),
          "formula");
  } else {
    throw std::runtime_error("unsupported test cell: " + cell.dump());
  }
}

}  // namespace

void write_workbook(const std::string& path, const std::vector<SheetRows>& sheets) {
  lxw_workbook* workbook = workbook_new(path.c_str());
  if (workbook == nullptr) throw std::runtime_error("cannot create " + path);
  for (const SheetRows& sheet_rows : sheets) {
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, sheet_rows.name.c_str());
    for (std::size_t row = 0; row < sheet_rows.rows.size(); ++row) {
      const Json& cells = sheet_rows.rows[row];
      for (std::size_t column = 0; column < cells.size(); ++column) {
        write_cell(sheet, static_cast<int>(row), static_cast<int>(column), cells[column]);
      }
    }
  }
  check(workbook_close(workbook), "cannot write " + path);
}

SheetRows regression_sheet(const std::vector<Json>& rules) {
  static const char* COLUMNS[] = {"ignore",          "bloc_title",         "line_label",
                                  "warning_threshold", "critical_threshold", "field_selection",
                                  "transitions",     "bloc_scope"};
  SheetRows sheet{"Regression_Check", Json::array()};
  Json header = Json::array();
  for (const char* column : COLUMNS) header.push_back(column);
  sheet.rows.push_back(header);
  for (const Json& rule : rules) {
    Json row = Json::array();
    for (const char* column : COLUMNS) {
      Json cell = rule.contains(column) ? rule[column] : Json();
      if (cell.is_array() || (cell.is_object() && !cell.contains("formula"))) cell = cell.dump();
      row.push_back(cell);
    }
    sheet.rows.push_back(row);
  }
  return sheet;
}

}  // namespace kalvora::quality_checks::testing
