/*
 * Pins the text form and the equality rules with tables of JSON literals. Inputs go through
 * parse_json, so the storage type of each number is the one the parser picks for its spelling. The
 * expected texts are exact, including spacing and the choice of quotes.
 */
#include "foundations/value_text.h"

#include <gtest/gtest.h>

namespace kalvora::foundations {
namespace {

TEST(TextForm, RendersEveryKind) {
  struct Case {
    const char* json;
    const char* expected;
  };
  // In the backslash case the JSON escape stands for one backslash, which the quoted form doubles
  // again. The text with an apostrophe switches to double quotes instead of escaping.
  const Case cases[] = {
      {R"("texte é")", "texte é"},
      {"true", "True"},
      {"false", "False"},
      {"null", "None"},
      {"-42", "-42"},
      {"2.5", "2.5"},
      {"3.0", "3.0"},
      {"0.00001", "1e-05"},
      {"1e16", "1e+16"},
      {R"(["a", "b"])", "['a', 'b']"},
      {R"([1, 2.0, true, null, "x"])", "[1, 2.0, True, None, 'x']"},
      {R"({"k": "v", "n": [1]})", "{'k': 'v', 'n': [1]}"},
      {R"(["it's"])", R"(["it's"])"},
      {R"(["a\\b"])", R"(['a\\b'])"},
      {"[]", "[]"},
      {"{}", "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(text_form(parse_json(c.json)), c.expected);
  }
  // A null pointer selects the pointer overload, the route for an absent value.
  EXPECT_EQ(text_form(static_cast<const Json*>(nullptr)), "None");
}

TEST(ValuesEqual, FollowsTheValueRules) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // The last pair is 2^53 + 1 against 2^53, which a double cannot tell apart, so it fails if whole
  // numbers are ever compared as doubles.
  const Case cases[] = {
      {R"("a")", R"("a")", true},
      {R"("a")", R"("A")", false},
      {R"("é")", R"("e")", false},
      {"2", "2.0", true},
      {"2", "2.5", false},
      {"true", "1", true},
      {"true", "1.0", true},
      {"false", "0", true},
      {"true", "2", false},
      {"true", "true", true},
      {"true", "false", false},
      {"null", "null", true},
      {"null", "0", false},
      {"null", R"("")", false},
      {R"("1")", "1", false},
      {R"("True")", "true", false},
      {"[1, 2]", "[1.0, 2]", true},
      {"[1, 2]", "[2, 1]", false},
      {"[1]", "[1, 1]", false},
      {R"({"a": 1, "b": 2})", R"({"b": 2.0, "a": true})", true},
      {R"({"a": 1})", R"({"a": 1, "b": 2})", false},
      {"[]", "{}", false},
      {"9007199254740993", "9007199254740992", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(values_equal(parse_json(c.a), parse_json(c.b)), c.equal);
    // Equality has to be symmetric, although the code treats its sides differently, for instance
    // by looping over the first mapping's keys.
    EXPECT_EQ(values_equal(parse_json(c.b), parse_json(c.a)), c.equal);
  }
}

}  // namespace
}  // namespace kalvora::foundations
