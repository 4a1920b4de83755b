/*
 * Checks how a count becomes a status, how statuses combine into one, and the exact text a styled
 * console receives. The first two tests look only at returned values and the critical flag, while
 * the last prints into a captured console and compares everything written.
 */
#include "quality_checks/report_lines.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quality_checks/test_support.h"

namespace kalvora::quality_checks {
namespace {

TEST(LineStatus, ExceedingAThresholdStrictlyRaisesIt) {
  struct Case {
    double count, warning, critical;
    Status expected;
  };
  // Thresholds must be exceeded, not just reached, and critical wins even when its threshold is
  // the lower one: {5, 10, 3} is critical although 5 is below the warning threshold.
  const Case cases[] = {
      {5, 5, 10, Status::kOk},      {6, 5, 10, Status::kWarning}, {6, 5, 5, Status::kCritical},
      {5, 10, 3, Status::kCritical}, {2, 10, 3, Status::kOk},      {1, 0.5, 3, Status::kWarning},
      {1, 0, 0, Status::kCritical}, {0, 0, 0, Status::kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " " << c.warning << " " << c.critical);
    // Starts false for each case, so a true left by an earlier critical case cannot carry over.
    bool has_critical = false;
    EXPECT_EQ(_get_status_and_style(c.count, c.warning, c.critical, has_critical), c.expected);
    EXPECT_EQ(has_critical, c.expected == Status::kCritical);
  }
}

TEST(BlockStatus, IsTheWorstOfItsLines) {
  EXPECT_EQ(_calculate_block_status({}), Status::kOk);
  const Status mixed[] = {Status::kOk, Status::kWarning, Status::kOk};
  EXPECT_EQ(_calculate_block_status(mixed), Status::kWarning);
  const Status worst[] = {Status::kWarning, Status::kCritical};
  EXPECT_EQ(_calculate_block_status(worst), Status::kCritical);
}

TEST(ReportLines, SymbolsArePlainTextsColoured) {
  CapturedConsole out(/*styled=*/true);
  _print_block_header(out.console(), "Structure", Status::kOk);
  _print_check_line(out.console(), "Status changes", 3, Status::kWarning);
  _print_block_header(out.console(), "Inclusion", Status::kCritical);
  // The symbol and indent stay outside the escape sequences.
  EXPECT_EQ(out.text(),
            "✓ \x1b[1;32mStructure\x1b[0m\n"
            "  ⚠ \x1b[33mStatus changes: 3\x1b[0m\n"
            "✗ \x1b[1;31mInclusion\x1b[0m\n");
}

}  // namespace
}  // namespace kalvora::quality_checks
