// Loading the Excel_Workbooks and Excel_Sheets sheets from small workbooks,
// and checking their targets against small templates.

#include "excel_export/export_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "excel_export/table_shaping.h"
#include "foundations/log_capture.h"
#include "foundations/test_dir.h"
#include "mapping/mapping.h"
#include "mapping/testing/console_probe.h"
#include "mapping/testing/write_workbook.h"

#ifdef KALVORA_HAVE_XLSXWRITER
#include <xlsxwriter.h>
#endif

namespace kalvora::excel_export {
namespace {

using foundations::parse_json;
using mapping::testing::SheetRows;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The data rows of the tests are positional, so moving a name here shifts the meaning of each
// row's cells.
const Json WORKBOOKS_HEADER = {"workbook_id", "workbook_template_name", "output_file_name_template",
                               "if_output_exists"};
// The last three columns may stay empty; many rows below stop after `target_name`.
const Json SHEETS_HEADER = {"workbook_id",      "source_type", "source",           "target_name",
                            "filter_condition", "sort_keys",   "value_replacement"};

// Builds a sheet as an array of rows with the header as its first element. The header fills sheet
// row 1, so the first data row is the "Row 2" of the expected messages.
Json rows(Json header, std::initializer_list<Json> data) {
  Json all = Json::array({std::move(header)});
  for (const Json& row : data) all.push_back(row);
  return all;
}

// Loads through a real file: a test describes sheets as JSON rows, `load` writes them into the
// test's own folder and reads them back. A second `load` in the same test writes to the same path,
// so a result has to be judged on its own and not by what is on disk later.
class ExportConfigLoad : public ::testing::Test {
 protected:
  ExcelConfigLoad load(const std::vector<SheetRows>& sheets) {
    mapping::testing::write_workbook(dir_.file("Kalvora_Dashboard_Config.xlsx"), sheets);
    return load_excel_export_config(dir_.path().string());
  }
  ExcelConfigLoad load(const Json& workbook_rows, const Json& sheet_rows) {
    return load({{"Excel_Workbooks", workbook_rows}, {"Excel_Sheets", sheet_rows}});
  }
  // One acceptable sheet row, so that a message in a workbook test can come only from the
  // Excel_Workbooks row. Loading does not compare ids across the sheets: this row stays free of
  // messages even when the "dash" workbook row is rejected.
  static Json good_sheets() {
    return rows(SHEETS_HEADER, {{"dash", "Variable", "{extract_date_time_utc}", "Date"}});
  }

  foundations::TestDir dir_;
};

// The checks run in the order id, template, output name, action. The case without id and template
// pins this: two cells are wrong, yet one message comes back, about the id.
TEST_F(ExportConfigLoad, WorkbookRowsGetTheirFirstFailedCheck) {
  struct Case {
    std::string_view name;
    Json header;
    Json row;
    std::string_view message;  // empty: accepted
  };
  // Leaving the column out is accepted, whereas having the column with an empty cell is an error;
  // the "no action column" and "empty action" cases hold the two apart.
  const Json without_action = {"workbook_id", "workbook_template_name",
                               "output_file_name_template"};
  // A mandatory cell counts as missing when it is null, an empty text, 0 or false, not just when
  // it is blank. The action is matched with its exact case, so "overwrite" fails although
  // "Overwrite" is allowed.
  const Case cases[] = {
      {"complete", WORKBOOKS_HEADER, {"dash", "T.xlsx", "out.xlsx", "Increment"}, ""},
      {"no action column", without_action, {"dash", "T.xlsx", "out.xlsx"}, ""},
      {"no id",
       WORKBOOKS_HEADER,
       {nullptr, "T.xlsx", "out.xlsx", "Backup"},
       "Row 2: 'workbook_id' is mandatory"},
      {"no id nor template",
       WORKBOOKS_HEADER,
       {nullptr, nullptr, "out.xlsx", "Backup"},
       "Row 2: 'workbook_id' is mandatory"},
      {"id zero",
       WORKBOOKS_HEADER,
       {0, "T.xlsx", "out.xlsx", "Backup"},
       "Row 2: 'workbook_id' is mandatory"},
      {"template false",
       WORKBOOKS_HEADER,
       {"dash", false, "out.xlsx", "Backup"},
       "Row 2: 'workbook_template_name' is mandatory"},
      {"empty output",
       WORKBOOKS_HEADER,
       {"dash", "T.xlsx", "", "Backup"},
       "Row 2: 'output_file_name_template' is mandatory"},
      {"empty action",
       WORKBOOKS_HEADER,
       {"dash", "T.xlsx", "out.xlsx", nullptr},
       "Row 2: 'if_output_exists' must be one of ['Overwrite', 'Increment', 'Backup']"},
      {"lower-case action",
       WORKBOOKS_HEADER,
       {"dash", "T.xlsx", "out.xlsx", "overwrite"},
       "Row 2: 'if_output_exists' must be one of ['Overwrite', 'Increment', 'Backup']"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExcelConfigLoad result = load(rows(c.header, {c.row}), good_sheets());
    // A sheet whose rows were all rejected still gives a list, an empty one. Without a value the
    // dereferences below would be undefined, hence ASSERT.
    ASSERT_TRUE(result.workbook_configs.has_value());
    if (c.message.empty()) {
      EXPECT_FALSE(result.has_error);
      EXPECT_THAT(result.messages, IsEmpty());
      ASSERT_EQ(result.workbook_configs->size(), 1u);
    } else {
      EXPECT_TRUE(result.has_error);
      EXPECT_THAT(result.messages, ElementsAre(c.message));
      EXPECT_THAT(*result.workbook_configs, IsEmpty());
    }
  }
}

// Covers three things in one row: an extra column is kept, an empty cell stays as null, and a
// formula cell is read as its formula.
TEST_F(ExportConfigLoad, RowsKeepEveryColumnAsStored) {
  Json header = {"workbook_id", "workbook_template_name", "output_file_name_template", "note"};
  // The third cell carries both a formula and its computed value "out.xlsx". The expected object
  // holds the formula text, so a reader that returned computed values would fail here.
  ExcelConfigLoad result = load(
      rows(header,
           {{1, "T.xlsx", {{"formula", "=\"out\"&\".xlsx\""}, {"value", "out.xlsx"}}, nullptr}}),
      good_sheets());
  ASSERT_EQ(result.workbook_configs->size(), 1u);
  const Json& config = (*result.workbook_configs)[0];
  // Comparing the whole object also shows that no `if_output_exists` key is added for the absent
  // column; the default comes from `output_action` when it is asked.
  EXPECT_EQ(config, parse_json(R"({"workbook_id": 1, "workbook_template_name": "T.xlsx",
      "output_file_name_template": "=\"out\"&\".xlsx\"", "note": null})"));
  EXPECT_EQ(output_action(config), "Overwrite");
}

// The order is source type, source, target, then the three JSON columns from left to right. The
// "bad filter" row has broken text in all three JSON columns and is reported for
// `filter_condition` alone.
TEST_F(ExportConfigLoad, SheetRowsGetTheirFirstFailedCheck) {
  struct Case {
    std::string_view name;
    Json row;
    std::string_view message;  // empty: accepted; "-": ignored silently
  };
  // A row without a workbook id is dropped before anything else is looked at: its source, target
  // and JSON cells are all faulty and still no message appears. The JSON columns accept any valid
  // JSON text, such as the "0" of the complete row, not just arrays or objects.
  const Case cases[] = {
      {"complete", {"dash", "Inclusions", "layout", "T", R"([["a", "==", 1]])", "[]", "0"}, ""},
      {"no workbook id", {nullptr, "inclusions", nullptr, nullptr, "[", "[", "["}, "-"},
      {"no source type", {"dash", nullptr, "layout", "T"}, "Row 2: 'source_type' is mandatory"},
      {"lower-case type",
       {"dash", "inclusions", "layout", "T"},
       "Row 2: 'source_type' must be one of ['Inclusions', 'Organizations', 'Variable']"},
      {"no source", {"dash", "Variable", "", "T"}, "Row 2: 'source' is mandatory"},
      {"no target", {"dash", "Variable", "x", 0}, "Row 2: 'target_name' is mandatory"},
      {"bad filter",
       {"dash", "Inclusions", "layout", "T", "[[\"a\", ", "[", "["},
       "Row 2, field 'filter_condition': Invalid JSON format"},
      {"bad sort keys",
       {"dash", "Inclusions", "layout", "T", nullptr, "[\"a\"", "["},
       "Row 2, field 'sort_keys': Invalid JSON format"},
      {"bad replacement",
       {"dash", "Inclusions", "layout", "T", nullptr, nullptr, "{x}"},
       "Row 2, field 'value_replacement': Invalid JSON format"},
  };
  // A valid workbook row keeps Excel_Workbooks free of messages, so what is returned belongs to
  // the sheet row under test.
  const Json workbooks = rows(WORKBOOKS_HEADER, {{"dash", "T.xlsx", "out.xlsx", "Overwrite"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExcelConfigLoad result = load(workbooks, rows(SHEETS_HEADER, {c.row}));
    ASSERT_TRUE(result.sheet_configs.has_value());
    // Accepted and silently ignored rows both give no message; the number of configurations, 1 or
    // 0, is what tells them apart.
    if (c.message.empty() || c.message == "-") {
      EXPECT_THAT(result.messages, IsEmpty());
      EXPECT_EQ(result.sheet_configs->size(), c.message.empty() ? 1u : 0u);
    } else {
      EXPECT_THAT(result.messages, ElementsAre(c.message));
      EXPECT_THAT(*result.sheet_configs, IsEmpty());
    }
  }
}

// One row shows the three outcomes for a JSON column: a text is parsed, the number 5 is kept as it
// is, and false counts as not given and becomes null.
TEST_F(ExportConfigLoad, JsonColumnsAreParsedLeftOrCleared) {
  ExcelConfigLoad result =
      load(rows(WORKBOOKS_HEADER, {{"dash", "T.xlsx", "out.xlsx", "Overwrite"}}),
           rows(SHEETS_HEADER, {{"dash", "Inclusions", "layout", "T",
                                 R"([["Inclusion.Status", "==", "Incluse"]])", 5, false}}));
  ASSERT_EQ(result.sheet_configs->size(), 1u);
  const Json& config = (*result.sheet_configs)[0];
  EXPECT_EQ(config["filter_condition"], parse_json(R"([["Inclusion.Status", "==", "Incluse"]])"));
  EXPECT_EQ(config["sort_keys"], 5);  // given but not a text: unchanged
  EXPECT_TRUE(config["value_replacement"].is_null());
}

// In Excel_Workbooks the data sits in rows 2 and 5, with two blank rows between. The row holding
// nulls and an empty text counts as blank too, so it gets no message about a missing id. In
// Excel_Sheets rows 2 and 4 are blank and the bad row is again 5. Counting just the filled rows
// would report row 3 in both sheets.
TEST_F(ExportConfigLoad, BlankRowsAreSkippedAndRowsNumberedAsInTheSheet) {
  ExcelConfigLoad result =
      load(rows(WORKBOOKS_HEADER, {{"a", "T.xlsx", "a.xlsx", "Overwrite"},
                                   {},
                                   {nullptr, "", nullptr},
                                   {"b", nullptr, "b.xlsx", "Overwrite"}}),
           rows(SHEETS_HEADER, {{}, {"a", "Variable", "x", "T"}, {}, {"a", "Bad", "x", "T"}}));
  EXPECT_EQ(result.workbook_configs->size(), 1u);
  EXPECT_EQ(result.sheet_configs->size(), 1u);
  // The messages of Excel_Workbooks come before those of Excel_Sheets.
  EXPECT_THAT(result.messages,
              ElementsAre("Row 5: 'workbook_template_name' is mandatory",
                          "Row 5: 'source_type' must be one of ['Inclusions', 'Organizations', "
                          "'Variable']"));
}

TEST_F(ExportConfigLoad, MissingSheetsAndFile) {
  const Json workbooks = rows(WORKBOOKS_HEADER, {{"a", "T.xlsx", "a.xlsx", "Overwrite"}});
  // Without Excel_Workbooks the load stops at once: Excel_Sheets is present and valid here, yet
  // its configurations are absent as well and a single message is given.
  ExcelConfigLoad no_workbooks = load({{"Excel_Sheets", good_sheets()}});
  EXPECT_FALSE(no_workbooks.workbook_configs.has_value());
  EXPECT_FALSE(no_workbooks.sheet_configs.has_value());
  EXPECT_THAT(no_workbooks.messages,
              ElementsAre("Error: Sheet 'Excel_Workbooks' not found in configuration file."));

  // The other way round, the workbook rows already read are kept and only the sheet configurations
  // are absent.
  ExcelConfigLoad no_sheets = load({{"Excel_Workbooks", workbooks}});
  ASSERT_TRUE(no_sheets.workbook_configs.has_value());
  EXPECT_EQ(no_sheets.workbook_configs->size(), 1u);
  EXPECT_FALSE(no_sheets.sheet_configs.has_value());
  EXPECT_TRUE(no_sheets.has_error);
  EXPECT_THAT(no_sheets.messages,
              ElementsAre("Error: Sheet 'Excel_Sheets' not found in configuration file."));

  // A separate folder is needed because the fixture's own folder already holds a configuration
  // workbook from the loads above.
  foundations::TestDir empty;
  foundations::LogCapture log;
  mapping::testing::ConsoleProbe probe;
  ExcelConfigLoad missing = load_excel_export_config(empty.path().string(), &probe.console());
  const std::string message =
      "Error: Configuration file not found at: " + empty.file("Kalvora_Dashboard_Config.xlsx");
  // The same text reaches three places: the returned messages, the console in bold red and the log
  // at critical level. Passing the probe's console to the load is what makes it the export
  // console.
  EXPECT_THAT(missing.messages, ElementsAre(message));
  EXPECT_TRUE(missing.has_error);
  EXPECT_TRUE(probe.printed(message, console::Style::kBoldRed));
  EXPECT_THAT(log.messages(), ElementsAre("CRITICAL - " + message));
  // The export console outlives this test as shared state, while the probe is local. Clearing it
  // keeps later code from using a pointer to a destroyed console.
  set_export_console(nullptr);
}

// The delivered configuration: both export sheets load without a message, and
// every table target's layout column places fields in the mapping tables.
TEST(DeliveredConfiguration, LoadsAndMapsEveryTableTarget) {
  // Reads the configuration folder of the source tree, not a generated workbook, so an edit to the
  // delivered files can make this test fail.
  const std::string config_dir = std::string(KALVORA_SOURCE_DIR) + "/config";
  mapping::testing::ConsoleProbe probe;
  mapping::InclusionsMappingConfig inclusions =
      mapping::load_inclusions_mapping_config(probe.console(), config_dir);
  std::vector<Json> organizations =
      mapping::load_organizations_mapping_config(probe.console(), config_dir);
  ExcelConfigLoad loaded = load_excel_export_config(config_dir);
  EXPECT_THAT(loaded.messages, IsEmpty());
  ASSERT_TRUE(loaded.workbook_configs && loaded.sheet_configs);
  // This count has to be changed together with the delivered Excel_Workbooks sheet.
  EXPECT_EQ(loaded.workbook_configs->size(), 3u);
  foundations::LogCapture log;
  for (const Json& sheet : *loaded.sheet_configs) {
    SCOPED_TRACE(sheet.dump());
    const std::string type = sheet["source_type"].get<std::string>();
    // A "Variable" source fills a single cell and has no layout column to look up.
    if (type == "Variable") continue;
    // The patient and organization data are empty arrays, since just the mapping is under test:
    // `source` names the layout column, and a result without value means that column could not be
    // turned into a table.
    std::optional<TableData> data =
        _prepare_table_data(type, sheet["source"], sheet, Json::array(), Json::array(), inclusions,
                            organizations, sheet["target_name"].get<std::string>());
    EXPECT_TRUE(data.has_value());
  }
  EXPECT_THAT(log.messages(), IsEmpty());
}

#ifdef KALVORA_HAVE_XLSXWRITER

// "Data": OneRow A1:F2 (header and one row), TwoRows A5:E7 (header and two
// rows); "Monthly Report": cells named OneCell (B2), TwoCells (B4:C4),
// WideRow (A10:E10); Orphan names a missing sheet.
void write_template(const std::string& path) {
  // The row and column numbers given to the library are 0-based with inclusive ends: 0, 0, 1, 5 is
  // A1:F2 and 4, 0, 6, 4 is A5:E7. The expected sizes in the tests below depend on them.
  lxw_workbook* wb = workbook_new(path.c_str());
  lxw_worksheet* data = workbook_add_worksheet(wb, "Data");
  lxw_worksheet* monthly = workbook_add_worksheet(wb, "Monthly Report");
  worksheet_write_string(monthly, 0, 0, "x", nullptr);
  lxw_table_options one_row = {};
  one_row.name = const_cast<char*>("OneRow");
  worksheet_add_table(data, 0, 0, 1, 5, &one_row);
  lxw_table_options two_rows = {};
  two_rows.name = const_cast<char*>("TwoRows");
  worksheet_add_table(data, 4, 0, 6, 4, &two_rows);
  workbook_define_name(wb, "OneCell", "='Monthly Report'!$B$2");
  workbook_define_name(wb, "TwoCells", "='Monthly Report'!$B$4:$C$4");
  workbook_define_name(wb, "WideRow", "='Monthly Report'!$A$10:$E$10");
  workbook_define_name(wb, "Orphan", "=Missing!$A$1");
  // Closing is what writes the file, so a failure has to be noticed here before a test reads the
  // template. ASSERT requires the function to return void.
  ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);
}

class ExportConfigValidation : public ::testing::Test {
 protected:
  // Prepares one good template, one file that has the right extension but is no workbook, and the
  // mappings whose layout columns decide how wide a target must be.
  void SetUp() override {
    write_template(dir_.file("Template.xlsx"));
    std::ofstream(dir_.file("NotAWorkbook.xlsx")) << "plain text";
    // The number under a layout name is a 1-based column. For "Wide" the fields give 6 and 2, so
    // the highest 0-based index is 5 and a target needs at least 6 columns; "Narrow" places one
    // field in column 1, index 0.
    std::vector<mapping::FieldConfig> fields;
    for (std::string_view cells :
         {R"({"field_name": "Pseudo", "field_group": "Patient", "source_id": "inclusion",
              "field_path": "[\"pseudo\"]", "Wide": 6, "Narrow": 1})",
          R"({"field_name": "Age", "field_group": "Patient", "source_id": "inclusion",
              "field_path": "[\"age\"]", "Wide": 2})"}) {
      fields.push_back(*mapping::make_field_config(parse_json(cells), 2));
    }
    inclusions_ = mapping::InclusionsMappingConfig(std::move(fields));
    // Here "Narrow" is 5, index 4, which just fits the 5 columns of WideRow, while "Wide" is 6,
    // index 5, and does not.
    organizations_ = {parse_json(R"({"field_name": "Center_Name", "Wide": 6, "Narrow": 5})")};
  }

  // Runs the validation without a console and checks on each call that `has_error` agrees with the
  // messages, so the tests need to compare only the messages.
  std::vector<std::string> validate(const Json& workbook_configs, const Json& sheet_configs) {
    ExcelConfig config{std::vector<Json>(workbook_configs.begin(), workbook_configs.end()),
                       std::vector<Json>(sheet_configs.begin(), sheet_configs.end())};
    ExcelConfigValidation result =
        validate_excel_config(config, nullptr, inclusions_, organizations_, dir_.path().string());
    EXPECT_EQ(result.has_error, !result.messages.empty());
    return result.messages;
  }

  // Leaves out `if_output_exists`, which the validation gets along without.
  static Json workbook(const char* id, const char* template_name) {
    return {{"workbook_id", id},
            {"workbook_template_name", template_name},
            {"output_file_name_template", "out.xlsx"}};
  }
  static Json sheet(const char* id, const char* type, const char* source, const char* target) {
    return {
        {"workbook_id", id}, {"source_type", type}, {"source", source}, {"target_name", target}};
  }

  foundations::TestDir dir_;
  mapping::InclusionsMappingConfig inclusions_;
  std::vector<Json> organizations_;
};

// Each case validates one sheet configuration against the single workbook "dash", so messages of
// different targets cannot mix.
TEST_F(ExportConfigValidation, EachTargetGetsItsOwnMessages) {
  struct Case {
    Json sheet;
    std::vector<std::string> messages;
  };
  // A table is measured without its header: OneRow covers A1:F2 and counts as 1x6, which is too
  // many cells for a "Variable" but wide enough for index 5. TwoRows covers A5:E7 and counts as
  // 2x5, so "Wide" breaks both the height and the width rule and gets both messages, height first.
  // A layout that places no field, as "NoSuchLayout", sets no minimum width.
  const Case cases[] = {
      {sheet("dash", "Variable", "{x}", "OneCell"), {}},
      {sheet("dash", "Variable", "{x}", "TwoCells"),
       {"Target 'TwoCells' (template: Template.xlsx) for Variable source must reference a single "
        "cell (found 1x2)"}},
      // A table passes the existence check; its extent is its data rows.
      {sheet("dash", "Variable", "{x}", "OneRow"),
       {"Target 'OneRow' (template: Template.xlsx) for Variable source must reference a single "
        "cell (found 1x6)"}},
      {sheet("dash", "Inclusions", "Wide", "OneRow"), {}},
      {sheet("dash", "Inclusions", "Narrow", "TwoRows"),
       {"Target 'TwoRows' (template: Template.xlsx, source_type: Inclusions) must have height=1 "
        "(found height=2). Template row must be a single row."}},
      {sheet("dash", "Inclusions", "Wide", "TwoRows"),
       {"Target 'TwoRows' (template: Template.xlsx, source_type: Inclusions) must have height=1 "
        "(found height=2). Template row must be a single row.",
        "Target 'TwoRows' (template: Template.xlsx) width=5 is insufficient. Maximum column index "
        "from mapping is 5 (0-based). Width must be > 5."}},
      {sheet("dash", "Organizations", "Narrow", "WideRow"), {}},
      {sheet("dash", "Organizations", "Wide", "WideRow"),
       {"Target 'WideRow' (template: Template.xlsx) width=5 is insufficient. Maximum column index "
        "from mapping is 5 (0-based). Width must be > 5."}},
      {sheet("dash", "Organizations", "NoSuchLayout", "WideRow"), {}},
      {sheet("dash", "Inclusions", "Wide", "Orphan"), {}},  // exists; extent unknown
      {sheet("dash", "Inclusions", "Wide", "Nowhere"),
       {"Named range 'Nowhere' (template: Template.xlsx, workbook_id: dash) not found in "
        "template"}},
      {sheet("other", "Inclusions", "Wide", "Nowhere"), {}},  // belongs to no workbook
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sheet.dump());
    EXPECT_THAT(validate(Json::array({workbook("dash", "Template.xlsx")}), Json::array({c.sheet})),
                ElementsAreArray(c.messages));
  }
}

// A template that cannot be opened gives one message for its workbook, and the targets of that
// workbook are then not checked: four sheet configurations name a bad target, yet "ghost" and
// "text" add no message about "Nowhere".
TEST_F(ExportConfigValidation, MissingOrUnreadableTemplatesAndTheOtherWorkbooksStillChecked) {
  std::vector<std::string> messages = validate(
      Json::array({workbook("ghost", "Missing.xlsx"), workbook("text", "NotAWorkbook.xlsx"),
                   workbook("dash", "Template.xlsx")}),
      Json::array({sheet("ghost", "Variable", "{x}", "Nowhere"),
                   sheet("text", "Variable", "{x}", "Nowhere"),
                   sheet("dash", "Variable", "{x}", "Nowhere"),
                   sheet("dash", "Variable", "{x}", "TwoCells")}));
  // The indexed checks below need exactly four messages: one for each bad template and two for
  // "dash", in the order of the workbooks and then of their sheets.
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0], "Template 'Missing.xlsx' (workbook_id: ghost) not found in config/");
  // Only the start is compared, because the text after the colon describes the cause of the
  // failure to open the file.
  EXPECT_THAT(messages[1],
              StartsWith("Template 'NotAWorkbook.xlsx' (workbook_id: text) is not a valid Excel "
                         "file: "));
  EXPECT_EQ(messages[2],
            "Named range 'Nowhere' (template: Template.xlsx, workbook_id: dash) not found in "
            "template");
  EXPECT_THAT(messages[3], HasSubstr("(found 1x2)"));
}

// The missing template of "ghost" would normally be reported; with an empty or absent sheet list
// it is not, so the validation ends before looking at templates.
TEST_F(ExportConfigValidation, NothingToCheckWithoutBothSequences) {
  const Json workbooks = Json::array({workbook("ghost", "Missing.xlsx")});
  EXPECT_THAT(validate(workbooks, Json::array()), IsEmpty());
  ExcelConfigValidation absent = validate_excel_config(std::nullopt, nullptr, inclusions_,
                                                       organizations_, dir_.path().string());
  EXPECT_FALSE(absent.has_error);
  // Differs from the first case in that the sheet list is absent rather than empty; both have to
  // give no messages.
  ExcelConfig half{std::vector<Json>{workbooks[0]}, std::nullopt};
  EXPECT_THAT(
      validate_excel_config(half, nullptr, inclusions_, organizations_, dir_.path().string())
          .messages,
      IsEmpty());
}

#endif  // KALVORA_HAVE_XLSXWRITER

}  // namespace
}  // namespace kalvora::excel_export
