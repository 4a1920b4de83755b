// Both target lookups on templates written with libxlsxwriter: the template
// file read as it is, and the same file opened in the file engine (with the
// fault wrapper for the failure rows).

#include "excel_export/workbook_geometry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "foundations/constants.h"
#include "foundations/log_capture.h"
#include "workbook_automation/fault_injection.h"
#include "workbook_automation/file_engine.h"

#ifdef KALVORA_HAVE_XLSXWRITER
#include <xlsxwriter.h>
#endif

namespace kalvora::excel_export {
namespace {

namespace fs = std::filesystem;
namespace wa = workbook_automation;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(CellRef, CoordinateUsesBijectiveColumnLetters) {
  struct Case {
    int row, column;
    std::string_view expected;
  };
  const Case cases[] = {{1, 1, "A1"},     {10, 2, "B10"},
                        {5, 26, "Z5"},    {5, 27, "AA5"},
                        {5, 28, "AB5"},   {5, 52, "AZ5"},
                        {5, 53, "BA5"},   {7, 702, "ZZ7"},
                        {7, 703, "AAA7"}, {1048576, 16384, "XFD1048576"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ((CellRef{c.row, c.column}.coordinate()), c.expected);
  }
}

#ifdef KALVORA_HAVE_XLSXWRITER

std::string unique_prefix() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (info == nullptr) return "";
  return std::string(info->test_suite_name()) + "." + info->name() + ".";
}

// One template with every kind of target the lookups meet.
//   Patients:       PatientTable A4:F5 (header), NoHeader A10:F10 (no header
//                   row), WithTotals A14:F16 (header and totals row)
//   Monthly Report: MonthlyTable B2:C3, Other H2:I3
//   It's:           one cell named Quoted
// Names: Target -> Patients!$B$10:$H$10, Single -> Patients!$C$3,
//   Monthly -> 'Monthly Report'!$A$5:$F$5, Quoted -> 'It''s'!$D$4,
//   Orphan -> Missing!$A$1, Constant -> 42, Shadow -> Patients!$A$20
//   (Shadow is also a table on Monthly Report, H2:I3 named Shadow).
fs::path write_template(const std::string& file_name) {
  // CTest runs each test case in its own process, several at once: the
  // file carries the running test's name so that none writes another's.
  fs::path path = fs::path(::testing::TempDir()) / (unique_prefix() + file_name);
  lxw_workbook* wb = workbook_new(path.string().c_str());
  lxw_worksheet* patients = workbook_add_worksheet(wb, "Patients");
  lxw_worksheet* monthly = workbook_add_worksheet(wb, "Monthly Report");
  lxw_worksheet* quoted = workbook_add_worksheet(wb, "It's");
  worksheet_write_string(quoted, 3, 3, "x", nullptr);

  lxw_table_options header = {};
  header.name = const_cast<char*>("PatientTable");
  worksheet_add_table(patients, 3, 0, 4, 5, &header);
  lxw_table_options no_header = {};
  no_header.name = const_cast<char*>("NoHeader");
  no_header.no_header_row = LXW_TRUE;
  worksheet_add_table(patients, 9, 0, 9, 5, &no_header);
  lxw_table_options totals = {};
  totals.name = const_cast<char*>("WithTotals");
  totals.total_row = LXW_TRUE;
  worksheet_add_table(patients, 13, 0, 15, 5, &totals);

  lxw_table_options monthly_table = {};
  monthly_table.name = const_cast<char*>("MonthlyTable");
  worksheet_add_table(monthly, 1, 1, 2, 2, &monthly_table);
  lxw_table_options shadow = {};
  shadow.name = const_cast<char*>("Shadow");
  worksheet_add_table(monthly, 1, 7, 2, 8, &shadow);

  workbook_define_name(wb, "Target", "=Patients!$B$10:$H$10");
  workbook_define_name(wb, "Single", "=Patients!$C$3");
  workbook_define_name(wb, "Monthly", "='Monthly Report'!$A$5:$F$5");
  workbook_define_name(wb, "Quoted", "='It''s'!$D$4");
  workbook_define_name(wb, "Orphan", "=Missing!$A$1");
  workbook_define_name(wb, "Constant", "=42");
  workbook_define_name(wb, "Shadow", "=Patients!$A$20:$B$22");
  workbook_define_name(wb, "Patients!LocalOnly", "=Patients!$A$1");
  EXPECT_EQ(workbook_close(wb), LXW_NO_ERROR);
  return path;
}

const fs::path& template_path() {
  static const fs::path path = write_template("geometry_template.xlsx");
  return path;
}

TEST(GetNamedRangeDimensions, ResolvesTablesAndDefinedNames) {
  xlsx::Workbook book = xlsx::Workbook::open(template_path());
  struct Case {
    std::string_view name;
    TemplateDimensions expected;
  };
  const Case cases[] = {
      {"PatientTable", {"Patients", {5, 1}, 1, 6}},
      {"NoHeader", {"Patients", {10, 1}, 1, 6}},
      {"WithTotals", {"Patients", {15, 1}, 2, 6}},  // the totals row counts as a data row
      {"MonthlyTable", {"Monthly Report", {3, 2}, 1, 2}},
      {"Target", {"Patients", {10, 2}, 1, 7}},
      {"Single", {"Patients", {3, 3}, 1, 1}},
      {"Monthly", {"Monthly Report", {5, 1}, 1, 6}},
      {"Quoted", {"It's", {4, 4}, 1, 1}},
      // A defined name comes before a table of the same name.
      {"Shadow", {"Patients", {20, 1}, 3, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<TemplateDimensions> found = _get_named_range_dimensions(book, c.name);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, c.expected);
  }
}

TEST(GetNamedRangeDimensions, AbsentForNamesFoundNowhereAndLogsNothing) {
  xlsx::Workbook book = xlsx::Workbook::open(template_path());
  foundations::LogCapture log;
  // Orphan and Constant are defined names that point at no sheet; the names
  // of tables and sheet-scoped names are compared exactly.
  for (std::string_view name : {"Nowhere", "Orphan", "Constant", "patienttable", "LocalOnly", ""}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(_get_named_range_dimensions(book, name).has_value());
  }
  EXPECT_THAT(log.messages(), IsEmpty());
}

// --- The open-workbook lookup, on the file engine ---------------------------

class OpenWorkbookLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    wa::Application& app = faulty_.start_invisible();
    workbook_ = app.open_workbook(template_path());
    plan_.clear_calls();
  }
  std::optional<TargetGeometry> lookup(std::string_view name) {
    return _get_table_dimensions_excel(*workbook_, name);
  }

  wa::FileInstances engine_;
  wa::FaultPlan plan_;
  wa::FaultyInstances faulty_{engine_, plan_};
  std::unique_ptr<wa::Workbook> workbook_;
  foundations::LogCapture log_;
};

TEST_F(OpenWorkbookLookup, FindsTablesThenDefinedNames) {
  const std::string table(foundations::TARGET_TYPE_TABLE);
  const std::string named(foundations::TARGET_TYPE_NAMED_RANGE);
  struct Case {
    std::string_view name;
    TargetGeometry expected;
  };
  const Case cases[] = {
      {"PatientTable", {"Patients", {5, 1}, 1, 6, 1, table}},
      {"NoHeader", {"Patients", {10, 1}, 1, 6, 0, table}},
      {"WithTotals", {"Patients", {15, 1}, 2, 6, 1, table}},
      {"MonthlyTable", {"Monthly Report", {3, 2}, 1, 2, 1, table}},
      {"Target", {"Patients", {10, 2}, 1, 7, 0, named}},
      {"Single", {"Patients", {3, 3}, 1, 1, 0, named}},
      {"Monthly", {"Monthly Report", {5, 1}, 1, 6, 0, named}},
      {"Quoted", {"It's", {4, 4}, 1, 1, 0, named}},
      // Here the table comes before the defined name of the same name.
      {"Shadow", {"Monthly Report", {3, 8}, 1, 2, 1, table}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<TargetGeometry> found = lookup(c.name);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, c.expected);
  }
  EXPECT_THAT(log_.messages(), IsEmpty());  // information lines are dropped
}

TEST_F(OpenWorkbookLookup, NameFoundNowhereWarnsAndGivesAbsent) {
  // Table names are compared exactly; a defined name that points at no range
  // is not a target.
  for (std::string_view name : {"Nowhere", "patienttable"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(lookup(name).has_value());
  }
  EXPECT_THAT(log_.messages(),
              ElementsAre("WARNING - Named range or table 'Nowhere' not found in workbook",
                          "WARNING - Named range or table 'patienttable' not found in workbook"));
}

TEST_F(OpenWorkbookLookup, UnreadableTableIsSkippedWithAWarning) {
  // The first table's name cannot be read: the search goes on with the next.
  plan_.fail(wa::CALL_TABLE_NAME, "AutomationError", "Call was rejected by callee", "PatientTable",
             1, wa::FAULT_ALWAYS);
  std::optional<TargetGeometry> found = lookup("NoHeader");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->start_cell, (CellRef{10, 1}));
  EXPECT_THAT(log_.messages(),
              ElementsAre("WARNING - Error accessing table 1 in 'Patients': AutomationError"));
}

TEST_F(OpenWorkbookLookup, FailureInsideTheMatchingTableSkipsIt) {
  plan_.fail(wa::CALL_TABLE_RANGE, "RangeError", "no range", "PatientTable");
  EXPECT_FALSE(lookup("PatientTable").has_value());
  EXPECT_THAT(log_.messages(),
              ElementsAre("WARNING - Error accessing table 1 in 'Patients': RangeError",
                          "WARNING - Named range or table 'PatientTable' not found in workbook"));
}

TEST_F(OpenWorkbookLookup, SheetWhoseTablesCannotBeCountedIsSkippedSilently) {
  plan_.fail_always(wa::CALL_LIST_OBJECTS_COUNT, "AutomationError", "busy", "Patients");
  EXPECT_TRUE(lookup("MonthlyTable").has_value());
  EXPECT_FALSE(lookup("PatientTable").has_value());
  EXPECT_THAT(log_.messages(),
              ElementsAre("WARNING - Named range or table 'PatientTable' not found in workbook"));
}

TEST_F(OpenWorkbookLookup, HeaderRowsFallBackWhenShowHeadersCannotBeRead) {
  struct Case {
    std::string_view table;
    bool header_range_fails;
    int header_rows;
  };
  const Case cases[] = {
      {"PatientTable", false, 1},  // it has a header row range
      {"NoHeader", false, 0},      // it has none
      {"NoHeader", true, 1},       // nothing readable: one header row assumed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + (c.header_range_fails ? " header range fails" : ""));
    wa::FaultPlan plan;
    plan.fail_always(wa::CALL_SHOW_HEADERS, "AutomationError", "no");
    if (c.header_range_fails) plan.fail_always(wa::CALL_HEADER_ROW_RANGE, "AutomationError", "no");
    wa::FileInstances engine;
    wa::FaultyInstances faulty(engine, plan);
    std::unique_ptr<wa::Workbook> book = faulty.start_invisible().open_workbook(template_path());
    std::optional<TargetGeometry> found = _get_table_dimensions_excel(*book, c.table);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->header_row_count, c.header_rows);
    int first_row = c.table == "PatientTable" ? 4 : 10;
    EXPECT_EQ(found->start_cell.row, first_row + c.header_rows);
    EXPECT_EQ(found->height, (c.table == "PatientTable" ? 2 : 1) - c.header_rows);
  }
}

TEST_F(OpenWorkbookLookup, UnreadableNamedRangeWarnsWithKindAndText) {
  plan_.fail(wa::CALL_REFERS_TO_RANGE, "NotFound", "the name points nowhere");
  EXPECT_FALSE(lookup("Target").has_value());
  EXPECT_THAT(
      log_.messages(),
      ElementsAre(
          "WARNING - Error accessing named range 'Target': NotFound: the name points nowhere",
          "WARNING - Named range or table 'Target' not found in workbook"));
}

TEST_F(OpenWorkbookLookup, NameThatRefersToNoRangeWarnsAsUnreadable) {
  EXPECT_FALSE(lookup("Constant").has_value());
  std::vector<std::string> lines = log_.messages();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], ::testing::StartsWith(
                            "WARNING - Error accessing named range 'Constant': AutomationError: "));
  EXPECT_EQ(lines[1], "WARNING - Named range or table 'Constant' not found in workbook");
}

TEST_F(OpenWorkbookLookup, ReadsTheMatchingTableOnlyAfterItsName) {
  ASSERT_TRUE(lookup("NoHeader").has_value());
  // Tables before the match are only asked their name.
  EXPECT_THAT(plan_.calls_of(wa::CALL_TABLE_NAME),
              ElementsAre("TableName PatientTable", "TableName NoHeader"));
  EXPECT_THAT(plan_.calls_of(wa::CALL_TABLE_RANGE), ElementsAre("TableRange NoHeader"));
  EXPECT_THAT(plan_.calls(), Contains("ShowHeaders NoHeader"));
}

#endif  // KALVORA_HAVE_XLSXWRITER

}  // namespace
}  // namespace kalvora::excel_export
