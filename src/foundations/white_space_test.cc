#include "foundations/white_space.h"

#include <gtest/gtest.h>

#include <string>

namespace kalvora::foundations {
namespace {

TEST(TrimWhiteSpace, DropsUnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string_view text, expected;
  };
  const Case cases[] = {
      {"  Age\t\r\n", "Age"},
      {"Age\u00a0", "Age"},              // no-break space
      {"\u202fAge\u2009\u3000", "Age"},  // narrow no-break, thin, ideographic
      {"\u0085\u1680\u2028\u2029\u205fAge\x1f\u200a", "Age"},
      {"Age\u00a0at\u2003visit", "Age\u00a0at\u2003visit"},  // inner spaces stay
      {"\u200bAge\u200b", "\u200bAge\u200b"},  // a zero-width space is not white space
      {"\u00e0", "\u00e0"},                    // à shares no byte form with U+00A0
      {"\240Age\240", "\240Age\240"},          // stray bytes are not U+00A0
      {"Caf\u00e9\u00a0\u00a0", "Caf\u00e9"},
      {"\u00a0 \u00a0", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(trim_white_space(c.text), c.expected);
  }
}

}  // namespace
}  // namespace kalvora::foundations
