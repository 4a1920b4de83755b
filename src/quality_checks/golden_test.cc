// Each folder of testdata/golden is one check-only run: the inclusion files,
// the rule sheet (rules.json, turned into a workbook here), the command line
// (args.json), an optional "debug" marker, and the expected console text,
// styles stripped (expected.txt). KALVORA_UPDATE_GOLDEN=1 rewrites the
// expected texts, to be reviewed before committing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "foundations/atomic_file.h"
#include "foundations/test_dir.h"
#include "quality_checks/quality_checks.h"
#include "quality_checks/test_support.h"
#include "quality_checks/testing/rules_workbook.h"

namespace kalvora::quality_checks {
namespace {

namespace fs = std::filesystem;
using foundations::Json;

std::vector<fs::path> golden_cases() {
  std::vector<fs::path> cases;
  for (const auto& entry : fs::directory_iterator(fs::path(KALVORA_TESTDATA_DIR) / "golden")) {
    if (entry.is_directory()) cases.push_back(entry.path());
  }
  std::sort(cases.begin(), cases.end());
  return cases;
}

Json read_json(const fs::path& path) {
  return Json::parse(foundations::read_file(path.string()));
}

std::string run_case(const fs::path& case_dir) {
  foundations::TestDir config;
  testing::write_workbook(
      config.file("Kalvora_Dashboard_Config.xlsx"),
      {testing::regression_sheet(read_json(case_dir / "rules.json").get<std::vector<Json>>())});
  CapturedConsole out;
  QualityChecks checks({.working_dir = case_dir, .config_dir = config.path().string()});
  checks.set_dependencies(out.console());
  if (fs::exists(case_dir / "debug")) checks.enable_debug_mode();
  checks.run_check_only_mode(read_json(case_dir / "args.json").get<std::vector<std::string>>());
  return out.text();
}

TEST(GoldenReports, MatchTheExpectedConsoleText) {
  const bool update = std::getenv("KALVORA_UPDATE_GOLDEN") != nullptr;
  const auto cases = golden_cases();
  ASSERT_FALSE(cases.empty());
  for (const fs::path& case_dir : cases) {
    SCOPED_TRACE(case_dir.filename().string());
    const std::string actual = run_case(case_dir);
    const fs::path expected_path = case_dir / "expected.txt";
    if (update) foundations::write_file_atomically(expected_path.string(), actual);
    EXPECT_EQ(actual, foundations::read_file(expected_path.string()));
  }
}

}  // namespace
}  // namespace kalvora::quality_checks
