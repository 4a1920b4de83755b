#include "foundations/nested_value.h"

#include <gtest/gtest.h>

namespace kalvora::foundations {
namespace {

const Json SAMPLE = parse_json(
    R"({"visits": [{"tags": ["a", "b"]}, {"tags": "c"}, {}, null], "site": {"name": "X"},
        "list": [1, null, 3], "nullable": null})");

TEST(GetNestedValue, WalksKeysIndicesAndWildcards) {
  struct Case {
    const char* path;
    const char* expected;
  };
  const Case cases[] = {
      {R"(["site", "name"])", R"("X")"},
      {R"(["site", "city"])", R"("undefined")"},
      {R"(["visits", 0, "tags", -1])", R"("b")"},
      {R"(["visits", 7])", R"("undefined")"},
      {R"(["visits", -5])", R"("undefined")"},
      {R"(["visits", "*", "tags"])", R"(["a", "b", "c"])"},
      {R"(["visits", "*"])", R"([])"},
      {R"(["site", "*", "name"])", R"("undefined")"},
      {R"([])", R"("undefined")"},
      {R"(null)", R"("undefined")"},
      // A member holding null reads as missing; a null element is taken as is.
      {R"(["nullable"])", R"("undefined")"},
      {R"(["list", 1])", R"(null)"},
      {R"(["list", 1, "x"])", R"("undefined")"},
      // Keys and indices never stand in for each other.
      {R"(["list", "0"])", R"("undefined")"},
      {R"(["site", 0])", R"("undefined")"},
      {R"(["site", "name", "x"])", R"("undefined")"},
      // Every element failing gives an empty sequence, not the default.
      {R"(["visits", "*", "missing"])", R"([])"},
      {R"(["list", "*", "x"])", R"([])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(get_nested_value(SAMPLE, parse_json(c.path), "undefined"), parse_json(c.expected));
  }
}

TEST(GetNestedValue, NullDataGivesTheNoDataMarkerWhateverThePathAndDefault) {
  for (const char* path : {R"([])", R"(["a"])", R"(["*"])", "null"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(get_nested_value(nullptr, parse_json(path), "undefined"), "$$$$ No Data");
  }
}

TEST(GetNestedValue, WildcardKeepsFoundValuesEqualToTheDefaultButDropsNullsWhenDefaultIsNull) {
  Json data = parse_json(R"({"a": [{"v": "undefined"}, {"v": 1}, null, [{"v": 2}]]})");
  EXPECT_EQ(get_nested_value(data, parse_json(R"(["a", "*", "v"])"), "undefined"),
            parse_json(R"(["undefined", 1])"));

  Json with_nulls = parse_json(R"({"a": [[1, null], [null]]})");
  EXPECT_EQ(get_nested_value(with_nulls, parse_json(R"(["a", "*", -1])"), "d"),
            parse_json(R"([null, null])"));
  EXPECT_EQ(get_nested_value(with_nulls, parse_json(R"(["a", "*", -1])")), parse_json(R"([])"));
}

TEST(GetNestedValue, NestedWildcardsFlattenOneLevelEach) {
  Json data = parse_json(R"({"q": [{"a": [{"t": [1, 2]}, {"t": 3}]}, {"a": [{"t": [4]}]}]})");
  EXPECT_EQ(get_nested_value(data, parse_json(R"(["q", "*", "a", "*", "t"])")),
            parse_json(R"([1, 2, 3, 4])"));
  // Text equal to the No-Data marker is dropped like a null element.
  Json marked = parse_json(R"({"a": ["$$$$ No Data", "x"]})");
  EXPECT_EQ(get_nested_value(marked, parse_json(R"(["a", "*"])")), parse_json("[]"));
  EXPECT_EQ(get_nested_value(parse_json(R"([["$$$$ No Data", "x"]])"), parse_json(R"(["*", "*"])")),
            parse_json("[]"));
}

TEST(GetNestedValue, LeavesItsArgumentsUnchanged) {
  Json data = SAMPLE;
  Json path = parse_json(R"(["visits", "*", "tags"])");
  get_nested_value(data, path, "d");
  EXPECT_EQ(data, SAMPLE);
  EXPECT_EQ(path, parse_json(R"(["visits", "*", "tags"])"));
}

}  // namespace
}  // namespace kalvora::foundations
