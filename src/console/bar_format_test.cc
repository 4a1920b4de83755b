#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "console/console.h"
#include "console/text_style.h"

namespace kalvora::console {
namespace {

TEST(FormatInterval, ReadsMinutesAndSecondsThenHoursFromOneHourOn) {
  struct Case {
    double seconds;
    std::string expected;
  };
  const Case cases[] = {
      {0, "00:00"},        {59.99, "00:59"},       {61, "01:01"},
      {3599.9, "59:59"},   {3600, "1:00:00"},      {3725, "1:02:05"},
      {36000, "10:00:00"}, {90061, "25:01:01"},    {-5, "00:00"},
      {std::nan(""), "00:00"}, {std::numeric_limits<double>::infinity(), "00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(format_interval(c.seconds), c.expected);
  }
}

TEST(FormatBarLine, LaysOutEveryFieldAtItsWidth) {
  struct Case {
    std::string name;
    std::string description;
    std::int64_t done, total;
    double elapsed;
    std::string unit;
    int width;
    std::string expected;
  };
  const Case cases[] = {
      {"nothing done yet: remaining and rate unknown", "Overall", 0, 10, 0.0, "incl.", 60,
       "Overall:   0%|        0/10   [00:00   <       ?,   ?incl./s]"},
      {"rate wider than its field is not cut", "Fetching", 5, 20, 10.0, "orgs.", 80,
       "Fetching:  25%|#####                    5/20   [00:10   <   00:30,  0.50orgs./s]"},
      {"finished", "Overall", 20, 20, 65.0, "incl.", 70,
       "Overall: 100%|############   20/20   [01:05   <   00:00,  0.31incl./s]"},
      {"times past one hour", "Slow", 1, 3, 3725.0, "incl.", 75,
       "Slow:  33%|######                  1/3    [1:02:05 < 2:04:10,  0.00incl./s]"},
      {"total 0", "Empty", 0, 0, 2.0, "Incl.", 60,
       "Empty:   0%|          0/0    [00:02   <       ?,   ?Incl./s]"},
      {"counts wider than their fields", "Big", 12345, 123456, 100.0, "incl.", 80,
       "Big:  10%|##                     12345/123456 [01:40   <   15:00, 123.45incl./s]"},
      {"too narrow: one bar cell, line longer than the width", "Narrow", 3, 10, 3.0, "x", 20,
       "Narrow:  30%|     3/10   [00:03   <   00:07,    1.00x/s]"},
      {"unknown width: ten bar cells", "Unknown width", 5, 10, 5.0, "x", 0,
       "Unknown width:  50%|#####         5/10   [00:05   <   00:05,    1.00x/s]"},
      {"no description, no separator", "", 2, 4, 1.0, "it", 50,
       " 50%|#      2/4    [00:01   <   00:01,   2.00it/s]"},
      {"count past the total: full bar, nothing remaining", "Over", 15, 10, 5.0, "x", 60,
       "Over: 150%|#######   15/10   [00:05   <   00:00,    3.00x/s]"},
      {"accents take one column each", "Crème brûlée", 1, 2, 1.0, "x", 66,
       "Crème brûlée:  50%|##       1/2    [00:01   <   00:01,    1.00x/s]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = format_bar_line(c.description, c.done, c.total, c.elapsed, c.unit,
                                             c.width, /*unicode=*/false);
    EXPECT_EQ(line, c.expected);
  }
}

TEST(FormatBarLine, FillsTheWidthExactlyWhenTheFieldsFit) {
  for (int width : {110, 120, 237}) {
    SCOPED_TRACE(width);
    const std::string line = format_bar_line(
        "Overall Progress                                    ", 1234, 5678, 4321.5, "incl.", width);
    EXPECT_EQ(display_width(line), width);
  }
}

TEST(FormatBarLine, UnicodeBarUsesBlocksAndEighths) {
  // Ten cells at one third: three full blocks and two eighths of the fourth.
  EXPECT_EQ(format_bar_line("Unicode", 1, 3, 1.0, "x", 66),
            "Unicode:  33%|███▎          1/3    [00:01   <   00:02,    1.00x/s]");
  EXPECT_EQ(format_bar_line("Done", 4, 4, 1.0, "x", 63),
            "Done: 100%|██████████    4/4    [00:01   <   00:00,    4.00x/s]");
}

}  // namespace
}  // namespace kalvora::console
