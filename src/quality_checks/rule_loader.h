#pragma once

#include <string>
#include <vector>

#include "console/console.h"
#include "quality_checks/regression_rules.h"

namespace kalvora::quality_checks {

// Reads the Regression_Check sheet of the workbook at `workbook_path`, cells
// as stored (a formula cell gives its formula text), rows in sheet order.
// A row confined fault (a malformed pipeline) is printed in yellow and flags
// the rule, which is kept. A fault that makes the sheet unusable is logged at
// critical level, printed in bold red and thrown as ConfigurationError with
// the same message; a missing file is one. Other faults of the workbook
// propagate as xlsx::XlsxError.
std::vector<RegressionRule> read_regression_rules(const std::string& workbook_path,
                                                  console::Console& console);

}  // namespace kalvora::quality_checks
