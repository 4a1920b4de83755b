#include "quality_checks/selection.h"

#include <gtest/gtest.h>

namespace kalvora::quality_checks {
namespace {

using foundations::Json;

TEST(ValuesAreEqual, UndefinedValuesAreEqualAndOthersByValue) {
  struct Case {
    Json a, b;
    bool equal;
  };
  const Case cases[] = {
      {nullptr, "undefined", true}, {nullptr, "", true},       {"", "undefined", true},
      {"undefined", "x", false},    {1, 1.0, true},            {true, 1, true},
      {"Oui", "oui", false},        {"Undefined", "", false},  {false, nullptr, false},
      {0, "", false},               {Json::array(), "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a.dump() + " vs " + c.b.dump());
    EXPECT_EQ(_values_are_equal(c.a, c.b), c.equal);
  }
}

TEST(FieldSelector, MatchesGroupAndFieldPartsOrWildcards) {
  struct Case {
    const char* selector;
    const char* group;
    const char* field;
    bool matches;
  };
  const Case cases[] = {
      {"*.*", "G", "f", true},       {"G.*", "G", "f", true},     {"G.*", "H", "f", false},
      {"*.f", "H", "f", true},       {"*.f", "H", "g", false},    {"G.f", "G", "f", true},
      {"G.a.b", "G", "a.b", true},   {"G*.f", "Gx", "f", false},  {"G*.f", "G*", "f", true},
      {"g.f", "G", "f", false},      {"Gf", "G", "f", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selector);
    EXPECT_EQ(_field_selector_matches_pattern(c.selector, c.group, c.field), c.matches);
  }
}

TEST(FieldSelectionPipeline, LaterStepsOverrideEarlierOnesAndResultIsOrdered) {
  const std::vector<FieldRef> available = {{"B", "x"}, {"A", "y"}, {"A", "x"}, {"C", "z"}};
  const Json selection = Json::parse(R"([["include", "*.*"], ["exclude", "A.*"],
                                         ["include", "A.y"], ["ignore", "C.*"]])");
  EXPECT_EQ(_apply_field_selection_pipeline(available, selection),
            (std::vector<FieldRef>{{"A", "y"}, {"B", "x"}, {"C", "z"}}));
  EXPECT_TRUE(_apply_field_selection_pipeline(available, Json::array()).empty());
  EXPECT_TRUE(_apply_field_selection_pipeline(available, nullptr).empty());
}

TEST(CandidateFields, AreTheSelectedFieldsPresentInBothRecords) {
  const Json new_record = Json::parse(
      R"({"P": {"id": 1, "added": 2}, "Q": {"a": 1}, "Only_new": {"b": 1}, "S": 5})");
  const Json old_record = Json::parse(R"({"Q": {"a": 0}, "P": {"id": 1}, "S": {"c": 1}})");
  EXPECT_EQ(_build_candidate_fields(new_record, old_record, Json::parse(R"([["include", "*.*"]])")),
            (std::vector<FieldRef>{{"P", "id"}, {"Q", "a"}}));
}

TEST(TransitionMatches, TestsEachSideAgainstItsPattern) {
  struct Case {
    Json old_value, new_value, from, to;
    bool matches;
  };
  const Case cases[] = {
      {"a", "b", "*", "*", true},
      {nullptr, "x", "*undefined", "*defined", true},
      {"", "x", "*undefined", "*defined", true},
      {"undefined", "x", "*undefined", "*", true},
      {"x", "undefined", "*defined", "*undefined", true},
      {false, 0, "*defined", "*defined", true},
      {"x", "", "*defined", "*defined", false},
      {nullptr, "x", nullptr, "*", true},
      {"", "x", nullptr, "*", false},
      {"undefined", "x", nullptr, "*", false},
      {"", "x", "", "*", true},
      {1, 2.0, 1.0, 2, true},
      {"Incluse", "Sortie", "Incluse", "Sortie", true},
      {"Incluse", "Sortie", "incluse", "*", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.old_value.dump() + " -> " + c.new_value.dump() + " by " + c.from.dump() +
                 " -> " + c.to.dump());
    EXPECT_EQ(_transition_matches(c.old_value, c.new_value, c.from, c.to), c.matches);
  }
}

TEST(TransitionPipeline, AnExcludeStepUnchecksWhatAnEarlierIncludeChecked) {
  const Json a_old = "1", a_new = "2", b_old = nullptr, b_new = "x";
  std::vector<ChangeEntry> changes = {{"A", "f", &a_old, &a_new}, {"B", "g", &b_old, &b_new}};
  _apply_pipeline_step(changes, "include", "*.*", "*", "*");
  EXPECT_TRUE(changes[0].is_checked && changes[1].is_checked);
  _apply_pipeline_step(changes, "exclude", "B.*", "*", "*");
  EXPECT_TRUE(changes[0].is_checked);
  EXPECT_FALSE(changes[1].is_checked);
  // A step that matches nothing leaves the states alone.
  _apply_pipeline_step(changes, "exclude", "A.f", "*undefined", "*");
  EXPECT_TRUE(changes[0].is_checked);
}

}  // namespace
}  // namespace kalvora::quality_checks
