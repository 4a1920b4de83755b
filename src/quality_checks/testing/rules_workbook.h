#pragma once
// Test and benchmark helper: a Regression_Check sheet for the workbook
// writer shared with the mapping tests.

#include <vector>

#include "foundations/json.h"
#include "mapping/testing/write_workbook.h"

namespace kalvora::quality_checks::testing {

using mapping::testing::SheetRows;
using mapping::testing::write_workbook;

// A Regression_Check sheet from rule objects whose members are the column
// names ("bloc_title", "field_selection"...); a member that is an array or an
// object is written as its JSON text, as a user would type it.
SheetRows regression_sheet(const std::vector<foundations::Json>& rules);

}  // namespace kalvora::quality_checks::testing
