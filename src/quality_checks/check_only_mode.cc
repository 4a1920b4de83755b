// The check-only mode: the checks on files already on disk, nothing written.
#include <fmt/format.h>

#include "foundations/constants.h"
#include "foundations/file_names.h"
#include "quality_checks/quality_checks.h"
#include "quality_checks/report_lines.h"

namespace kalvora::quality_checks {

namespace {

// Ends either mode with a single verdict; the caller decides which checks count towards
// `critical`.
void print_final_line(console::Console& console, bool critical) {
  if (critical) {
    print_line(console, "✗ CRITICAL issues detected!", Tone::kBoldRed);
  } else {
    print_line(console, "✓ All checks passed successfully!", Tone::kBoldGreen);
  }
}

}  // namespace

// Expects the program path in args[0] and the flag in args[1]. With four or more entries, args[2]
// and args[3] are the current and old files to compare; with three, the third is ignored and the
// standard files are checked. Both branches load the regression configuration before running the
// checks.
void QualityChecks::run_check_only_mode(const std::vector<std::string>& args) {
  console::Console& console = _console();
  // Only the length decides: the flag is expected right after the program
  // path, and whatever stands second is not looked at.
  const bool compare = args.size() >= 4;
  console.print();
  if (compare) {
    const std::string& current = args[2];
    const std::string& old = args[3];
    print_line(console, "═══ CHECK ONLY COMPARE MODE ═══", Tone::kBoldCyan);
    console.print("Comparing two specific files without coherence check:");
    console.print();
    print_line(console, {{"  Current: "}, {current, Tone::kBold}});
    print_line(console, {{"  Old:     "}, {old, Tone::kBold}});
    console.print();
    console.print();
    load_regression_check_config();
    console.print();
    // The cast gives the null a pointer type, so Records is built from "no list" rather than from
    // a file name. The skipped coherence check needs no organizations.
    const Records no_organizations = static_cast<const std::vector<foundations::Json>*>(nullptr);
    Verdicts verdicts = run_quality_checks(current, no_organizations, old, /*skip_coherence=*/true,
                                           /*require_old_file=*/true);
    // Coherence was skipped, so only the regression verdict counts.
    print_final_line(console, verdicts.has_regression_critical);
    return;
  }
  const std::string inclusions(foundations::INCLUSIONS_FILE_NAME);
  print_line(console, "═══ CHECK ONLY MODE ═══", Tone::kBoldCyan);
  console.print("Running quality checks on existing data files without collecting new data.");
  console.print();
  console.print();
  load_regression_check_config();
  console.print();
  // The old file's name is derived from the inclusions name and the old-file suffix; no flags are
  // passed, so the defaults apply.
  Verdicts verdicts =
      run_quality_checks(inclusions, std::string(foundations::ORGANIZATIONS_FILE_NAME),
                         foundations::get_old_filename(inclusions, foundations::OLD_FILE_SUFFIX));
  // Either check alone is enough to make the run critical.
  print_final_line(console, verdicts.has_coherence_critical || verdicts.has_regression_critical);
}

}  // namespace kalvora::quality_checks
