#pragma once
// Test and benchmark helper: writes a configuration workbook whose sheets
// are given as rows of JSON cells:
//   null              -> no cell
//   text, number      -> a text or number cell
//   true / false      -> a boolean cell
//   {"formula": "=1"} -> a formula cell (no cached value)

#include <string>
#include <vector>

#include "foundations/json.h"

namespace kalvora::quality_checks::testing {

struct SheetRows {
  std::string name;
  foundations::Json rows;  // array of arrays of cells, row 1 first
};

// Throws std::runtime_error when the workbook cannot be written.
void write_workbook(const std::string& path, const std::vector<SheetRows>& sheets);

// A Regression_Check sheet from rule objects whose members are the column
// names ("bloc_title", "field_selection"...); a member that is an array or an
// object is written as its JSON text, as a user would type it.
SheetRows regression_sheet(const std::vector<foundations::Json>& rules);

}  // namespace kalvora::quality_checks::testing
