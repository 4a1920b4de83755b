#include "quality_checks/testing/rules_workbook.h"

namespace kalvora::quality_checks::testing {

using foundations::Json;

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
