/*
 * Runs the loader on workbooks written to a test directory and checks the returned rules, the
 * printed lines and the logged messages. Most rows start from VALID_RULE or normal_rule() with a
 * few cells changed, so a failure points at the changed cell. The table tests use a new console
 * and log capture for each case, which keeps one case's output out of the next. Tests about the
 * sheet name or the column order write their sheets by hand instead.
 */
#include "quality_checks/rule_loader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "foundations/errors.h"
#include "foundations/log_capture.h"
#include "foundations/test_dir.h"
#include "quality_checks/test_support.h"
#include "quality_checks/testing/rules_workbook.h"

namespace kalvora::quality_checks {
namespace {

using foundations::Json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Has neither transitions nor bloc_scope, so it also shows what the loader leaves in those members
// when the cells are absent.
const Json VALID_RULE = {{"bloc_title", "Structure"},
                         {"line_label", "New Inclusions"},
                         {"warning_threshold", 0},
                         {"critical_threshold", 10},
                         {"field_selection", Json::array({Json::array({"include", "Id.*"})})}};

// A normal rule that every check accepts, with `changes` merged in.
Json normal_rule(const Json& changes) {
  Json rule = {{"bloc_title", "Inclusion"},
               {"line_label", "Status"},
               {"warning_threshold", 1},
               {"critical_threshold", 5},
               {"field_selection", Json::array({Json::array({"include", "Inclusion.*"})})},
               {"transitions", Json::array({Json::array({"include", "*.*", "*", "*"})})}};
  // A null in a merge patch removes the member, so {"field_selection", nullptr} produces a row
  // without that cell rather than one holding a null.
  rule.merge_patch(changes);
  return rule;
}

class RuleLoaderTest : public ::testing::Test {
 protected:
  // Writes to the same path each time and prints to the shared out_, so a second call in one test
  // would add to the first one's lines.
  std::vector<RegressionRule> load(const std::vector<Json>& rules) {
    testing::write_workbook(path_, {testing::regression_sheet(rules)});
    return read_regression_rules(path_, out_.console());
  }

  // Must be declared before path_, whose initialiser calls it.
  foundations::TestDir dir_;
  std::string path_ = dir_.file("Kalvora_Dashboard_Config.xlsx");
  CapturedConsole out_;
};

TEST_F(RuleLoaderTest, ReadsRulesInRowOrderWithTheirMembers) {
  // The fractional 2.5 shows that thresholds are not cut down to whole numbers.
  Json scoped = normal_rule({{"bloc_scope", "all"}, {"warning_threshold", 2.5}});
  auto rules = load({VALID_RULE, scoped});
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].line_label, "New Inclusions");
  EXPECT_EQ(rules[0].critical_threshold, 10);
  EXPECT_TRUE(rules[0].transitions.is_null());
  EXPECT_FALSE(rules[0].bloc_scope.has_value());
  EXPECT_EQ(rules[1].warning_threshold, 2.5);
  EXPECT_EQ(rules[1].bloc_scope, "all");
  EXPECT_EQ(rules[1].transitions, scoped["transitions"]);
  EXPECT_FALSE(rules[1]._config_error);
  // Valid rules load without printing anything.
  EXPECT_TRUE(out_.lines().empty());
}

TEST_F(RuleLoaderTest, SkipsRowsThatAreNoRules) {
  // Only the last row survives. The first would be fatal for its missing label and its -1 if the
  // ignore cell were not tested first, the second is empty, the third has no title and the fourth
  // has a title that is not text. The word "keep" in the ignore column does not drop a row.
  auto rules = load({
      // Ignored, whatever else the row holds.
      {{"ignore", "IGNORED row"}, {"bloc_title", "X"}, {"warning_threshold", -1}},
      Json::object(),
      {{"line_label", "Only a label"}, {"warning_threshold", 1}},
      {{"bloc_title", 7}, {"line_label", "Numeric title"}},
      normal_rule({{"ignore", "keep"}}),
  });
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].line_label, "Status");
}

TEST_F(RuleLoaderTest, FatalFaultsNameTheRowAndAreLogged) {
  struct Case {
    const char* name;
    Json row;
    std::string message;
  };
  // The headers take row 1 and a valid rule takes row 2, so the faulty rule lands on row 3. This
  // proves that the message counts sheet rows, not rules.
  const std::string row3 = "Error in Regression_Check config, row 3";
  // Each row has one fault, except the first, whose missing label is reported before its missing
  // critical threshold. The formula is refused because its cell yields formula text, not the
  // result 5. The label "new inclusions" shows that rule names are compared with their case.
  const Case cases[] = {
      {"label missing", {{"bloc_title", "B"}, {"warning_threshold", 1}},
       row3 + ": 'line_label' is mandatory when 'bloc_title' is specified."},
      {"negative warning", normal_rule({{"warning_threshold", -1}}),
       row3 + ": 'warning_threshold' must be a number >= 0."},
      {"empty warning", normal_rule({{"warning_threshold", nullptr}}),
       row3 + ": 'warning_threshold' must be a number >= 0."},
      {"number stored as text", normal_rule({{"critical_threshold", "5"}}),
       row3 + ": 'critical_threshold' must be a number >= 0."},
      {"formula", normal_rule({{"critical_threshold", {{"formula", "=2+3"}}}}),
       row3 + ": 'critical_threshold' must be a number >= 0."},
      {"bad selection JSON", normal_rule({{"field_selection", "[[\"include\""}}),
       row3 + ", field 'field_selection': Invalid JSON format."},
      {"bad transitions JSON", normal_rule({{"transitions", "{oops"}}),
       row3 + ", field 'transitions': Invalid JSON format."},
      {"selection missing", normal_rule({{"field_selection", nullptr}}),
       row3 + ": 'field_selection' is mandatory for rule 'Status'."},
      {"reserved label in other case", normal_rule({{"line_label", "new inclusions"},
                                                    {"field_selection", nullptr}}),
       row3 + ": 'field_selection' is mandatory for rule 'new inclusions'."},
      {"scope in capitals", normal_rule({{"bloc_scope", "ALL"}}),
       row3 + ": 'bloc_scope' must be 'all' or 'any'."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedConsole out;
    foundations::LogCapture log;
    // The valid rule after the faulty one would load on its own, but the throw discards the rules
    // on both sides.
    testing::write_workbook(path_, {testing::regression_sheet({VALID_RULE, c.row, VALID_RULE})});
    try {
      read_regression_rules(path_, out.console());
      // Reached only when the load did not throw. ADD_FAILURE() records the failure without
      // throwing, so the handler below does not run.
      ADD_FAILURE() << "no error";
    } catch (const foundations::ConfigurationError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
    // ElementsAre with one element also proves that the message is printed once and nothing else
    // is; the same holds for the log.
    EXPECT_THAT(out.lines(), ElementsAre(c.message));
    EXPECT_THAT(log.messages(), ElementsAre("CRITICAL - " + c.message));
  }
}

TEST_F(RuleLoaderTest, MalformedPipelinesFlagTheRuleAndKeepIt) {
  struct Case {
    const char* name;
    Json row;
    std::string warning;
  };
  // The only rule is on row 2, while step positions count from 0: in the step size case the first
  // step is well formed, so the message names field_selection[1]. Actions are case-sensitive,
  // hence the refusal of 'Include'. The messages show values in forms such as 'True' and
  // single-quoted lists, not as JSON.
  const Case cases[] = {
      {"selection not an array", normal_rule({{"field_selection", R"({"a": 1})"}}),
       "⚠ Row 2: 'field_selection' must be a JSON array of [action, selector] pairs, skipping "
       "rule"},
      {"selection step size", normal_rule({{"field_selection", R"([["include", "a.b"], ["include"]])"}}),
       "⚠ Row 2: field_selection[1] must be array of 2 elements [action, selector], skipping rule"},
      {"selection action", normal_rule({{"field_selection", R"([["Include", "a.b"]])"}}),
       "⚠ Row 2: field_selection[0] action must be 'include' or 'exclude', got 'Include', "
       "skipping rule"},
      {"selection selector", normal_rule({{"field_selection", R"([["include", "ab"]])"}}),
       "⚠ Row 2: field_selection[0] selector must be string with dot notation (e.g., '*.*', "
       "'group.*', 'group.field'), got 'ab', skipping rule"},
      {"special rule with a selection",
       normal_rule({{"line_label", "Deleted Fields"}, {"transitions", nullptr}}),
       "⚠ Row 2: Special rule 'Deleted Fields' should have empty field_selection, got "
       "[['include', 'Inclusion.*']]"},
      {"transitions not an array", normal_rule({{"transitions", 5}}),
       "⚠ Row 2: 'transitions' must be a JSON array, skipping this rule"},
      {"transition step size", normal_rule({{"transitions", R"([["include", "*.*", "*"]])"}}),
       "⚠ Row 2: transitions[0] must be array of 4 elements [action, field_selector, from, to], "
       "skipping"},
      {"transition action", normal_rule({{"transitions", R"([[true, "*.*", "*", "*"]])"}}),
       "⚠ Row 2: transitions[0] action must be 'include' or 'exclude', got 'True', skipping"},
      {"transition selector", normal_rule({{"transitions", R"([["exclude", 3, "*", "*"]])"}}),
       "⚠ Row 2: transitions[0] field_selector must be string with dot notation (e.g., '*.*', "
       "'group.*', 'group.field'), got '3', skipping"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedConsole out;
    foundations::LogCapture log;
    testing::write_workbook(path_, {testing::regression_sheet({c.row})});
    auto rules = read_regression_rules(path_, out.console());
    // ASSERT, not EXPECT, because the next line indexes the first rule.
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_TRUE(rules[0]._config_error);
    EXPECT_THAT(out.lines(), ElementsAre(c.warning));
    // Unlike the fatal faults, these warnings reach the console only.
    EXPECT_TRUE(log.messages().empty());
  }
}

TEST_F(RuleLoaderTest, OneRowCanDrawASelectionAndATransitionWarning) {
  // "drop" is no valid action, and the transitions cell holds the JSON text "x", which parses to a
  // string instead of an array. A fault in the selection does not stop the transitions from being
  // checked, so two lines appear.
  auto rules = load({normal_rule({{"field_selection", R"([["drop", "a.b"]])"}, {"transitions", R"("x")"}})});
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_TRUE(rules[0]._config_error);
  EXPECT_EQ(out_.lines().size(), 2u);
}

TEST_F(RuleLoaderTest, EmptySelectionsAreAcceptedWhereTheyCannotCount) {
  // An ordinary rule accepts an empty array although a missing selection would be fatal, and a
  // special rule accepts the text "[]" because it expects no selection. Zero is a valid value for
  // both thresholds.
  auto rules = load({normal_rule({{"field_selection", Json::array()}, {"transitions", nullptr}}),
                     {{"bloc_title", "Structure"},
                      {"line_label", "New Fields"},
                      {"warning_threshold", 0},
                      {"critical_threshold", 0},
                      {"field_selection", "[]"}}});
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_FALSE(rules[0]._config_error);
  EXPECT_FALSE(rules[1]._config_error);
}

TEST_F(RuleLoaderTest, MissingWorkbookOrSheetIsFatal) {
  {
    CapturedConsole out;
    // Nothing is written under this name, so the load stops before a workbook is opened.
    std::string missing = dir_.file("nowhere.xlsx");
    EXPECT_THROW(read_regression_rules(missing, out.console()), foundations::ConfigurationError);
    EXPECT_THAT(out.lines(), ElementsAre("Error: Configuration file not found at: " + missing));
  }
  {
    CapturedConsole out;
    // The file opens normally but its only sheet has another name.
    testing::write_workbook(path_, {{"Other", Json::array({Json::array({"a"})})}});
    EXPECT_THROW(read_regression_rules(path_, out.console()), foundations::ConfigurationError);
    EXPECT_THAT(out.lines(),
                ElementsAre("Error: Sheet 'Regression_Check' not found in the configuration file."));
  }
}

TEST_F(RuleLoaderTest, ColumnsAreFoundByHeaderInAnyOrder) {
  // The headers are shuffled and include an unknown "note" column, which is passed over. The
  // columns for ignore, transitions and bloc_scope are absent and read as empty.
  testing::write_workbook(
      path_, {{"Regression_Check",
               Json::array({Json::array({"note", "critical_threshold", "line_label", "bloc_title",
                                         "field_selection", "warning_threshold"}),
                            Json::array({"x", 3, "New Inclusions", "Structure",
                                         R"([["include", "*.Id"]])", 1})})}});
  auto rules = read_regression_rules(path_, out_.console());
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].critical_threshold, 3);
  EXPECT_EQ(rules[0].warning_threshold, 1);
  // The selection came from JSON text, and dump() works on the parsed value.
  EXPECT_THAT(rules[0].field_selection.dump(), HasSubstr("*.Id"));
}

}  // namespace
}  // namespace kalvora::quality_checks
