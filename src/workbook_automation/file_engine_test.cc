#include "workbook_automation/file_engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "foundations/test_dir.h"
#include "workbook_automation/chart_sheet_template.h"
#include "workbook_automation/test_template.h"
#include "xlsx/package.h"
#include "xlsx/test_zip.h"
#include "xlsx/workbook.h"
#include "xlsx/workbook_editor.h"

namespace kalvora::workbook_automation {
namespace {

namespace fs = std::filesystem;
using foundations::TestDir;
using ::testing::HasSubstr;
using ::testing::Not;

const fs::path& fill_template() {
  static const fs::path path = testing::write_fill_template("engine_template.xlsx");
  return path;
}

// Runs `call` and returns the kind of the failure it throws ("" if none).
std::string failure_kind(const std::function<void()>& call, std::string* text = nullptr) {
  try {
    call();
  } catch (const AutomationFailure& failure) {
    if (text != nullptr) *text = failure.text();
    return failure.kind();
  }
  return "";
}

TEST(FileInstances, RunsOnlyOnceStartedAndKeepsItsSettings) {
  FileInstances instances;
  EXPECT_FALSE(instances.is_running());
  EXPECT_EQ(failure_kind([&] { instances.active(); }), FAILURE_KIND_AUTOMATION);
  Application& app = instances.start_invisible();
  EXPECT_TRUE(instances.is_running());
  EXPECT_EQ(&instances.active(), &app);
  EXPECT_FALSE(app.visible());
  app.set_visible(true);
  app.set_screen_updating(false);
  app.set_display_alerts(false);
  EXPECT_TRUE(app.visible());
  EXPECT_FALSE(app.screen_updating());
  EXPECT_FALSE(app.display_alerts());
  EXPECT_EQ(app.settle_pause(std::chrono::milliseconds(100)), std::chrono::milliseconds(0));
  // A later workbook finds the same engine running.
  EXPECT_EQ(&instances.start_invisible(), &app);
  EXPECT_EQ(failure_kind([&] { app.selection_address(); }),
            FAILURE_KIND_AUTOMATION);  // no workbook open
}

TEST(FileWorkbook, OpenFillResizeSaveAndReadBack) {
  TestDir dir;
  FileInstances instances;
  Application& app = instances.start_invisible();
  std::unique_ptr<Workbook> book = app.open_workbook(fill_template());
  EXPECT_EQ(&book->application(), &app);
  ASSERT_EQ(book->sheets_count(), 2);
  EXPECT_EQ(book->sheet(2)->name(), "Monthly Report");
  std::unique_ptr<Worksheet> sheet = book->sheet("Patients");
  ASSERT_EQ(sheet->list_objects_count(), 1);
  std::unique_ptr<ListObject> table = sheet->list_object(1);
  EXPECT_EQ(table->name(), "PatientTable");
  EXPECT_TRUE(table->show_headers());
  EXPECT_EQ(table->header_row_range()->address(), "$A$4:$C$4");

  table->resize("A4:C7");
  EXPECT_EQ(table->range()->address(), "$A$4:$C$7");
  sheet->range("A5:C5")->copy();
  sheet->range("A5:C7")->paste_all();
  ValueBlock block{3, 2, {1, "007", 2.5, nullptr, 3, "1-2"}};
  sheet->range("A5")->set_values(block);
  sheet->range("B3")->set_value("note");
  book->set_name_refers_to("Target", "=Patients!$B$10:$H$12");
  book->set_name_refers_to("Monthly", "='Monthly Report'!$A$5:$F$7");
  sheet->activate();
  sheet->range("$B$4:$C$5")->select();
  app.set_scroll_row(3);
  app.set_scroll_column(2);
  EXPECT_EQ(app.selection_address(), "$B$4:$C$5");
  EXPECT_EQ(app.scroll_row(), 3);
  EXPECT_EQ(app.scroll_column(), 2);

  fs::path out = dir.path() / "filled.xlsx";
  book->save_as(out);

  xlsx::Workbook saved = xlsx::Workbook::open(out);
  const xlsx::Sheet& s = *saved.sheet("Patients");
  EXPECT_EQ(s.tables().at(0).ref, "A4:C7");
  EXPECT_EQ(s.value(5, 1), 1);
  EXPECT_EQ(s.value(5, 2), "007");  // texts are never guessed into numbers
  EXPECT_EQ(s.value(6, 1), 2.5);
  EXPECT_TRUE(s.value(6, 2).is_null());
  EXPECT_EQ(s.value(7, 1), 3);
  EXPECT_EQ(s.value(7, 2), "1-2");
  EXPECT_EQ(s.cell(6, 3).formula, "=A6*2");
  EXPECT_EQ(s.cell(7, 3).formula, "=A7*2");
  // Saved with the values computed from what was written.
  EXPECT_EQ(s.value(5, 3), 2);
  EXPECT_EQ(s.value(6, 3), 5);
  EXPECT_EQ(s.value(7, 3), 6);
  EXPECT_EQ(s.value(3, 2), "note");
  for (const xlsx::DefinedName& name : saved.defined_names()) {
    if (name.name == "Target") {
      EXPECT_EQ(name.refers_to, "Patients!$B$10:$H$12");
    }
    if (name.name == "Monthly") {
      EXPECT_EQ(name.refers_to, "'Monthly Report'!$A$5:$F$7");
    }
  }

  // Reopened in the engine, the view state is there.
  std::unique_ptr<Workbook> again = app.open_workbook(out);
  EXPECT_EQ(again->active_sheet_name(), "Patients");
  EXPECT_EQ(app.selection_address(), "$B$4:$C$5");
  EXPECT_EQ(app.scroll_row(), 3);
  EXPECT_EQ(app.scroll_column(), 2);
  std::unique_ptr<Range> target = again->name_refers_to_range("Target");
  EXPECT_EQ(target->worksheet_name(), "Patients");
  EXPECT_EQ(target->address(), "$B$10:$H$12");
}

TEST(FileWorkbook, TemplateIsNeverWritten) {
  std::string before;
  {
    std::ifstream in(fill_template(), std::ios::binary);
    before.assign(std::istreambuf_iterator<char>(in), {});
  }
  FileInstances instances;
  std::unique_ptr<Workbook> book = instances.start_invisible().open_workbook(fill_template());
  book->sheet(1)->range("A5")->set_value(99);
  book->close_without_saving();
  std::ifstream in(fill_template(), std::ios::binary);
  std::string after(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(before, after);
}

TEST(FileWorkbook, NamedRangesResolveWithTheirSheet) {
  FileInstances instances;
  std::unique_ptr<Workbook> book = instances.start_invisible().open_workbook(fill_template());
  struct Case {
    std::string_view name, sheet, address;
    int row, column, rows, columns;
  };
  const Case cases[] = {
      {"Target", "Patients", "$B$10:$H$10", 10, 2, 1, 7},
      {"monthly", "Monthly Report", "$A$5:$F$5", 5, 1, 1, 6},  // names ignore case
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(book->name_exists(c.name));
    std::unique_ptr<Range> r = book->name_refers_to_range(c.name);
    EXPECT_EQ(r->worksheet_name(), c.sheet);
    EXPECT_EQ(r->address(), c.address);
    EXPECT_EQ(r->row(), c.row);
    EXPECT_EQ(r->column(), c.column);
    EXPECT_EQ(r->rows_count(), c.rows);
    EXPECT_EQ(r->columns_count(), c.columns);
  }
  EXPECT_FALSE(book->name_exists("Nowhere"));
}

TEST(FileWorkbook, CallsThatCannotBeCarriedOutFailWithTheirKind) {
  TestDir dir;
  FileInstances instances;
  Application& app = instances.start_invisible();
  std::unique_ptr<Workbook> book = app.open_workbook(fill_template());
  std::unique_ptr<Worksheet> patients = book->sheet("Patients");
  std::unique_ptr<Worksheet> monthly = book->sheet("Monthly Report");
  struct Case {
    std::string_view what;
    std::function<void()> call;
    std::string_view kind;
  };
  const Case cases[] = {
      {"sheet by missing name", [&] { book->sheet("Nope"); }, FAILURE_KIND_NOT_FOUND},
      {"sheet 0", [&] { book->sheet(0); }, FAILURE_KIND_NOT_FOUND},
      {"sheet 3", [&] { book->sheet(3); }, FAILURE_KIND_NOT_FOUND},
      {"table 2", [&] { patients->list_object(2); }, FAILURE_KIND_NOT_FOUND},
      {"range ZZZZ1", [&] { patients->range("ZZZZ1"); }, FAILURE_KIND_BAD_ADDRESS},
      {"range A0", [&] { patients->range("A0"); }, FAILURE_KIND_BAD_ADDRESS},
      // A blank between areas is Excel's intersection, not a list of areas.
      {"range of areas split by a blank", [&] { patients->range("A1 B2"); },
       FAILURE_KIND_BAD_ADDRESS},
      {"range ending in a comma", [&] { patients->range("A1,"); }, FAILURE_KIND_BAD_ADDRESS},
      {"range with an area off the grid", [&] { patients->range("A1,A0"); },
       FAILURE_KIND_BAD_ADDRESS},
      {"range empty", [&] { patients->range(""); }, FAILURE_KIND_BAD_ADDRESS},
      {"resize to no range", [&] { patients->list_object(1)->resize("A4:"); },
       FAILURE_KIND_BAD_ADDRESS},
      {"resize changing columns", [&] { patients->list_object(1)->resize("A4:D9"); },
       FAILURE_KIND_AUTOMATION},
      {"missing name's range", [&] { book->name_refers_to_range("Nope"); }, FAILURE_KIND_NOT_FOUND},
      {"name of a constant", [&] { book->name_refers_to_range("Constant"); },
       FAILURE_KIND_AUTOMATION},
      {"set missing name", [&] { book->set_name_refers_to("Nope", "=Patients!$A$1"); },
       FAILURE_KIND_NOT_FOUND},
      {"set name to missing sheet", [&] { book->set_name_refers_to("Target", "=Nope!$A$1"); },
       FAILURE_KIND_NOT_FOUND},
      {"set name to no range", [&] { book->set_name_refers_to("Target", "=Patients!A"); },
       FAILURE_KIND_BAD_ADDRESS},
      {"paste with nothing copied", [&] { patients->range("A6")->paste_all(); },
       FAILURE_KIND_AUTOMATION},
      {"select off the active sheet", [&] { monthly->range("A1")->select(); },
       FAILURE_KIND_AUTOMATION},
      {"relative save path", [&] { book->save_as("relative.xlsx"); }, FAILURE_KIND_FILE},
      {"save into a missing folder", [&] { book->save_as(dir.path() / "no" / "out.xlsx"); },
       FAILURE_KIND_FILE},
      {"scroll to row 0", [&] { app.set_scroll_row(0); }, FAILURE_KIND_AUTOMATION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(failure_kind(c.call), c.kind);
  }
  EXPECT_FALSE(fs::exists("relative.xlsx"));
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(FileWorkbook, ClosedWorkbookFailsEveryCall) {
  FileInstances instances;
  Application& app = instances.start_invisible();
  std::unique_ptr<Workbook> book = app.open_workbook(fill_template());
  std::unique_ptr<Worksheet> sheet = book->sheet(1);
  std::unique_ptr<ListObject> table = sheet->list_object(1);
  std::unique_ptr<Range> range = sheet->range("A5");
  book->close_without_saving();
  const std::function<void()> calls[] = {
      [&] { book->sheets_count(); },
      [&] { book->sheet(1); },
      [&] { book->active_sheet_name(); },
      [&] { book->name_exists("Target"); },
      [&] { book->save_as("/tmp/x.xlsx"); },
      [&] { book->close_without_saving(); },
      [&] { sheet->name(); },
      [&] { sheet->activate(); },
      [&] { sheet->list_objects_count(); },
      [&] { table->range(); },
      [&] { table->resize("A4:C9"); },
      [&] { range->row(); },
      [&] { range->set_value(1); },
      [&] { range->copy(); },
      [&] { app.selection_address(); },
      [&] { app.scroll_row(); },
  };
  int i = 0;
  for (const auto& call : calls) {
    SCOPED_TRACE(i++);
    EXPECT_NE(failure_kind(call), "");
  }
}

TEST(FileWorkbook, OneValueGoesToEveryCellOfTheRange) {
  TestDir dir;
  FileInstances instances;
  std::unique_ptr<Workbook> book = instances.start_invisible().open_workbook(fill_template());
  book->sheet("Monthly Report")->range("E1:F2")->set_value(5);
  book->save_as(dir.path() / "out.xlsx");
  xlsx::Workbook saved = xlsx::Workbook::open(dir.path() / "out.xlsx");
  const xlsx::Sheet& s = *saved.sheet("Monthly Report");
  for (int row : {1, 2}) {
    for (int column : {5, 6}) EXPECT_EQ(s.value(row, column), 5);
  }
  EXPECT_TRUE(s.value(3, 5).is_null());
}

TEST(FileWorkbook, PasteTakesTheLastCopyOfTheSameSheetOnly) {
  FileInstances instances;
  std::unique_ptr<Workbook> book = instances.start_invisible().open_workbook(fill_template());
  book->sheet("Monthly Report")->range("B2:C2")->copy();
  EXPECT_EQ(failure_kind([&] { book->sheet("Patients")->range("A5:B9")->paste_all(); }),
            FAILURE_KIND_AUTOMATION);
  // A closed workbook's copy is gone with it.
  std::unique_ptr<Workbook> other = instances.active().open_workbook(fill_template());
  other->sheet(1)->range("A5:C5")->copy();
  other->close_without_saving();
  EXPECT_EQ(failure_kind([&] { book->sheet(1)->range("A5:C9")->paste_all(); }),
            FAILURE_KIND_AUTOMATION);
  book->sheet(1)->range("A5:C5")->copy();
  EXPECT_EQ(failure_kind([&] { book->sheet(1)->range("A5:C9")->paste_all(); }), "");
}

TEST(FileWorkbook, ActiveWorkbookIsTheLastOpenedStillOpen) {
  TestDir dir;
  FileInstances instances;
  Application& app = instances.start_invisible();
  std::unique_ptr<Workbook> first = app.open_workbook(fill_template());
  first->sheet(1)->range("B5")->select();
  std::unique_ptr<Workbook> second = app.open_workbook(fill_template());
  second->sheet(1)->range("C3")->select();
  EXPECT_EQ(app.selection_address(), "$C$3");
  second->close_without_saving();
  EXPECT_EQ(app.selection_address(), "$B$5");
}

TEST(FileWorkbook, SelectingARangeKeepsAnActiveCellInsideIt) {
  TestDir dir;
  FileInstances instances;
  Application& app = instances.start_invisible();
  std::unique_ptr<Workbook> book = app.open_workbook(fill_template());
  struct Step {
    std::string_view select, expected_active;
  };
  // Each step starts from the active cell the one before left.
  const Step steps[] = {
      {"C3", "C3"}, {"$B$2:$D$4", "C3"}, {"B2:D4", "C3"}, {"E5:F6", "E5"}, {"A1", "A1"},
  };
  std::unique_ptr<Worksheet> sheet = book->sheet(book->active_sheet_name());
  for (const Step& step : steps) {
    SCOPED_TRACE(step.select);
    sheet->range(step.select)->select();
    fs::path out = dir.path() / "active.xlsx";
    book->save_as(out);
    xlsx::WorkbookEditor saved = xlsx::WorkbookEditor::open(out);
    EXPECT_EQ(saved.sheet_view(saved.active_sheet()).active_cell, step.expected_active);
  }
}

TEST(FileWorkbook, WorkbookTabsScrollWithinTheSheets) {
  TestDir dir;
  FileInstances instances;
  Application& app = instances.start_invisible();
  std::unique_ptr<Workbook> book = app.open_workbook(fill_template());
  struct Step {
    int count;
    int first_tab;
  };
  const Step steps[] = {{1, 1}, {100, 1}, {-100, 0}, {-1, 0}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.count);
    app.scroll_workbook_tabs(step.count);
    fs::path out = dir.path() / "tabs.xlsx";
    book->save_as(out);
    EXPECT_EQ(xlsx::WorkbookEditor::open(out).first_visible_tab(), step.first_tab);
  }
}

TEST(FileRange, SeveralAreasAreOneRangeAsInExcel) {
  TestDir dir;
  FileInstances instances;
  Application& app = instances.start_invisible();
  std::unique_ptr<Workbook> book = app.open_workbook(fill_template());
  std::unique_ptr<Worksheet> sheet = book->sheet("Monthly Report");
  sheet->activate();
  std::unique_ptr<Range> range = sheet->range("$E$1:$F$2,$H$4");
  EXPECT_EQ(range->address(), "$E$1:$F$2,$H$4");
  // Row, column and counts are the first area's.
  EXPECT_EQ(range->row(), 1);
  EXPECT_EQ(range->column(), 5);
  EXPECT_EQ(range->rows_count(), 2);
  EXPECT_EQ(range->columns_count(), 2);
  range->set_value(5);
  EXPECT_EQ(failure_kind([&] { range->copy(); }), FAILURE_KIND_AUTOMATION);
  EXPECT_EQ(failure_kind([&] { range->paste_all(); }), FAILURE_KIND_AUTOMATION);

  // What the selection reads back is taken again as it is.
  struct Step {
    std::string select, active_cell, address;
  };
  const Step steps[] = {
      {"$E$1:$F$2,$H$4", "E1", "$E$1:$F$2,$H$4"},
      // An active cell inside the new selection stays; outside, the first cell.
      {"H4", "H4", "$H$4"},
      {"A1:B2,H4", "H4", "$A$1:$B$2,$H$4"},
      {"C3:D4", "C3", "$C$3:$D$4"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.select);
    sheet->range(step.select)->select();
    EXPECT_EQ(app.selection_address(), step.address);
    sheet->range(app.selection_address())->select();
    fs::path out = dir.path() / "areas.xlsx";
    book->save_as(out);
    xlsx::WorkbookEditor saved = xlsx::WorkbookEditor::open(out);
    EXPECT_EQ(saved.sheet_view(1).active_cell, step.active_cell);
  }
  book->save_as(dir.path() / "values.xlsx");
  xlsx::Workbook saved = xlsx::Workbook::open(dir.path() / "values.xlsx");
  const xlsx::Sheet& s = *saved.sheet("Monthly Report");
  for (auto [row, column] : {std::pair{1, 5}, {2, 6}, {4, 8}}) EXPECT_EQ(s.value(row, column), 5);
  EXPECT_TRUE(s.value(3, 5).is_null());
}

TEST(FileWorkbook, ChartSheetsAreSheetsInTabOrderWithoutCells) {
  TestDir dir;
  const fs::path path = testing::write_chart_sheet_template(dir.path() / "chart_sheet.xlsx");
  FileInstances instances;
  Application& app = instances.start_invisible();
  std::unique_ptr<Workbook> book = app.open_workbook(path);
  ASSERT_EQ(book->sheets_count(), 3);
  EXPECT_EQ(book->active_sheet_name(), "Chart1");
  std::unique_ptr<Worksheet> chart = book->sheet(1);
  std::unique_ptr<Worksheet> data = book->sheet(2);
  EXPECT_EQ(chart->name(), "Chart1");
  EXPECT_FALSE(chart->has_cells());
  EXPECT_EQ(data->name(), "Data");
  EXPECT_TRUE(data->has_cells());
  EXPECT_EQ(book->sheet("chart1")->name(), "Chart1");

  // On the active chart sheet every call about cells fails, cleanly.
  struct Case {
    std::string_view what;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"tables counted", [&] { chart->list_objects_count(); }},
      {"a table", [&] { chart->list_object(1); }},
      {"a range", [&] { chart->range("A1"); }},
      {"the selection", [&] { app.selection_address(); }},
      {"the scroll row", [&] { app.scroll_row(); }},
      {"scrolled", [&] { app.set_scroll_column(2); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text;
    EXPECT_NE(failure_kind(c.call, &text), "");
  }
  std::string text;
  EXPECT_EQ(failure_kind([&] { chart->range("A1"); }, &text), FAILURE_KIND_AUTOMATION);
  EXPECT_THAT(text, HasSubstr("'Chart1' is a chart sheet"));

  data->activate();
  EXPECT_EQ(app.selection_address(), "$A$1:$B$2,$D$4");
  EXPECT_EQ(app.scroll_row(), 5);
  EXPECT_EQ(data->list_objects_count(), 1);
  EXPECT_EQ(data->list_object(1)->name(), "DataTable");
  data->range("B5")->select();
  book->sheet(3)->activate();
  app.scroll_workbook_tabs(1);
  chart->activate();
  app.scroll_workbook_tabs(-100);
  fs::path out = dir.path() / "out.xlsx";
  book->save_as(out);

  xlsx::WorkbookEditor saved = xlsx::WorkbookEditor::open(out);
  EXPECT_EQ(saved.active_tab(), 0);
  EXPECT_EQ(saved.tab_strip_start(), 0);
  xlsx::Package package = xlsx::Package::read(
      [&] {
        std::ifstream in(out, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
      }(),
      "out.xlsx");
  EXPECT_THAT(package.part("/xl/workbook.xml"), HasSubstr("activeTab=\"0\""));
  EXPECT_THAT(package.part("/xl/workbook.xml"), Not(HasSubstr("firstSheet=\"1\"")));
  EXPECT_THAT(package.part("/xl/chartsheets/sheet1.xml"), HasSubstr("tabSelected=\"1\""));
  EXPECT_THAT(package.part("/xl/worksheets/sheet2.xml"), Not(HasSubstr("tabSelected")));
}

// A template whose chart names its series after B1 (a percentage) and
// labels its categories with A2:A3 (dates, A3 a formula one day after A2),
// in the given date system; the caches hold the producer's old points.
std::string chart_over_dates_template(bool date1904) {
  const std::string ns =
      R"(xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
      R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  const std::string data =
      R"(<row r="1"><c r="B1" s="2"><v>0.5</v></c></row>)"
      R"(<row r="2"><c r="A2" s="1"><v>1</v></c><c r="B2"><v>3</v></c></row>)"
      R"(<row r="3"><c r="A3" s="1"><f>A2+1</f><v>2</v></c><c r="B3"><v>4</v></c></row>)";
  xlsx::fixtures::Entries e = xlsx::fixtures::workbook_parts(data);
  std::string& types = e[0].second;
  types.insert(types.rfind("</Types>"),
               R"(<Override PartName="/xl/styles.xml" ContentType="application/)"
               R"(vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>)"
               R"(<Override PartName="/xl/charts/chart1.xml" ContentType="application/)"
               R"(vnd.openxmlformats-officedocument.drawingml.chart+xml"/>)");
  xlsx::fixtures::set_part(
      e, "xl/workbook.xml",
      "<workbook " + ns + ">" + (date1904 ? R"(<workbookPr date1904="1"/>)" : "") +
          R"(<sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>)");
  xlsx::fixtures::set_part(
      e, "xl/_rels/workbook.xml.rels",
      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type=")" +
          rel + R"(worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type=")" +
          rel + R"(styles" Target="styles.xml"/></Relationships>)");
  xlsx::fixtures::set_part(
      e, "xl/styles.xml",
      "<styleSheet " + ns +
          R"(><numFmts count="1"><numFmt numFmtId="164" formatCode="dd/mm/yyyy"/></numFmts>)"
          R"(<cellXfs count="3"><xf numFmtId="0"/><xf numFmtId="164"/><xf numFmtId="9"/>)"
          R"(</cellXfs></styleSheet>)");
  xlsx::fixtures::set_part(
      e, "xl/charts/chart1.xml",
      R"(<c:chartSpace xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart">)"
      R"(<c:chart><c:plotArea><c:lineChart><c:ser><c:idx val="0"/><c:order val="0"/>)"
      R"(<c:tx><c:strRef><c:f>Sheet1!$B$1</c:f><c:strCache><c:ptCount val="1"/>)"
      R"(<c:pt idx="0"><c:v>50%</c:v></c:pt></c:strCache></c:strRef></c:tx>)"
      R"(<c:cat><c:strRef><c:f>Sheet1!$A$2:$A$3</c:f><c:strCache><c:ptCount val="2"/>)"
      R"(<c:pt idx="0"><c:v>01/01/1900</c:v></c:pt><c:pt idx="1"><c:v>02/01/1900</c:v></c:pt>)"
      R"(</c:strCache></c:strRef></c:cat>)"
      R"(<c:val><c:numRef><c:f>Sheet1!$B$2:$B$3</c:f></c:numRef></c:val></c:ser>)"
      R"(</c:lineChart></c:plotArea></c:chart></c:chartSpace>)");
  return xlsx::fixtures::make_zip(e);
}

TEST(FileWorkbook, ChartTextCachesShowNumbersAsTheirCellsFormatsDo) {
  // 15/03/2024 in each date system; A3's formula gives the next day.
  struct Case {
    std::string what;
    bool date1904;
    double serial;
  };
  const Case cases[] = {{"1900 date system", false, 45366}, {"1904 date system", true, 43904}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestDir dir;
    const fs::path path = dir.path() / "chart.xlsx";
    {
      std::ofstream out(path, std::ios::binary);
      out << chart_over_dates_template(c.date1904);
    }
    FileInstances instances;
    std::unique_ptr<Workbook> book = instances.start_invisible().open_workbook(path);
    std::unique_ptr<Worksheet> sheet = book->sheet("Sheet1");
    sheet->range("A2")->set_value(c.serial);
    sheet->range("B1")->set_value(0.25);
    const fs::path out = dir.path() / "out.xlsx";
    book->save_as(out);

    xlsx::Package package = xlsx::Package::read(
        [&] {
          std::ifstream in(out, std::ios::binary);
          return std::string(std::istreambuf_iterator<char>(in), {});
        }(),
        "out.xlsx");
    const std::string& chart = package.part("/xl/charts/chart1.xml");
    EXPECT_THAT(chart, HasSubstr("<c:f>Sheet1!$B$1</c:f><c:strCache><c:ptCount val=\"1\"/>"
                                 "<c:pt idx=\"0\"><c:v>25%</c:v></c:pt></c:strCache>"));
    EXPECT_THAT(chart, HasSubstr("<c:f>Sheet1!$A$2:$A$3</c:f><c:strCache><c:ptCount val=\"2\"/>"
                                 "<c:pt idx=\"0\"><c:v>15/03/2024</c:v></c:pt>"
                                 "<c:pt idx=\"1\"><c:v>16/03/2024</c:v></c:pt></c:strCache>"));
  }
}

TEST(FileApplication, OpeningWhatIsNotAWorkbookFailsNamingTheFile) {
  TestDir dir;
  std::string good;
  {
    std::ifstream in(fill_template(), std::ios::binary);
    good.assign(std::istreambuf_iterator<char>(in), {});
  }
  struct Case {
    std::string name, content;
  };
  const Case cases[] = {
      {"text.xlsx", "id,name\n1,x\n"},
      {"empty.xlsx", ""},
      {"truncated.xlsx", good.substr(0, good.size() / 2)},
  };
  FileInstances instances;
  Application& app = instances.start_invisible();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path path = dir.path() / c.name;
    std::ofstream(path, std::ios::binary) << c.content;
    std::string text;
    EXPECT_EQ(failure_kind([&] { app.open_workbook(path); }, &text), FAILURE_KIND_FILE);
    EXPECT_THAT(text, HasSubstr(c.name));
  }
  std::string text;
  EXPECT_EQ(failure_kind([&] { app.open_workbook(dir.path() / "missing.xlsx"); }, &text),
            FAILURE_KIND_FILE);
  EXPECT_THAT(text, HasSubstr("missing.xlsx"));
  EXPECT_EQ(failure_kind([&] { app.selection_address(); }),
            FAILURE_KIND_AUTOMATION);  // nothing opened
}

}  // namespace
}  // namespace kalvora::workbook_automation
