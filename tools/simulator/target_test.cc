#include "simulator/target.h"

#include <gtest/gtest.h>

namespace kalvora::simulator {
namespace {

TEST(PercentDecode, DecodesEscapesAndRefusesBrokenOnes) {
  struct Case {
    std::string_view text;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"KV23-000001", "KV23-000001"},
      {"TB%202024%2F00003", "TB 2024/00003"},
      {"TB 2024/00003", "TB 2024/00003"},
      {"a+b", "a+b"},
      {"%C3%A9", "\xC3\xA9"},
      {"%", std::nullopt},
      {"%2", std::nullopt},
      {"%zz", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(percent_decode(c.text), c.expected);
  }
}

TEST(SplitTarget, SeparatesPathAndDecodedParameters) {
  Target t = split_target("/api/inclusions/search?limit=1000&page=2&x=%41&flag&limit=5");
  EXPECT_EQ(t.path, "/api/inclusions/search");
  EXPECT_EQ(t.params.at("limit"), "1000");
  EXPECT_EQ(t.params.at("page"), "2");
  EXPECT_EQ(t.params.at("x"), "A");
  EXPECT_EQ(t.params.at("flag"), "");
  EXPECT_TRUE(split_target("/a/b").params.empty());
}

TEST(ParseCount, AcceptsOnlyPlainDecimalDigits) {
  EXPECT_EQ(parse_count("1000"), 1000);
  EXPECT_EQ(parse_count("0"), 0);
  for (std::string_view bad : {"", "-1", "1.0", "1e3", " 1", "1234567890"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(parse_count(bad), std::nullopt);
  }
}

}  // namespace
}  // namespace kalvora::simulator
