/*
 * Checks how records are indexed by a key value and how the key field is chosen. The index tests
 * build records from a JSON list of ids, then look at which keys survive, in what order and from
 * which record. The key field tests pass short generations of records with a selection, and expect
 * either a field or a KeyFieldError with its exact text.
 */
#include "quality_checks/inclusion_index.h"

#include <gtest/gtest.h>

namespace kalvora::quality_checks {
namespace {

using foundations::Json;

// Each record keeps its position in "n", so a test can tell which of several equal keys was kept.
// "<absent>" leaves the id out, while null is stored as a value.
std::vector<Json> records_with_ids(const Json& ids) {
  std::vector<Json> records;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    Json record = {{"P", {{"n", i}}}};
    if (!ids[i].is_string() || ids[i] != "<absent>") record["P"]["id"] = ids[i];
    records.push_back(record);
  }
  return records;
}

TEST(InclusionIndex, LeavesOutEmptyKeysKeepsTheLastDuplicateAndSortsKeys) {
  const std::vector<Json> records = records_with_ids(Json::parse(
      R"(["b", "<absent>", null, false, 0, 0.0, "", [], {}, "a", 2, "b", "é", "z", 10, 2.0, true])"));
  const InclusionIndex index = _build_inclusion_dict(records, {"P", "id"});
  std::vector<std::string> keys;
  std::vector<int> positions;
  for (const auto& entry : index) {
    keys.push_back(entry.key.value.dump());
    positions.push_back(records[entry.position]["P"]["n"].get<int>());
  }
  // true pairs with 1 and 2.0 with 2, as in value equality; numbers first,
  // then texts by code point.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"true", "2.0", "10", "\"a\"", "\"b\"", "\"z\"", "\"é\""}));
  // "b" stands at 0 and 11, and 2 at 10 and again at 15 as 2.0; the later position is kept. "é"
  // follows "z" because its first UTF-8 byte, 0xC3, is above 0x7A.
  EXPECT_EQ(positions, (std::vector<int>{16, 15, 14, 9, 11, 13, 12}));
}

TEST(InclusionIndex, NumberKeysPairByTheirExactValue) {
  struct Case {
    const char* a;
    const char* b;
    bool one_key;
  };
  // Two numbers are one key when sign, digits and exponent agree. 100 and 1e2 both become digits
  // "1" with exponent 3; 0.5 and 5 share the digits "5" but have exponents 0 and 1.
  const Case cases[] = {
      {"9007199254740993", "9007199254740992", false},
      {"-9007199254740993", "-9007199254740992", false},
      {"18446744073709551615", "18446744073709551614", false},
      {"9007199254740993", "9007199254740993.0", false},       // the double is ...992
      {"1152921504606846976", "1152921504606846976.0", true},  // 2^60, a double exactly
      {"1", "1.0", true},
      {"true", "1", true},
      {"100", "1e2", true},
      {"2.5", "25e-1", true},
      {"0.1", "0.10000000000000001", true},  // one double
      {"1.5", "-1.5", false},
      {"0.5", "5", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " and " + c.b);
    const std::vector<Json> records =
        records_with_ids(foundations::parse_json(std::string("[") + c.a + ", " + c.b + "]"));
    // A case must not hold a zero: zeros are left out of the index, and the size of 1 would then
    // look like a pair.
    EXPECT_EQ(_build_inclusion_dict(records, {"P", "id"}).size(), c.one_key ? 1u : 2u);
  }
}

// Sign decides first, then exponent, then digits as text: 1.25 and 2 both have exponent 1, and
// "125" sorts before "2". Among negatives the order is reversed, so the larger magnitude comes
// first.
TEST(InclusionIndex, NumberKeysSortByValue) {
  const std::vector<Json> records = records_with_ids(foundations::parse_json(
      R"(["a", 1e300, 18446744073709551615, 9007199254740993, -1.5, 9007199254740992, 0.5,
          -9007199254740992, -1e300, 2, -9007199254740993, 1.25])"));
  std::vector<std::string> keys;
  for (const auto& entry : _build_inclusion_dict(records, {"P", "id"})) {
    keys.push_back(foundations::to_json_text(entry.key.value));
  }
  EXPECT_EQ(keys,
            (std::vector<std::string>{"-1e+300", "-9007199254740993", "-9007199254740992", "-1.5",
                                      "0.5", "1.25", "2", "9007199254740992", "9007199254740993",
                                      "18446744073709551615", "1e+300", "\"a\""}));
}

RegressionRule key_rule(const char* selection) {
  RegressionRule rule;
  rule.line_label = "New Inclusions";
  rule.field_selection = Json::parse(selection);
  return rule;
}

TEST(KeyField, IsTheFirstSelectedFieldWithValuesInBothFirstRecords) {
  const std::vector<Json> new_records = {
      Json::parse(R"({"P": {"a_id": null, "b_id": "", "c_id": 3}})")};
  const std::vector<Json> old_records = {
      Json::parse(R"({"P": {"a_id": "x", "b_id": "y", "c_id": 4}})")};
  // a_id is passed over because one null is enough to rule a field out, even though the old record
  // has "x". The search stops at b_id, so c_id is not considered.
  KeyField key = _get_key_field_from_new_inclusions_rule(key_rule(R"([["include", "P.*"]])"),
                                                         new_records, old_records);
  EXPECT_EQ(key.group, "P");
  EXPECT_EQ(key.field, "b_id");  // "" is not null
}

TEST(KeyField, FailuresCarryTheirReason) {
  const std::vector<Json> one = {Json::parse(R"({"P": {"id": null}})")};
  struct Case {
    const char* name;
    RegressionRule rule;
    std::vector<Json> new_records;
    std::string reason;
  };
  // The function checks for empty sequences, then the selection's form, then its candidates, then
  // their values. Each case passes the checks before the one it is meant to fail.
  const Case cases[] = {
      {"empty",
       key_rule(R"([["include", "P.*"]])"),
       {},
       "Cannot determine key field: empty inclusion lists"},
      {"no candidate", key_rule(R"([["include", "Q.*"]])"), one,
       "field_selection produced no candidate fields. Config: [['include', 'Q.*']]"},
      {"no value", key_rule(R"([["include", "P.*"]])"), one,
       "No field in field_selection has values in both first new and old inclusion. Candidates "
       "from pipeline: ['P.id']. Verify field_selection config or data has proper values."},
      {"not applicable", key_rule(R"([["include"]])"), one,
       "field_selection cannot be applied: it must be a JSON array of [action, selector] pairs "
       "whose selectors use dot notation. Config: [['include']]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      _get_key_field_from_new_inclusions_rule(c.rule, c.new_records, one);
      ADD_FAILURE() << "no failure";
    } catch (const KeyFieldError& e) {
      EXPECT_EQ(e.what(), c.reason);
    }
  }
}

}  // namespace
}  // namespace kalvora::quality_checks
