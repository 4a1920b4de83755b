/*
 * Checks both sheet loaders against real workbooks. Each test writes JSON rows to a configuration
 * file in a temporary directory, runs a loader on that directory, and compares the returned data,
 * the console output and, for some, the log. The directory and the console probe belong to the
 * fixture, so successive loads within one test share them. Failures of the inclusions loader go
 * through one helper that checks all the places where the message must appear.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "foundations/constants.h"
#include "foundations/errors.h"
#include "foundations/log_capture.h"
#include "foundations/test_dir.h"
#include "mapping/mapping.h"
#include "mapping/testing/console_probe.h"
#include "mapping/testing/write_workbook.h"

namespace kalvora::mapping {
namespace {

using console::Style;
using foundations::ConfigurationError;
using foundations::Json;
using testing::ConsoleProbe;
using ::testing::Contains;
using ::testing::IsEmpty;

// The rows of the faulty cases are matched to these names by position. A case that needs the
// seventh column, true_if_any, therefore writes null in the sixth to leave field_condition empty.
const Json kHeader = foundations::parse_json(
    R"(["field_name", "field_group", "source_name", "source_id", "field_path",
        "field_condition", "true_if_any"])");

Json rows(std::string_view text) { return foundations::parse_json(text); }

class MappingConfigTest : public ::testing::Test {
 protected:
  void write(std::vector<testing::SheetRows> sheets) {
    testing::write_workbook(dir_.file(std::string(foundations::DASHBOARD_CONFIG_FILE_NAME)),
                            sheets);
  }
  // Takes the rows by value, so the header can be put in front without changing the caller's JSON.
  // The header becomes sheet row 1 and the first given row becomes row 2, the number the messages
  // use.
  void write_inclusions(Json rows) {
    rows.insert(rows.begin(), kHeader);
    write({{"Inclusions_Mapping", rows}});
  }
  // The message of the ConfigurationError thrown by the inclusions loader,
  // after checking that it was also printed in bold red and logged.
  std::string inclusions_failure() {
    // Must exist before the load starts, or the critical line would not be captured.
    foundations::LogCapture capture;
    try {
      load_inclusions_mapping_config(probe_.console(), dir_.path().string());
    } catch (const ConfigurationError& error) {
      EXPECT_TRUE(probe_.printed(error.what(), Style::kBoldRed)) << probe_.output();
      EXPECT_THAT(capture.messages(), Contains("CRITICAL - " + std::string(error.what())));
      return error.what();
    }
    // Reached when the load succeeds. The failure is recorded without ending the test, and the
    // empty string lets the caller's comparison go on; an exception of another type is not caught
    // here.
    ADD_FAILURE() << "no ConfigurationError";
    return "";
  }

  foundations::TestDir dir_;
  ConsoleProbe probe_;
};

TEST_F(MappingConfigTest, FaultyRowsStopTheLoadWithTheirMessage) {
  struct Case {
    std::string_view name;
    std::string_view rows;  // the sheet below its header, as JSON
    std::string_view message;
  };
  // Row numbers are the index in the array plus 2: in the first case the empty element has index 1
  // and is reported as row 3. A path is JSON text inside a JSON string, which is why its quotation
  // marks are escaped. The last two cases show the order of checking: a skipped row's broken path
  // raises nothing, and the first fault hides later ones.
  const Case cases[] = {
      {"empty row between fields",
       R"([["A", "G", "Record", "record", "[\"a\"]"], [], ["B", "G", "Record", "record", "[\"b\"]"]])",
       "Error in config file, row 3: 'field_name' is mandatory."},
      {"field name typed as a number", R"([[7, "G", "Record", "record", "[\"a\"]"]])",
       "Error in config file, row 2: 'field_name' is mandatory."},
      {"empty path array", R"([["A", "G", "Record", "record", "[]"]])",
       "Error in config file, row 2: 'field_path' is mandatory when a field is specified."},
      {"no path at all", R"([["A", "G", "Record", "record"]])",
       "Error in config file, row 2: 'field_path' is mandatory when a field is specified."},
      {"unterminated path", R"([["A", "G", "Record", "record", "[\"a\""]])",
       "Error in config file, row 2, field 'field_path': Invalid JSON format."},
      {"path as a bare text", R"([["A", "G", "Record", "record", "\"age\""]])",
       "Error in config file, row 2, field 'field_path': Invalid JSON format."},
      {"path as a bare number",
       R"([["A", "G", "Record", "record", "[\"a\"]"], ["B", "G", "Record", "record", "3"]])",
       "Error in config file, row 3, field 'field_path': Invalid JSON format."},
      {"calculation arguments as an object",
       R"([["A", "G", "Calculated", "if_then_else", "{\"a\": 1}"]])",
       "Error in config file, row 2, field 'field_path': Invalid JSON format."},
      {"condition without quotation marks",
       R"([["A", "G", "Record", "record", "[\"a\"]", "Consent"]])",
       "Error in config file, row 2, field 'field_condition': Invalid JSON format."},
      {"true_if_any typed as the number 1",
       R"([["A", "G", "Record", "record", "[\"a\"]", null, 1]])",
       "Error in config file, row 2, field 'true_if_any': Invalid value, must be a JSON string."},
      {"not-specified rows are skipped unchecked",
       R"([[null, null, "Not Specified", null, "[oops"], ["B", "G", "Record", "record", "{"]])",
       "Error in config file, row 3, field 'field_path': Invalid JSON format."},
      {"the first faulty row wins", R"([["A", "G", "Record", "record", "[]"], [null]])",
       "Error in config file, row 2: 'field_path' is mandatory when a field is specified."},
  };
  for (const auto& c : cases) {
    // Names the case in any failure output, since all cases share the same assertion.
    SCOPED_TRACE(c.name);
    // Writes to the same file name each time, so each load must see this case's rows alone.
    write_inclusions(foundations::parse_json(c.rows));
    EXPECT_EQ(inclusions_failure(), c.message);
  }
}

TEST_F(MappingConfigTest, MissingWorkbookOrSheetIsAConfigurationError) {
  // Nothing has been written yet, so this file does not exist. The expected message holds the full
  // path, which ties the test to the way the loader joins the directory and file name.
  std::string path = dir_.file(std::string(foundations::DASHBOARD_CONFIG_FILE_NAME));
  EXPECT_EQ(inclusions_failure(), "Error: Configuration file not found at: " + path);
  // The organizations sheet is optional, but the workbook that would hold it is not.
  EXPECT_THROW(load_organizations_mapping_config(probe_.console(), dir_.path().string()),
               ConfigurationError);

  // An unrelated sheet gets the load past the file check and on to the search for the sheet.
  write({{"Other", rows(R"([["x"]])")}});
  EXPECT_EQ(inclusions_failure(),
            "Error: Sheet ''Inclusions_Mapping'' not found in the configuration file.");
}

TEST_F(MappingConfigTest, LoadsRowsWithComputedValuesAndReportsTheCount) {
  // The header has no field_group and ends with a column of its own, so the values below can only
  // be found by name. Of the three rows, the "Not Specified" one is skipped, which gives the count
  // of 2. The template cell holds a formula beside its value, and the value is what must be
  // loaded.
  write({{"Inclusions_Mapping", rows(R"json([
      ["field_name", "source_name", "source_id", "field_path", "true_if_any", "field_template",
       "Dashboard"],
      ["Age (years)", "Record", "record", "[\"age\"]", 0,
       {"formula": "=\"$value\"&\" ans\"", "value": "$value ans"}, 3],
      ["Skipped", "Not Specified"],
      ["Status", "Inclusion", "inclusion", "[\"status\"]", "\"incluse\"", null, 2.5]])json")}});
  InclusionsMappingConfig config =
      load_inclusions_mapping_config(probe_.console(), dir_.path().string());
  EXPECT_TRUE(
      probe_.printed("Loaded 2 fields from inclusions mapping configuration.", Style::kGreen));
  ASSERT_EQ(config.fields().size(), 2u);
  const FieldConfig& age = config.fields()[0];
  // The bracketed part of "Age (years)" is dropped, and the absent group column gives the default
  // group.
  EXPECT_EQ(age.field_name, "Age");
  EXPECT_EQ(age.field_group, "Extended_Fields");
  EXPECT_EQ(age.field_template, "$value ans");
  // The number 0 in true_if_any loads as no check at all, whereas the number 1 is rejected among
  // the faulty rows above.
  EXPECT_TRUE(age.true_if_any.is_null());
  // Compared as text, so that a whole number turning into 3.0 would be noticed.
  EXPECT_EQ(foundations::to_json_text(age.row["Dashboard"]), "3");
  // The cell holds a quoted JSON string, and the loaded value is the text inside the quotation
  // marks.
  EXPECT_EQ(config.fields()[1].true_if_any, "incluse");
  EXPECT_EQ(foundations::to_json_text(config.fields()[1].row["Dashboard"]), "2.5");
}

TEST_F(MappingConfigTest, OrganizationsRowsEndAtTheFirstEmptyRow) {
  // The second column has no name, so "ignored" must not appear in the result. The empty element
  // is sheet row 4; the row after it is filled but must be left out.
  write({{"Organizations_Mapping", rows(R"([
      ["field_name", null, "Table_1"],
      ["name", "ignored", 1],
      ["Center_Name", null, 2],
      [],
      ["after the gap", null, 3]])")}});
  // This local hides the rows() helper from here on, so the sheet has to be written before it.
  std::vector<Json> rows =
      load_organizations_mapping_config(probe_.console(), dir_.path().string());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].dump(), R"({"field_name":"name","Table_1":1})");
  EXPECT_EQ(rows[1].dump(), R"({"field_name":"Center_Name","Table_1":2})");
  EXPECT_TRUE(probe_.printed("Loaded 2 organizations from organizations mapping configuration.",
                             Style::kGreen));
}

TEST_F(MappingConfigTest, OrganizationsSheetIsOptional) {
  write({{"Inclusions_Mapping", rows(R"([["field_name"]])")}});
  foundations::LogCapture capture;
  // Without the sheet the loader returns early and prints nothing. Its info line is expected not
  // to show up in the capture.
  EXPECT_THAT(load_organizations_mapping_config(probe_.console(), dir_.path().string()), IsEmpty());
  EXPECT_THAT(probe_.screen(), IsEmpty());
  EXPECT_THAT(capture.messages(), IsEmpty());

  // A sheet with only a header also gives no rows, but this path runs on to the summary and prints
  // the yellow notice.
  write({{"Organizations_Mapping", rows(R"([["field_name"]])")}});
  EXPECT_THAT(load_organizations_mapping_config(probe_.console(), dir_.path().string()), IsEmpty());
  EXPECT_TRUE(probe_.printed("No organizations mapping found (this is optional).", Style::kYellow));
}

}  // namespace
}  // namespace kalvora::mapping
