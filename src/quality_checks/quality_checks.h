#pragma once
// The quality checks that run before a run's output is written: the
// coherence check (the platform's counters against the collected records)
// and the rule-driven non-regression check against the previous run's
// inclusions file; the check-only mode that runs them on files; the backup of
// the output files. One QualityChecks lives for the whole process, used from
// the main thread only.

#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "console/console.h"
#include "foundations/json.h"
#include "quality_checks/regression_rules.h"

namespace kalvora::quality_checks {

// The verdicts of one pass: true when the check reported a CRITICAL line or
// could not run for want of its input. A non-regression check skipped for
// want of an old file is not critical.
struct Verdicts {
  bool has_coherence_critical = false;
  bool has_regression_critical = false;
};

// A sequence of records: the name of a JSON file holding it, or the records
// in memory (they must outlive the call).
using Records = std::variant<std::string, const std::vector<foundations::Json>*>;

class QualityChecks {
 public:
  struct Options {
    // Where the output files are, and against which relative file names
    // given to the checks are read.
    std::filesystem::path working_dir = ".";
    // The configuration folder; empty means foundations::get_config_path().
    std::string config_dir;
  };

  QualityChecks();
  explicit QualityChecks(Options options);
  ~QualityChecks();

  // The program's console, which must outlive this object. Without one, the
  // checks open their own on the standard streams when they first need it.
  void set_dependencies(console::Console& console);

  // Lists the counted inclusions and their changes under each normal rule.
  void enable_debug_mode();
  bool debug_mode() const { return debug_mode_; }

  // Reads the Regression_Check sheet of the configuration workbook and, on
  // success, replaces the rule list, printing "Loaded {n} regression check
  // rules.". A fault that makes the sheet unusable throws
  // foundations::ConfigurationError (already printed and logged) and keeps
  // the previous list. A given console becomes the shared one.
  void load_regression_check_config(console::Console* console = nullptr);
  const std::vector<RegressionRule>& regression_check_config() const { return rules_; }

  // Runs the coherence check (unless `skip_coherence`) and the
  // non-regression check against `old_inclusions_filename`. Loads the rules
  // first when there are none; their load failure propagates. A current or
  // organizations file that cannot be read gives {true, true}. An old file
  // that cannot be read skips the non-regression check, as on a first run,
  // unless `require_old_file` (a file the user named): it is then critical.
  Verdicts run_quality_checks(const Records& current_inclusions, const Records& organizations,
                              const std::string& old_inclusions_filename,
                              bool skip_coherence = false, bool require_old_file = false);

  // The check-only mode. `args` is the command line, program path first,
  // with the first "--debug" already removed: with four or more entries the
  // third and fourth are the current and old inclusions files compared
  // without coherence check, and an old file that cannot be read is
  // critical; otherwise the output files are checked against their backups,
  // and a missing backup only skips the non-regression check. Writes
  // nothing. Rule load failures propagate.
  void run_check_only_mode(const std::vector<std::string>& args);

  // Copies each output file that exists to its backup name ("_old" before
  // the extension), replacing the earlier backup whole (never a half-written
  // one) and keeping the modification time. A failed copy is logged as a
  // warning and the next file is handled; nothing is thrown.
  void backup_output_files();

 private:
  console::Console& _console();
  std::string _workbook_path() const;

  Options options_;
  bool debug_mode_ = false;
  console::Console* console_ = nullptr;
  struct OwnConsole;
  std::unique_ptr<OwnConsole> own_console_;
  std::vector<RegressionRule> rules_;
};

}  // namespace kalvora::quality_checks
