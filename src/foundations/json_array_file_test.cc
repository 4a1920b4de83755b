/*
 * Tests the text-based access to JSON arrays, from opening a file down to the two free functions
 * that scan text. The JsonArrayFile tests write a file into a TestDir and open it, comparing
 * slices with the exact source text and parsed elements with values. The other tests run tables of
 * small texts, chosen so that a scan which misjudges strings, escapes or nesting gives a wrong
 * answer.
 */
#include "foundations/json_array_file.h"

#include <gtest/gtest.h>

#include <fstream>

#include "foundations/errors.h"
#include "foundations/test_dir.h"

namespace kalvora::foundations {
namespace {

// The temporary stream is closed at the end of the statement, so the file is complete before a
// test opens it. Binary mode keeps line breaks as given, which the exact text comparisons need.
void write_text(const std::string& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(JsonArrayFile, KeepsEachElementAsItsTextAndParsesItOnRequest) {
  TestDir dir;
  const std::string path = dir.file("records.json");
  // The file starts with a UTF-8 byte order mark, which must not count as part of an element. The
  // second element holds a bracket and an escaped quote, neither of which may end it.
  write_text(path,
             "\xEF\xBB\xBF[\n    {\"a\": 1, \"b\": [2.5, \"é\"]},\n    \"x]\\\"\",\n    7\n]");
  JsonArrayFile file = JsonArrayFile::open(path);
  ASSERT_TRUE(file.is_array());
  ASSERT_EQ(file.size(), 3u);
  EXPECT_EQ(file.element_text(0), "{\"a\": 1, \"b\": [2.5, \"é\"]}");
  EXPECT_EQ(file.element_text(1), "\"x]\\\"\"");
  // The expected value comes from nlohmann's own parser, which makes this a check against a second
  // reader.
  EXPECT_EQ(file.element(0), Json::parse(R"({"a": 1, "b": [2.5, "é"]})"));
  EXPECT_EQ(file.element(2), 7);
}

TEST(JsonArrayFile, FindsMembersOfObjectElementsAsParsingReadsThem) {
  TestDir dir;
  const std::string path = dir.file("records.json");
  write_text(path, R"([{"P": {"id": 1}, "k": 1, "k": [2], "Prénom": "Ana"}, "P", {}])");
  JsonArrayFile file = JsonArrayFile::open(path);
  EXPECT_EQ(file.member_text(0, "P"), R"({"id": 1})");
  EXPECT_EQ(file.member_text(0, "k"), "[2]");  // the last of a repeated name
  EXPECT_EQ(file.member_text(0, "Prénom"), R"("Ana")");
  // "id" occurs only inside the value of "P", so it is no member of the element itself.
  EXPECT_EQ(file.member_text(0, "id"), std::nullopt);
  // This element is a string with the same text as the name asked for, and a string has no
  // members.
  EXPECT_EQ(file.member_text(1, "P"), std::nullopt);
  EXPECT_EQ(file.member_text(2, "P"), std::nullopt);
}

TEST(JsonArrayFile, TellsOtherDocumentsAndFailsAsParsingWould) {
  TestDir dir;
  const std::string path = dir.file("records.json");
  write_text(path, R"({"records": [1, 2]})");
  JsonArrayFile object = JsonArrayFile::open(path);
  EXPECT_FALSE(object.is_array());
  EXPECT_EQ(object.size(), 0u);

  // The error is on the third line, where two blanks and the six bytes of {"a": and its blank come
  // before "tru", which puts it at column 9.
  write_text(path, "[\n  {\"a\": 1},\n  {\"a\": tru}\n]");
  try {
    JsonArrayFile::open(path);
    ADD_FAILURE() << "accepted";
  } catch (const JsonParseError& e) {
    EXPECT_STREQ(e.what(), "parse error at line 3, column 9: invalid literal");
  }
  EXPECT_THROW(JsonArrayFile::open(dir.file("missing.json")), FileError);
  // An empty file can be read, so it fails as bad JSON and not as a file error.
  write_text(path, "");
  EXPECT_THROW(JsonArrayFile::open(path), JsonParseError);
}

TEST(FindJsonMember, FindsTheLastValueOfANameWhateverStandsBeforeIt) {
  struct Case {
    std::string_view object;
    std::string_view name;
    std::optional<std::string_view> value;
  };
  const Case cases[] = {
      {R"({"a": 1, "b": 2})", "b", "2"},
      {R"({ "a" : { "b" : [1, "}]"] } , "b" : "x" })", "b", R"("x")"},
      {R"({"a": {"b": 1}})", "b", std::nullopt},  // members of members are not members
      {R"({"a": "\"b\": 3", "c": null})", "c", "null"},
      {R"({"a\\": 1, "b": -2.5e3})", "b", "-2.5e3"},
      {R"({"a": 1, "a": {"x": [true]}})", "a", R"({"x": [true]})"},
      {R"({"Pr\u00e9nom": "Ana"})", "Prénom", R"("Ana")"},
      {R"({"é": 1})", "\\u00e9", std::nullopt},
      {R"({})", "a", std::nullopt},
      {R"(["a", 1])", "a", std::nullopt},
      {R"("a")", "a", std::nullopt},
      {"{\n    \"a\": [\n        1\n    ]\n}", "a", "[\n        1\n    ]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.object) + " / " + std::string(c.name));
    EXPECT_EQ(find_json_member(c.object, c.name), c.value);
  }
}

TEST(SameJsonText, IgnoresOnlyTheBlanksBetweenTokens) {
  struct Case {
    std::string_view a, b;
    bool same;
  };
  const Case cases[] = {
      {R"({"a": [1, 2]})", "{\n    \"a\": [\n        1,\n        2\n    ]\n}", true},
      {R"({"a":"x y"})", R"({"a": "x y"})", true},
      {R"({"a": "x y"})", R"({"a": "xy"})", false},
      {R"(["a\" b"])", R"([ "a\" b" ])", true},
      {R"(["a\\", "b"])", R"(["a\\","b"])", true},
      {R"(["a\\", " b"])", R"(["a\\","b"])", false},
      {R"([1, 23])", R"([12, 3])", false},
      {"1", "1.0", false},  // equal values, different texts
      {R"("\u00e9")", R"("é")", false},
      {"[1]", "[1] ", true},
      {"[1]", "[1, 2]", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
    EXPECT_EQ(same_json_text(c.a, c.b), c.same);
    // The comparison must not depend on the order of its arguments, so each pair is tried both
    // ways.
    EXPECT_EQ(same_json_text(c.b, c.a), c.same);
  }
}

}  // namespace
}  // namespace kalvora::foundations
