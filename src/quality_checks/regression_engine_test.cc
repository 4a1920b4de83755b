/*
 * Feeds small JSON generations to RegressionEngine and checks its counts, tallies and details. The
 * fixture turns two JSON texts into records, indexes them by P.id and builds the engine on top.
 * The suite is parameterized by where the records come from, so the same expectations must hold
 * for parsed values in memory and for text read from files. Rules are built directly by a helper,
 * without a workbook.
 */
#include "quality_checks/regression_engine.h"

#include <gtest/gtest.h>

#include <fstream>

#include "foundations/test_dir.h"

namespace kalvora::quality_checks {
namespace {

using foundations::Json;

// Where the two generations come from: the checks of a normal run compare
// records in memory with a file, the check-only mode two files.
enum class Sources { kMemory, kMemoryAgainstFile, kFiles };

// The engine refers to the records instead of owning them, so the fixture holds everything beneath
// it. engine_ is declared last and is therefore destroyed first.
class RegressionEngineTest : public ::testing::TestWithParam<Sources> {
 protected:
  // Builds in dependency order: memory, records, indexes, engine. A test should call it once,
  // since a second call replaces the records that the returned engine reads.
  RegressionEngine& engine(const char* new_json, const char* old_json) {
    new_memory_ = Json::parse(new_json).get<std::vector<Json>>();
    old_memory_ = Json::parse(old_json).get<std::vector<Json>>();
    // New records come from a file only in kFiles, while old ones do so in both file modes. That
    // gives the three combinations of Sources.
    new_records_.emplace(GetParam() == Sources::kFiles ? from_file("new.json", new_json)
                                                       : InclusionRecords(new_memory_));
    old_records_.emplace(GetParam() == Sources::kMemory ? InclusionRecords(old_memory_)
                                                        : from_file("old.json", old_json));
    new_index_ = _build_inclusion_dict(*new_records_, {"P", "id"});
    old_index_ = _build_inclusion_dict(*old_records_, {"P", "id"});
    engine_.emplace(*new_records_, new_index_, *old_records_, old_index_);
    return *engine_;
  }

  // The text exactly as given, so that layouts and spellings differ between
  // the generations as they can between files.
  InclusionRecords from_file(const std::string& name, const char* text) {
    // Binary mode keeps the bytes as given. The unnamed stream closes at the end of this
    // statement, so the text is on disk before the file is opened for reading.
    std::ofstream(dir_.file(name), std::ios::binary) << text;
    return InclusionRecords(foundations::JsonArrayFile::open(dir_.file(name)));
  }

  // Selection and transitions are JSON texts, so "null" stands for an empty cell. Leaving out the
  // scope leaves it unset.
  static RegressionRule rule(const char* selection, const char* transitions,
                             std::optional<std::string> scope = std::nullopt) {
    RegressionRule r;
    r.line_label = "Changes";
    r.field_selection = Json::parse(selection);
    r.transitions = Json::parse(transitions);
    r.bloc_scope = scope;
    return r;
  }

  foundations::TestDir dir_;
  std::vector<Json> new_memory_, old_memory_;
  std::optional<InclusionRecords> new_records_, old_records_;
  InclusionIndex new_index_, old_index_;
  std::optional<RegressionEngine> engine_;
};

// Record a changes x and y, b changes only x, and c changes nothing. The three cases separate
// scope "all" from scope "any".
TEST_P(RegressionEngineTest, ScopeAllNeedsEveryChangedCandidateCheckedAndAnyOne) {
  auto& e = engine(R"([{"P": {"id": "a", "x": 2, "y": 2}}, {"P": {"id": "b", "x": 2, "y": 1}},
                       {"P": {"id": "c", "x": 1, "y": 1}}])",
                   R"([{"P": {"id": "a", "x": 1, "y": 1}}, {"P": {"id": "b", "x": 1, "y": 1}},
                       {"P": {"id": "c", "x": 1, "y": 1}}])");
  // Checks x alone. Under "all", a fails with 1 of 2 checked and b passes with 1 of 1, giving 1;
  // under "any", both count, giving 2.
  const char* only_x = R"([["include", "P.x", "*", "*"]])";
  EXPECT_EQ(e._process_rule(rule(R"([["include", "P.*"]])", only_x, "all"), false).count, 1u);
  EXPECT_EQ(e._process_rule(rule(R"([["include", "P.*"]])", only_x, "any"), false).count, 2u);
  // No scope must give the same count as "any".
  EXPECT_EQ(e._process_rule(rule(R"([["include", "P.*"]])", only_x), false).count, 2u);
  // No transitions: nothing is ever checked.
  EXPECT_EQ(e._process_rule(rule(R"([["include", "P.*"]])", "null"), false).count, 0u);
  // The rule is otherwise the one that counted 2 above, so the 0 comes from the flag alone.
  RegressionRule flagged = rule(R"([["include", "P.*"]])", only_x);
  flagged._config_error = true;
  EXPECT_EQ(e._process_rule(flagged, true).count, 0u);
}

// The new records list b before a and the old ones a before b, so the expected order a, b can only
// come from the keys.
TEST_P(RegressionEngineTest, DetailsListCheckedChangesInKeyOrderOnlyWhenAsked) {
  auto& e =
      engine(R"([{"P": {"id": "b", "s": "x", "t": ""}}, {"P": {"id": "a", "s": "y", "t": 1}}])",
             R"([{"P": {"id": "a", "s": "z", "t": 1}}, {"P": {"id": "b", "s": null, "t": 2}}])");
  RegressionRule r = rule(R"([["include", "*.*"]])", R"([["include", "*.*", "*", "*"]])");
  EXPECT_TRUE(e._process_rule(r, false).details.empty());
  RuleResult result = e._process_rule(r, true);
  ASSERT_EQ(result.count, 2u);
  ASSERT_EQ(result.details.size(), 2u);
  EXPECT_EQ(*result.details[0].key_value, "a");
  // For a, s goes from "z" to "y" while t stays 1, which leaves one change.
  ASSERT_EQ(result.details[0].checked_changes.size(), 1u);
  EXPECT_EQ(result.details[0].checked_changes[0].field, "s");
  // For b, s goes from null to "x" and t from 2 to an empty text, so there are two changes, with s
  // sorted before t.
  ASSERT_EQ(result.details[1].checked_changes.size(), 2u);
  EXPECT_EQ(result.details[1].checked_changes[1].field, "t");
}

// Covers a group missing on one side, a group that is no longer an object and an inclusion without
// a partner.
TEST_P(RegressionEngineTest, FieldsAddedOrRemovedAreSeenOnlyByTheFieldRules) {
  auto& e = engine(R"([{"P": {"id": "a", "new": 1}, "G": {"k": 1}},
                       {"P": {"id": "b", "new": 2}, "G": 3},
                       {"P": {"id": "n", "other": 1}}])",
                   R"([{"P": {"id": "a", "gone": 1}, "H": {"h": 1}},
                       {"P": {"id": "b"}, "G": {"k": 1, "l": 2}}])");
  EXPECT_EQ(e._process_special_rule(RULE_NEW_INCLUSIONS), 1u);
  EXPECT_EQ(e._process_special_rule(RULE_DELETED_INCLUSIONS), 0u);
  const auto& added = e._process_new_deleted_fields(RULE_NEW_FIELDS);
  // P.new appears in both a and b, and G.k in a, whose old record has no G. The field "other" is
  // absent because n is unpaired.
  ASSERT_EQ(added.size(), 2u);
  EXPECT_EQ(added[0].qualified_name, "P.new");
  EXPECT_EQ(added[0].inclusions, 2u);
  EXPECT_EQ(added[1].qualified_name, "G.k");
  const auto& removed = e._process_new_deleted_fields(RULE_DELETED_FIELDS);
  // Each of these is lost by one inclusion, so the names decide the order. G.k and G.l count as
  // lost in b because its new G is the number 3.
  ASSERT_EQ(removed.size(), 4u);
  EXPECT_EQ(removed[0].qualified_name, "G.k");
  EXPECT_EQ(removed[1].qualified_name, "G.l");
  EXPECT_EQ(removed[2].qualified_name, "H.h");
  EXPECT_EQ(removed[3].qualified_name, "P.gone");
  // The fields present on both sides, the ids, are equal, so even a rule that selects everything
  // finds no change.
  EXPECT_EQ(
      e._process_rule(rule(R"([["include", "*.*"]])", R"([["include", "*.*", "*", "*"]])"), false)
          .count,
      0u);
}

// Matching by position would set the new id against the old x. By name, only y differs, from 1 to
// 2, and z is an added field instead of a change.
TEST_P(RegressionEngineTest, FieldsInADifferentOrderArePairedByName) {
  auto& e = engine(R"([{"P": {"id": "a", "y": 2, "x": 1, "z": 3}}])",
                   R"([{"P": {"x": 1, "id": "a", "y": 1}}])");
  RuleResult result =
      e._process_rule(rule(R"([["include", "*.*"]])", R"([["include", "*.*", "*", "*"]])"), true);
  ASSERT_EQ(result.count, 1u);
  ASSERT_EQ(result.details[0].checked_changes.size(), 1u);
  EXPECT_EQ(result.details[0].checked_changes[0].field, "y");
  EXPECT_EQ(e._process_new_deleted_fields(RULE_NEW_FIELDS).size(), 1u);
}

// The old text spells the same values in other ways: 1 as 1.0, é as an escape, null as "undefined"
// or an empty text, and true as 1.
TEST_P(RegressionEngineTest, EqualValuesWrittenDifferentlyAreNoChange) {
  auto& e = engine(R"([{"P": {"id": "a", "n": 1, "t": "é", "u": null, "b": true}},
                       {"P": {"id": "b", "n": 1, "t": "é", "u": null, "b": true}}])",
                   R"([{"P":{"id":"a","n":1.0,"t":"\u00e9","u":"undefined","b":1}},
                       {"P":{"id":"b","n":2,"t":"\u00e9","u":"","b":1}}])");
  RuleResult result =
      e._process_rule(rule(R"([["include", "*.*"]])", R"([["include", "*.*", "*", "*"]])"), true);
  // Record a differs in spelling alone and must not count. In b, only n has a different value, 1
  // against 2.
  ASSERT_EQ(result.count, 1u);
  EXPECT_EQ(*result.details[0].key_value, "b");
  ASSERT_EQ(result.details[0].checked_changes.size(), 1u);
  EXPECT_EQ(result.details[0].checked_changes[0].field, "n");
}

// 9007199254740993 is 2 to the 53 plus 1, which a double cannot hold, so keys must be compared as
// integers for the two to stay apart.
TEST_P(RegressionEngineTest, NumberKeysAboveTwoToThe53PairOnlyWithTheirOwnValue) {
  // As doubles both identifiers would be 9007199254740992 and pair.
  auto& e = engine(R"([{"P": {"id": 9007199254740993, "x": 1}}, {"P": {"id": 7, "x": 1}}])",
                   R"([{"P": {"id": 9007199254740992, "x": 1}}, {"P": {"id": 7.0, "x": 2}}])");
  EXPECT_EQ(e._process_special_rule(RULE_NEW_INCLUSIONS), 1u);
  EXPECT_EQ(e._process_special_rule(RULE_DELETED_INCLUSIONS), 1u);
  // 7 and 7.0 are one key, as equal values.
  RuleResult result =
      e._process_rule(rule(R"([["include", "*.*"]])", R"([["include", "*.*", "*", "*"]])"), true);
  // The pair made by 7 and 7.0 is counted because x goes from 2 to 1, which also proves that the
  // two keys met.
  ASSERT_EQ(result.count, 1u);
  EXPECT_EQ(*result.details[0].key_value, 7);
}

// Runs every TEST_P above once for each of the three sources, so a new test must hold for all of
// them.
INSTANTIATE_TEST_SUITE_P(Sources, RegressionEngineTest,
                         ::testing::Values(Sources::kMemory, Sources::kMemoryAgainstFile,
                                           Sources::kFiles));

}  // namespace
}  // namespace kalvora::quality_checks
