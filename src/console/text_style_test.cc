/*
 * Checks the styling, measuring and cutting helpers on literal byte strings, so a changed escape
 * code or column width shows up directly. Table cases carry a trace that names the failing row.
 */
#include "console/text_style.h"

#include <string>

#include <gtest/gtest.h>

namespace kalvora::console {
namespace {

TEST(ApplyStyle, WrapsTheTextInItsStyleCodes) {
  struct Case {
    Style style;
    std::string expected;
  };
  const Case cases[] = {
      {Style::kBoldCyan, "\x1b[1;36mx\x1b[0m"}, {Style::kGreen, "\x1b[32mx\x1b[0m"},
      {Style::kYellow, "\x1b[33mx\x1b[0m"},     {Style::kBoldRed, "\x1b[1;31mx\x1b[0m"},
      {Style::kRed, "\x1b[31mx\x1b[0m"},        {Style::kDim, "\x1b[2mx\x1b[0m"},
      {Style::kBold, "\x1b[1mx\x1b[0m"},        {Style::kPlain, "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(apply_style("x", c.style, /*colors=*/true), c.expected);
    EXPECT_EQ(apply_style("x", c.style, /*colors=*/false), "x");
  }
}

TEST(ApplyStyle, LeavesAnEmptyTextEmpty) {
  EXPECT_EQ(apply_style("", Style::kBoldRed, /*colors=*/true), "");
}

TEST(DisplayWidth, CountsTerminalColumns) {
  struct Case {
    std::string text;
    int expected;
  };
  // The two characters of "日本" take two columns each, while the symbols and blocks in the last row
  // take one each, spaces included.
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"Crème", 5},
      {"e\xcc\x81", 1},  // e + combining acute accent
      {"日本", 4},
      {"\x1b[1;36m═══\x1b[0m", 3},
      {"✓ ⚠ ✗ █▎", 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(display_width(c.text), c.expected);
  }
}

TEST(ClipToWidth, CutsByColumnsAndKeepsEscapeCodesWhole) {
  EXPECT_EQ(clip_to_width("abcdef", 4), "abcd");
  EXPECT_EQ(clip_to_width("abc", 4), "abc");
  EXPECT_EQ(clip_to_width("ééé", 2), "éé");
  // The second character would need columns 3 and 4, so one column stays unused.
  EXPECT_EQ(clip_to_width("日本語", 3), "日");
  // The text's own reset lies beyond the cut; the one expected here is appended.
  EXPECT_EQ(clip_to_width("\x1b[31mabcdef\x1b[0m", 3), "\x1b[31mabc\x1b[0m");
  // Only two of three columns are used, so a second reset would be wrong.
  EXPECT_EQ(clip_to_width("\x1b[31mab\x1b[0m", 3), "\x1b[31mab\x1b[0m");
}

}  // namespace
}  // namespace kalvora::console
