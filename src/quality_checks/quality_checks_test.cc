/*
 * Runs QualityChecks against throwaway directories and asserts on the lines it prints and the
 * verdicts it returns. QualityChecksTest writes a one-rule workbook and captures the console, then
 * drives either the check-only mode or run_quality_checks with records held in memory. The rules
 * stay loaded inside one QualityChecks object between runs, so tests that need a clean start build
 * their own object and console. BackupTest covers the copying of output files, which needs neither
 * a workbook nor a console.
 */
#include "quality_checks/quality_checks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "foundations/errors.h"
#include "foundations/file_time.h"
#include "foundations/log_capture.h"
#include "foundations/test_dir.h"
#include "quality_checks/report_lines.h"
#include "quality_checks/test_support.h"
#include "quality_checks/testing/rules_workbook.h"

namespace kalvora::quality_checks {
namespace {

namespace fs = std::filesystem;
using foundations::Json;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Both thresholds are 0, so a single new inclusion is already critical. The field selection is
// JSON text, because that is what a sheet cell holds.
const Json KEY_RULE = {{"bloc_title", "Structure"},
                       {"line_label", "New Inclusions"},
                       {"warning_threshold", 0},
                       {"critical_threshold", 0},
                       {"field_selection", R"([["include", "P.id"]])"}};

// Member order matters: checks_ is initialized from the paths of work_ and config_, so it must
// stay declared after them. It is also destroyed before the console it prints to.
class QualityChecksTest : public ::testing::Test {
 protected:
  QualityChecksTest() {
    write_rules({KEY_RULE});
    checks_.set_dependencies(out_.console());
  }

  // Replaces the whole workbook. Rules that checks_ has already loaded do not change until its
  // next load.
  void write_rules(const std::vector<Json>& rules) {
    testing::write_workbook(config_.file("Kalvora_Dashboard_Config.xlsx"),
                            {testing::regression_sheet(rules)});
  }

  foundations::TestDir work_;
  foundations::TestDir config_;
  CapturedConsole out_;
  QualityChecks checks_{{.working_dir = work_.path(), .config_dir = config_.path().string()}};
};

// The working directory holds no inclusions file, so the run stops at the load. The three last
// lines are pinned together to show that no second separator follows the error.
TEST_F(QualityChecksTest, CheckOnlyWithoutCurrentFileEndsCriticalWithoutClosingSeparator) {
  checks_.run_check_only_mode({"kalvora", "--check-only"});
  const auto lines = out_.lines();
  // Stops the test here on short output, since end() - 3 below would otherwise point before the
  // first line.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_THAT(std::vector<std::string>(lines.end() - 3, lines.end()),
              ElementsAre(std::string(REPORT_SEPARATOR),
                          "Error: Could not load current inclusions from 'kalvora_inclusions.json'",
                          "✗ CRITICAL issues detected!"));
}

// The organizations are given as a file name and no such file exists. The regression verdict must
// turn critical too, although its own check never got to report anything.
TEST_F(QualityChecksTest, UnloadableOrganizationsAreCriticalForBothChecks) {
  const std::vector<Json> records = {{{"P", {{"id", "a"}}}}};
  Verdicts verdicts = checks_.run_quality_checks(&records, std::string("orgs.json"), "old.json");
  EXPECT_TRUE(verdicts.has_coherence_critical);
  EXPECT_TRUE(verdicts.has_regression_critical);
  // The error is the very last line, so neither check printed a report after it.
  EXPECT_EQ(out_.lines().back(), "Error: Could not load organizations from 'orgs.json'");
}

// Both runs share checks_ and out_, so the counts at the end cover the output of the two runs
// together.
TEST_F(QualityChecksTest, InMemoryRunLoadsTheRulesOnceAndReturnsBothVerdicts) {
  const std::vector<Json> records = {{{"P", {{"id", "a"}}}}};
  const std::vector<Json> organizations = {{{"id", "x"}, {"name", "X"}, {"patients_count", 1}}};
  write_json(work_.file("old.json"), Json::array({{{"P", {{"id", "a"}}}}}));
  Verdicts first = checks_.run_quality_checks(&records, &organizations, "old.json");
  EXPECT_TRUE(first.has_coherence_critical);  // the record belongs to no organization
  EXPECT_FALSE(first.has_regression_critical);
  // The last argument leaves the coherence check out, so its verdict stays false for the same
  // records that made it critical before.
  Verdicts second = checks_.run_quality_checks(&records, &organizations, "old.json", true);
  EXPECT_FALSE(second.has_coherence_critical);
  const auto lines = out_.lines();
  // One occurrence after two runs means that the second run reused the rules loaded by the first.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Loaded 1 regression check rules."), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "═══ Coherence Check ═══"), 1);
  // Unlike a check-only run, this form closes its report with a separator and an empty line.
  EXPECT_THAT(std::vector<std::string>(lines.end() - 2, lines.end()),
              ElementsAre(std::string(REPORT_SEPARATOR), ""));
}

TEST_F(QualityChecksTest, ANamedOldFileThatCannotBeReadIsCriticalAMissingBackupIsNot) {
  write_json(work_.file("a.json"), Json::array({{{"P", {{"id", "a"}}}}}));
  // Truncated JSON: the file exists but cannot be parsed. The other name in the loop,
  // mistyped.json, is never created, so both ways of failing are covered.
  foundations::write_file_atomically(work_.file("broken.json"), "[{");
  for (const char* old : {"mistyped.json", "broken.json"}) {
    SCOPED_TRACE(old);
    // A fresh console and checker for each name keep the lines of one pass from satisfying the
    // expectations of the other.
    CapturedConsole out;
    QualityChecks checks({.working_dir = work_.path(), .config_dir = config_.path().string()});
    checks.set_dependencies(out.console());
    checks.run_check_only_mode({"kalvora", "--check-only", "a.json", old});
    const auto lines = out.lines();
    EXPECT_THAT(lines,
                Contains(std::string("Error: Could not load old inclusions from '") + old + "'"));
    // The softer message for an absent backup must not appear, since it would hide a mistyped
    // name.
    EXPECT_THAT(lines, Not(Contains(HasSubstr("skipping non-regression check"))));
    EXPECT_EQ(lines.back(), "✗ CRITICAL issues detected!");
  }

  // Where no file was named (a normal run, or the plain check-only form),
  // the first run has no old file yet.
  const std::vector<Json> records = {{{"P", {{"id", "a"}}}}};
  // The cast gives the null pointer the type of a record list. No organizations are needed, as the
  // last argument of the run below skips the coherence check.
  const Records no_organizations = static_cast<const std::vector<Json>*>(nullptr);
  Verdicts verdicts = checks_.run_quality_checks(&records, no_organizations, "missing.json", true);
  EXPECT_FALSE(verdicts.has_regression_critical);
  EXPECT_THAT(out_.lines(), Contains("⚠ No old inclusions file found at 'missing.json', skipping "
                                     "non-regression check"));
}

// A load must replace the rules as a whole or not at all.
TEST_F(QualityChecksTest, AFailedLoadKeepsThePreviousRules) {
  checks_.load_regression_check_config();
  ASSERT_EQ(checks_.regression_check_config().size(), 1u);
  Json broken = KEY_RULE;
  broken["warning_threshold"] = -1;
  // Two good rows come before the faulty one, so a load that stored rows as it read them would
  // leave 2 rules instead of the 1 loaded earlier.
  write_rules({KEY_RULE, KEY_RULE, broken});
  EXPECT_THROW(checks_.load_regression_check_config(), foundations::ConfigurationError);
  EXPECT_EQ(checks_.regression_check_config().size(), 1u);
  // The check-only mode loads the rules itself and lets the configuration error reach its caller.
  EXPECT_THROW(checks_.run_check_only_mode({"kalvora", "--check-only"}),
               foundations::ConfigurationError);
}

TEST_F(QualityChecksTest, DebugModeIsAnnouncedAndFinalLinesAreBold) {
  // A styled console is needed here because the expectations look for the escape codes themselves:
  // 2 for dim, 1 for bold and 1;32 for bold green.
  CapturedConsole styled(/*styled=*/true);
  QualityChecks checks({.working_dir = work_.path(), .config_dir = config_.path().string()});
  checks.set_dependencies(styled.console());
  checks.enable_debug_mode();
  EXPECT_TRUE(checks.debug_mode());
  write_json(work_.file("a.json"), Json::array({{{"P", {{"id", "a"}}}}}));
  // The same file serves as both generations, so there are 0 new inclusions, which does not exceed
  // the threshold of 0, and the run ends with the success line.
  checks.run_check_only_mode({"kalvora", "--check-only", "a.json", "a.json"});
  EXPECT_THAT(styled.text(), HasSubstr("\x1b[2mDEBUG MODE enabled - detailed changes will be "
                                       "displayed\x1b[0m\n"));
  EXPECT_THAT(styled.text(), HasSubstr("  Current: \x1b[1ma.json\x1b[0m\n"));
  EXPECT_THAT(styled.text(), HasSubstr("\x1b[1;32m✓ All checks passed successfully!\x1b[0m"));
}

// The directory is declared before checks_, whose initializer takes its path. No console is set
// and no workbook is written, as these tests call only backup_output_files.
class BackupTest : public ::testing::Test {
 protected:
  void write(const std::string& name, const std::string& content) {
    foundations::write_file_atomically(dir_.file(name), content);
  }
  std::string read(const std::string& name) { return foundations::read_file(dir_.file(name)); }

  foundations::TestDir dir_;
  QualityChecks checks_{{.working_dir = dir_.path(), .config_dir = ""}};
};

TEST_F(BackupTest, CopiesBothFilesKeepingTheirTimeAndReplacingTheLastBackup) {
  write("kalvora_inclusions.json", "[1]");
  write("kalvora_organizations.json", "[2]");
  // Longer than the new content, so a backup that overwrote the file without truncating it would
  // leave old characters behind.
  write("kalvora_inclusions_old.json", "[0, 0, 0, 0]");
  // Thirty hours back, so a copy stamped with the time of the backup could not pass for one that
  // kept the source's time.
  const auto stamp = std::chrono::system_clock::now() - std::chrono::hours(30);
  foundations::set_file_modification_time(dir_.file("kalvora_inclusions.json"), stamp);
  checks_.backup_output_files();
  EXPECT_EQ(read("kalvora_inclusions_old.json"), "[1]");
  EXPECT_EQ(read("kalvora_organizations_old.json"), "[2]");
  EXPECT_EQ(foundations::file_modification_time(dir_.file("kalvora_inclusions_old.json")), stamp);
  // Two sources and two backups: a temporary file left behind would make it five.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 4);
}

// A failure on the first file must neither throw nor keep the second file from being copied.
TEST_F(BackupTest, MissingFilesAreSkippedAndAFailedCopyIsOnlyLogged) {
  write("kalvora_inclusions.json", "[1]");
  write("kalvora_organizations.json", "[2]");
  // A directory with an entry in it takes the backup's name, and a file cannot replace it, so this
  // copy is bound to fail.
  fs::create_directory(dir_.file("kalvora_inclusions_old.json"));
  fs::create_directory(dir_.file("kalvora_inclusions_old.json/keep"));
  foundations::LogCapture log;
  checks_.backup_output_files();
  // Exactly one message: the successful copy of the organizations logs nothing at this capture.
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_THAT(log.messages()[0], HasSubstr("WARNING - Could not backup kalvora_inclusions.json: "));
  EXPECT_EQ(read("kalvora_organizations_old.json"), "[2]");
  EXPECT_FALSE(fs::exists(dir_.file("kalvora_inclusions_old.json.tmp")));

  // With no source files at all, the backup must not create empty ones.
  foundations::TestDir empty;
  QualityChecks nothing({.working_dir = empty.path(), .config_dir = ""});
  nothing.backup_output_files();
  EXPECT_TRUE(fs::is_empty(empty.path()));
}

}  // namespace
}  // namespace kalvora::quality_checks
