#pragma once

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "console/console.h"
#include "foundations/json.h"
#include "quality_checks/inclusion_records.h"
#include "quality_checks/json_input.h"
#include "quality_checks/regression_rules.h"

namespace kalvora::quality_checks {

// Compares `current_inclusions` with the records of `old_inclusions_filename`
// (read relative to `working_dir`) rule by rule and prints the graded report.
// True when a line is CRITICAL or the generations cannot be paired (no
// "New Inclusions" rule, or no key field); false when the old file is
// missing or unreadable (the check is then skipped), unless
// `require_old_file`: a file the user named is critical when it cannot be
// read, since a mistyped name must not pass for a first run. With
// `debug_mode`, the counted inclusions of normal rules are listed with their
// changes.
// `old_load`, when valid, is the opening of the old file already under way
// (open_inclusion_records); otherwise the file is opened here.
bool non_regression_check(console::Console& console, const InclusionRecords& current_inclusions,
                          const std::string& old_inclusions_filename,
                          const std::vector<RegressionRule>& rules, bool debug_mode,
                          const std::filesystem::path& working_dir = ".",
                          std::future<RecordsLoad> old_load = {}, bool require_old_file = false);

}  // namespace kalvora::quality_checks
