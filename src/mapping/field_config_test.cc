/*
 * Checks the decoding of a sheet row from its parts to the whole: first the cleaning of names,
 * then the decoding of source ids, then complete rows through `make_field_config`. The first two
 * tests run tables of inputs and expected results. The last two build the cells directly as Json,
 * so no workbook is needed.
 */
#include "mapping/field_config.h"

#include <gtest/gtest.h>

namespace kalvora::mapping {
namespace {

using foundations::Json;

TEST(CleanFieldName, DropsATrailingRemarkInParentheses) {
  struct Case {
    std::string_view name, expected;
  };
  // A remark is dropped only when its ")" is the last character, so "Visit (1) done" is untouched.
  // A name that is nothing but a remark becomes empty.
  const Case cases[] = {
      {"Age (years)", "Age"},
      {"Date of birth (dd/mm/yyyy)", "Date of birth"},
      {"Score (a) (b)", "Score (a)"},
      {"Visit (1) done", "Visit (1) done"},
      {"  Weight  ", "Weight"},
      {"Weight(kg)", "Weight"},
      {"Ratio ((x)", "Ratio"},
      {"(only)", ""},
      {"Closing only)", "Closing only)"},
      {"Age\u00a0(years)", "Age"},
      {"\u00a0Weight\u202f", "Weight"},
      {"Taille\u2009(cm)\u00a0", "Taille\u2009(cm)"},  // the remark does not close the name
      {"Visit\u00a0date", "Visit\u00a0date"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clean_field_name(c.name), c.expected);
  }
}

TEST(DecodeSourceId, RecognisesPrefixesAndWholeNames) {
  struct Case {
    Json cell;
    SourceType type;
    Json value;
  };
  // The empty cell and "q_id=" differ: the first has a null value, the second an empty text. A
  // number such as 12 is not a text, so it is not kept as a value either.
  const Case cases[] = {
      {"q_id=abc-1", SourceType::kQuestionnaireId, "abc-1"},
      {"q_id=", SourceType::kQuestionnaireId, ""},
      {"q_name=Sleep quality", SourceType::kQuestionnaireName, "Sleep quality"},
      {"q_category=Follow-up", SourceType::kQuestionnaireCategory, "Follow-up"},
      {"record", SourceType::kRecord, nullptr},
      {"inclusion", SourceType::kInclusion, nullptr},
      {"request", SourceType::kRequest, nullptr},
      {"6_month_visit", SourceType::kSixMonthVisit, nullptr},
      {"Record", SourceType::kNone, "Record"},
      {" record", SourceType::kNone, " record"},
      {"if_then_else", SourceType::kNone, "if_then_else"},
      {"", SourceType::kNone, nullptr},
      {nullptr, SourceType::kNone, nullptr},
      {12, SourceType::kNone, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cell.dump());
    DecodedSource decoded = decode_source_id(c.cell);
    EXPECT_EQ(decoded.type, c.type);
    EXPECT_EQ(decoded.value, c.value);
  }
}

TEST(MakeFieldConfig, KeepsEveryColumnAndAddsTheDecodedSource) {
  // Inside the raw string, `\"` is a JSON escape, so "field_path" arrives as a text that itself
  // contains JSON, which is the form the column requires. "true_if_any" is the number 0, which
  // must become null without a type error.
  Json cells = foundations::parse_json(R"json({
    "field_name": "Age (years)", "field_group": "Patient", "source_name": "Record",
    "source_id": "record", "field_path": "[\"record\", \"age\"]", "field_condition": null,
    "true_if_any": 0, "value_labels": "[{\"value\": 1, \"text\": {\"fr\": \"un\"}}]",
    "field_template": "$value ans", "Dashboard_Table": 3
  })json");
  std::optional<FieldConfig> config = make_field_config(cells, 5);
  // Stops the test here if the row was skipped, since reading an empty optional is undefined
  // behaviour.
  ASSERT_TRUE(config);
  // Comparing the serialised row also fixes the column order, with the two source columns at the
  // end and "Dashboard_Table" passed through.
  EXPECT_EQ(config->row.dump(),
            R"({"field_name":"Age","field_group":"Patient","source_name":"Record",)"
            R"("source_id":"record","field_path":["record","age"],"field_condition":null,)"
            R"("true_if_any":null,"value_labels":[{"value":1,"text":{"fr":"un"}}],)"
            R"("field_template":"$value ans","Dashboard_Table":3,"source_type":"record",)"
            R"("source_value":null})");
  EXPECT_EQ(config->field_name, "Age");
  EXPECT_EQ(config->source_type, SourceType::kRecord);
  EXPECT_TRUE(config->true_if_any.is_null());
}

TEST(MakeFieldConfig, EmptyOrMissingGroupIsExtendedFields) {
  // The two rows cover a sheet without the group column and one where its cell is empty. "[1]" is
  // there because a path is mandatory.
  for (Json cells : {Json{{"field_name", "A"}, {"field_path", "[1]"}},
                     Json{{"field_name", "A"}, {"field_group", nullptr}, {"field_path", "[1]"}}}) {
    SCOPED_TRACE(cells.dump());
    std::optional<FieldConfig> config = make_field_config(cells, 2);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->field_group, "Extended_Fields");
    EXPECT_EQ(config->row["field_group"], "Extended_Fields");
  }
}

}  // namespace
}  // namespace kalvora::mapping
