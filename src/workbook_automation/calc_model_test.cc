#include "workbook_automation/calc_model.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include <stdexcept>

#include "calc/function.h"
#include "xlsx/package.h"
#include "xlsx/test_zip.h"
#include "xlsx/workbook.h"

namespace kalvora::workbook_automation {
namespace {

using foundations::Json;
using xlsx::fixtures::Entries;

const std::string kNs =
    R"(xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";
const std::string kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// One sheet: table T (A1:B4, a hidden data row 3, a totals row), formulas
// over it, a shared group, an array formula, names of both scopes, a
// volatile function and its dependent, in the given date system.
std::string workbook(bool date1904) {
  const std::string data =
      R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c>)"
      R"(<c r="D1"><f>SUM(T[score])</f><v>999</v></c>)"
      R"(<c r="E1"><f t="array" ref="E1:E2">B2:B3*2</f></c>)"
      R"(<c r="G1"><f>YEAR(1)</f></c><c r="H1"><f>Local&amp;Rate</f></c></row>)"
      R"(<row r="2"><c r="A2"><v>1</v></c><c r="B2"><v>10</v></c><c r="D2"><f>B4</f></c>)"
      R"(<c r="E2"><v>7</v></c><c r="G2"><f>NOW()</f><v>5</v></c></row>)"
      R"(<row r="3" hidden="1"><c r="A3"><v>2</v></c><c r="B3"><v>20</v></c>)"
      R"(<c r="D3"><f t="shared" ref="D3:D4" si="0">A2*Rate</f></c><c r="G3"><f>G2+1</f></c></row>)"
      R"(<row r="4"><c r="A4" t="s"><v>2</v></c><c r="B4"><f>SUBTOTAL(109,T[score])</f></c>)"
      R"(<c r="D4"><f t="shared" si="0"/></c></row>)";
  Entries e = xlsx::fixtures::workbook_parts(data, "<si><t>id</t></si><si><t>score</t></si>"
                                                   "<si><t>Total</t></si>");
  xlsx::fixtures::set_part(
      e, "xl/worksheets/sheet1.xml",
      "<worksheet " + kNs + "><sheetData>" + data +
          R"(</sheetData><tableParts count="1"><tablePart r:id="rId1"/></tableParts></worksheet>)");
  xlsx::fixtures::set_part(
      e, "xl/worksheets/_rels/sheet1.xml.rels",
      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type=")" +
          kRel + R"(table" Target="../tables/table1.xml"/></Relationships>)");
  xlsx::fixtures::set_part(
      e, "xl/tables/table1.xml",
      "<table " + kNs +
          R"( id="1" name="T" displayName="T" ref="A1:B4" totalsRowCount="1">)"
          R"(<autoFilter ref="A1:B3"/><tableColumns count="2"><tableColumn id="1" name="id")"
          R"( totalsRowLabel="Total"/><tableColumn id="2" name="score" totalsRowFunction="sum"/>)"
          R"(</tableColumns></table>)");
  std::string& types = e[0].second;
  types.insert(types.rfind("</Types>"),
               R"(<Override PartName="/xl/tables/table1.xml" ContentType="application/)"
               R"(vnd.openxmlformats-officedocument.spreadsheetml.table+xml"/>)"
               R"(<Override PartName="/xl/sharedStrings.xml" ContentType="application/)"
               R"(vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>)");
  xlsx::fixtures::set_part(
      e, "xl/workbook.xml",
      "<workbook " + kNs + ">" + (date1904 ? R"(<workbookPr date1904="1"/>)" : "") +
          R"(<sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets><definedNames>)"
          R"(<definedName name="Rate">0.5</definedName>)"
          R"(<definedName name="Local" localSheetId="0">"L"</definedName>)"
          R"(</definedNames></workbook>)");
  return xlsx::fixtures::make_zip(e);
}

TEST(ComputeFormulaResults, EveryFormulaTheLayerComputesIsSavedWithItsValue) {
  for (bool date1904 : {false, true}) {
    SCOPED_TRACE(date1904 ? "1904 date system" : "1900 date system");
    xlsx::WorkbookEditor editor = xlsx::WorkbookEditor::open_bytes(workbook(date1904), "t.xlsx");
    const ComputedFormulas counted = compute_formula_results(editor);
    EXPECT_EQ(counted.computed, 8);
    EXPECT_EQ(counted.left, 2);
    const std::string saved = editor.save();
    xlsx::Workbook back = xlsx::Workbook::open_bytes(saved, "saved.xlsx");
    const std::map<std::string, Json> expected = {
        {"D1", 30},     // a table's column: its data rows, the stale 999 replaced
        {"B4", 10},     // a totals row's SUBTOTAL skips the hidden row
        {"D2", 10},     // reads the totals row, computed first
        {"D3", 0.5},    // a shared group, with a workbook-level constant name
        {"D4", 1},      //   its second cell, references moved
        {"E1", 20},     // an array formula's anchor
        {"E2", 40},     //   and the other cell of its range
        {"G1", date1904 ? 1904 : 1900},
        {"H1", "L0.5"},  // a sheet-level name
        {"G2", nullptr},  // volatile: left to the spreadsheet
        {"G3", nullptr},  //   and what reads it
    };
    for (const auto& [address, value] : expected) {
      SCOPED_TRACE(address);
      auto at = xlsx::parse_rect(address);
      const xlsx::Cell& cell = back.sheet("Sheet1")->cell(at->first_row, at->first_column);
      if (value.is_number() && cell.value.is_number()) {
        EXPECT_DOUBLE_EQ(cell.value.get<double>(), value.get<double>());
      } else {
        EXPECT_EQ(cell.value, value);
      }
    }
    EXPECT_NE(xlsx::Package::read(saved, "saved.xlsx")
                  .part("/xl/workbook.xml")
                  .find("fullCalcOnLoad=\"1\""),
              std::string::npos);
  }
}

TEST(ComputeFormulaResults, ASecondComputationForgetsResultsNoLongerComputed) {
  xlsx::WorkbookEditor editor = xlsx::WorkbookEditor::open_bytes(workbook(false), "t.xlsx");
  compute_formula_results(editor);
  // D2 (computed: 10) now holds a volatile function, left to the spreadsheet.
  editor.copy_range(0, xlsx::CellRect{2, 7, 2, 7}, xlsx::CellRect{2, 4, 2, 4});
  compute_formula_results(editor);
  xlsx::Workbook back = xlsx::Workbook::open_bytes(editor.save(), "saved.xlsx");
  EXPECT_EQ(back.sheet("Sheet1")->cell(2, 4).formula, "=NOW()");
  EXPECT_EQ(back.sheet("Sheet1")->cell(2, 4).value, Json(nullptr));
}

// One sheet of three filter ranges, each over rows of its own (a row is
// hidden across the whole sheet): the sheet's autoFilter A1:A5 filtering by
// a criterion, table T (C8:C12) filtering, and table U (E15:E18) with a
// filter button but no criterion. G holds each row's number, so that a sum
// tells which rows SUBTOTAL read.
std::string filtered_workbook() {
  const std::set<int> hidden = {1, 3, 6, 8, 9, 16, 20};
  std::string data;
  for (int row = 1; row <= 20; ++row) {
    data += "<row r=\"" + std::to_string(row) + "\"" + (hidden.count(row) ? " hidden=\"1\"" : "") +
            "><c r=\"G" + std::to_string(row) + "\"><v>" + std::to_string(row) + "</v></c>";
    if (row == 1) data += "<c r=\"H1\"><f>SUBTOTAL(9,G1:G20)</f></c>";
    if (row == 2) data += "<c r=\"H2\"><f>SUBTOTAL(109,G1:G20)</f></c>";
    if (row == 3) data += "<c r=\"H3\"><f>SUBTOTAL(3,G1:G20)</f></c>";
    data += "</row>";
  }
  Entries e = xlsx::fixtures::workbook_parts(data);
  xlsx::fixtures::set_part(
      e, "xl/worksheets/sheet1.xml",
      "<worksheet " + kNs + "><sheetData>" + data +
          R"(</sheetData><autoFilter ref="A1:A5"><filterColumn colId="0"><filters>)"
          R"(<filter val="2"/></filters></filterColumn></autoFilter>)"
          R"(<tableParts count="2"><tablePart r:id="rId1"/><tablePart r:id="rId2"/>)"
          R"(</tableParts></worksheet>)");
  xlsx::fixtures::set_part(
      e, "xl/worksheets/_rels/sheet1.xml.rels",
      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type=")" + kRel + R"(table" Target="../tables/table1.xml"/>)"
      R"(<Relationship Id="rId2" Type=")" + kRel + R"(table" Target="../tables/table2.xml"/>)"
      R"(</Relationships>)");
  const auto table = [](int id, const std::string& name, const std::string& ref,
                        const std::string& filter_column) {
    return "<table " + kNs + " id=\"" + std::to_string(id) + "\" name=\"" + name +
           "\" displayName=\"" + name + "\" ref=\"" + ref + "\"><autoFilter ref=\"" + ref +
           "\">" + filter_column +
           R"(</autoFilter><tableColumns count="1"><tableColumn id="1" name="v"/>)"
           R"(</tableColumns></table>)";
  };
  xlsx::fixtures::set_part(
      e, "xl/tables/table1.xml",
      table(1, "T", "C8:C12",
            R"(<filterColumn colId="0"><customFilters><customFilter operator="greaterThan" )"
            R"(val="0"/></customFilters></filterColumn>)"));
  xlsx::fixtures::set_part(e, "xl/tables/table2.xml",
                           table(2, "U", "E15:E18", R"(<filterColumn colId="0" hiddenButton="1"/>)"));
  std::string& types = e[0].second;
  for (const char* part : {"/xl/tables/table1.xml", "/xl/tables/table2.xml"}) {
    types.insert(types.rfind("</Types>"),
                 std::string(R"(<Override PartName=")") + part +
                     R"(" ContentType="application/)"
                     R"(vnd.openxmlformats-officedocument.spreadsheetml.table+xml"/>)");
  }
  return xlsx::fixtures::make_zip(e);
}

// Which hidden rows a filter hides follows Excel; LibreOffice 7.4 reads more
// of them as filtered:
//
// | Hidden row                         | Excel   | LibreOffice | Why Excel's reading stands     |
// |------------------------------------|---------|-------------|--------------------------------|
// | the header row of a filter range   | by hand | filtered    | a filter hides data rows only  |
// | a data row under an autoFilter     | by hand | filtered    | buttons alone filter nothing   |
// | without any criterion              |         |             |                                |
TEST(EditorModel, TellsRowsAFilterHidesFromRowsHiddenByHand) {
  xlsx::WorkbookEditor editor = xlsx::WorkbookEditor::open_bytes(filtered_workbook(), "f.xlsx");
  const EditorModel model(editor);
  struct RowCase {
    int row;
    bool hidden;
    bool filtered;
    const char* why;
  };
  const RowCase cases[] = {
      {1, true, false, "the header of the sheet's filter"},
      {2, false, false, "shown"},
      {3, true, true, "a data row of the sheet's filter"},
      {6, true, false, "just below the sheet's filter"},
      {8, true, false, "table T's header"},
      {9, true, true, "a data row of table T, which filters"},
      {16, true, false, "table U, a filter button without a criterion"},
      {20, true, false, "outside every filter"},
  };
  for (const RowCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.row) + ": " + c.why);
    EXPECT_EQ(model.row_hidden(0, c.row), c.hidden);
    EXPECT_EQ(model.row_filtered(0, c.row), c.filtered);
  }

  compute_formula_results(editor);
  xlsx::Workbook back = xlsx::Workbook::open_bytes(editor.save(), "saved.xlsx");
  const xlsx::Sheet* sheet = back.sheet("Sheet1");
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->value(1, 8), Json(210 - 3 - 9)) << "SUBTOTAL 9 leaves out rows 3 and 9";
  EXPECT_EQ(sheet->value(2, 8), Json(210 - (1 + 3 + 6 + 8 + 9 + 16 + 20)))
      << "SUBTOTAL 109 leaves out every hidden row";
  EXPECT_EQ(sheet->value(3, 8), Json(18)) << "SUBTOTAL 3 counts all but rows 3 and 9";
}

// A fault inside the computation (a function that throws) must cost the
// cached values only: the workbook is still saved, for the spreadsheet to
// compute on opening.
calc::Arg throwing(std::span<const calc::Arg>, calc::CallContext&) {
  throw std::runtime_error("out of order");
}

TEST(ComputeFormulaResults, AFaultOfTheComputationLeavesEveryFormulaToTheSpreadsheet) {
  calc::FunctionRegistry functions = calc::builtin_functions();
  functions.add({"SUBTOTAL", 1, -1}, throwing);
  xlsx::WorkbookEditor editor = xlsx::WorkbookEditor::open_bytes(workbook(false), "t.xlsx");
  const ComputedFormulas counted = compute_formula_results(editor, functions);
  EXPECT_EQ(counted.failure, "out of order");
  EXPECT_EQ(counted.computed, 0);
  xlsx::Workbook saved = xlsx::Workbook::open_bytes(editor.save(), "saved.xlsx");
  const xlsx::Sheet* sheet = saved.sheet("Sheet1");
  ASSERT_NE(sheet, nullptr);
  for (auto [row, column] : {std::pair{1, 4}, {2, 4}, {4, 2}}) {
    SCOPED_TRACE(testing::Message() << "row " << row << " column " << column);
    EXPECT_FALSE(sheet->cell(row, column).formula.empty());
    EXPECT_TRUE(sheet->value(row, column).is_null()) << "no value kept";
  }
}

}  // namespace
}  // namespace kalvora::workbook_automation
