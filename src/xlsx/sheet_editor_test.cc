#include "xlsx/sheet_editor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "xlsx/cell_styles.h"
#include "xlsx/cell_text.h"
#include "xlsx/package.h"
#include "xlsx/shared_string_table.h"
#include "xlsx/sheet_reader.h"
#include "xlsx/test_zip.h"

namespace kalvora::xlsx {
namespace {

using fixtures::kNs;
using foundations::Json;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// Style 0 general, 1 a date, 2 "0.00".
const std::string kStyles =
    R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
    R"(<cellXfs count="3"><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="2"/></cellXfs></styleSheet>)";

std::string worksheet(const std::string& body) {
  return "<worksheet " + kNs + ">" + body + "</worksheet>";
}

Package make_package(const std::string& sheet_xml, const std::string& sst) {
  auto parts = fixtures::workbook_parts("", sst);
  fixtures::set_part(parts, "xl/worksheets/sheet1.xml", sheet_xml);
  fixtures::set_part(parts, "xl/styles.xml", kStyles);
  return Package::read(fixtures::make_zip(parts), "book.xlsx");
}

// One sheet open for editing, with the workbook's strings and styles.
struct Book {
  explicit Book(const std::string& sheet_xml, const std::string& sst = "")
      : package(make_package(sheet_xml, sst)),
        strings(package, sst.empty() ? "" : "/xl/sharedStrings.xml"),
        styles(package, "/xl/styles.xml"),
        sheet(package, "/xl/worksheets/sheet1.xml", "Sheet1", strings, styles) {}
  Package package;
  SharedStringTable strings;
  CellStyles styles;
  SheetEditor sheet;
};

// The cells that serialize() wrote, as the sheet reader reads them.
SheetCells reread(const Book& book) {
  auto parts = fixtures::workbook_parts("", "<si/>");
  fixtures::set_part(parts, "xl/worksheets/sheet1.xml", book.sheet.serialize());
  fixtures::set_part(parts, "xl/sharedStrings.xml", book.strings.serialize());
  Package package = Package::read(fixtures::make_zip(parts), "again.xlsx");
  ReadBudget budget;
  return read_sheet_cells(package, "/xl/worksheets/sheet1.xml", "Sheet1",
                          read_shared_strings(package, "/xl/sharedStrings.xml"), budget);
}

TEST(SheetEditor, WritesEachKindOfValue) {
  Book book(worksheet(
      R"(<sheetData><row r="1"><c r="A1" s="1"><v>1</v></c><c r="B1" s="2"><f>A1</f><v>1</v></c></row></sheetData>)"));
  struct Case {
    std::string name;
    int row, column;
    Json value;
    Json expected;
    std::string xml;  // how the cell is stored
  };
  const Case cases[] = {
      {"whole number", 2, 1, 42, 42, R"(<c r="A2"><v>42</v></c>)"},
      {"fraction", 2, 2, 2.5, 2.5, R"(<c r="B2"><v>2.5</v></c>)"},
      {"whole float", 2, 3, 3.0, 3.0, R"(<c r="C2"><v>3.0</v></c>)"},
      {"big unsigned", 2, 4, Json(18446744073709551615ull), Json(18446744073709551615.0),
       R"(<c r="D2"><v>18446744073709551615</v></c>)"},
      {"true", 3, 1, true, true, R"(<c r="A3" t="b"><v>1</v></c>)"},
      {"false", 3, 2, false, false, R"(<c r="B3" t="b"><v>0</v></c>)"},
      {"digits stay text", 4, 1, "007", "007", R"(<c r="A4" t="s"><v>)"},
      {"date-like stays text in a plain cell", 4, 2, "1-2", "1-2", R"(<c r="B4" t="s">)"},
      {"whole date in plain cell stays text", 4, 3, "2025-01-15", "2025-01-15",
       R"(<c r="C4" t="s">)"},
      {"blanks kept", 4, 4, "  padded ", "  padded ", R"(<c r="D4" t="s">)"},
      {"control character", 4, 5, "a\x01z", "a\x01z", R"(<c r="E4" t="s">)"},
      {"array", 5, 1, Json::array({1, "a"}), R"([1,"a"])", R"(<c r="A5" t="s">)"},
      {"object", 5, 2, Json{{"k", nullptr}}, R"({"k":null})", R"(<c r="B5" t="s">)"},
      {"not a number", 5, 3, std::numeric_limits<double>::quiet_NaN(), "nan",
       R"(<c r="C5" t="s">)"},
      {"date text in a date cell", 1, 1, "15/01/2025", 45672,
       R"(<c r="A1" s="1"><v>45672</v></c>)"},
      {"null keeps style, drops formula", 1, 2, nullptr, nullptr, R"(<c r="B1" s="2"/>)"},
  };
  for (const auto& c : cases) book.sheet.set_value(c.row, c.column, c.value);
  book.sheet.set_value(9, 9, nullptr);  // clearing nothing creates nothing
  EXPECT_TRUE(book.sheet.modified());
  std::string xml = book.sheet.serialize();
  SheetCells cells = reread(book);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EditedCell cell = book.sheet.cell(c.row, c.column);
    EXPECT_EQ(cell.value, c.expected);
    EXPECT_EQ(cell.formula, "");
    EXPECT_THAT(xml, HasSubstr(c.xml));
    // The reader sees the same value in the saved XML.
    auto key = cell_key(c.row, c.column);
    auto it = std::find(cells.keys.begin(), cells.keys.end(), key);
    if (c.expected.is_null()) continue;
    ASSERT_NE(it, cells.keys.end());
    EXPECT_EQ(cells.cells[it - cells.keys.begin()].value, c.expected);
  }
  EXPECT_EQ(book.sheet.cell(1, 2).style, 2u);
  EXPECT_THAT(xml, Not(HasSubstr("I9")));
  EXPECT_THAT(xml, HasSubstr("<dimension ref=\"A1:E5\"/>"));
}

TEST(SheetEditor, WritesABlockRowByRow) {
  Book book(worksheet(
      R"(<sheetData><row r="3"><c r="B3" s="2"><v>9</v></c><c r="D3"><v>8</v></c></row></sheetData>)"));
  const Json block[] = {1, "a", true, nullptr, 2.5, nullptr};  // 2 rows x 3 columns at B2
  book.sheet.set_values(2, 2, block, 2, 3);
  EXPECT_EQ(book.sheet.cell(2, 3).value, "a");
  EXPECT_EQ(book.sheet.cell(3, 2).value, nullptr);
  EXPECT_EQ(book.sheet.cell(3, 2).style, 2u);
  EXPECT_EQ(book.sheet.cell(3, 3).value, 2.5);
  EXPECT_EQ(book.sheet.cell(3, 4).value, nullptr);
  EXPECT_THAT(
      book.sheet.serialize(),
      HasSubstr(
          R"(<row r="2"><c r="B2"><v>1</v></c><c r="C2" t="s"><v>0</v></c><c r="D2" t="b"><v>1</v></c></row>)"
          R"(<row r="3"><c r="B3" s="2"/><c r="C3"><v>2.5</v></c><c r="D3"/></row>)"));
  EXPECT_THROW(book.sheet.set_values(1048576, 1, block, 2, 3), EditError);
}

TEST(SheetEditor, NewCellsTakeTheRowOrColumnStyle) {
  Book book(worksheet(R"(<cols><col min="3" max="4" width="9" style="2"/></cols><sheetData>)"
                      R"(<row r="2" s="1" customFormat="1"/></sheetData>)"));
  book.sheet.set_value(2, 1, "2025-01-15");  // the row's date style
  book.sheet.set_value(3, 3, 1);
  book.sheet.set_value(3, 5, 1);
  EXPECT_EQ(book.sheet.cell(2, 1).value, 45672);
  EXPECT_EQ(book.sheet.cell(2, 1).style, 1u);
  EXPECT_EQ(book.sheet.cell(3, 3).style, 2u);
  EXPECT_EQ(book.sheet.cell(3, 5).style, 0u);
}

TEST(SheetEditor, OverwritingTheFirstCellOfASharedFormulaKeepsTheOthers) {
  Book book(worksheet(
      R"(<sheetData>)"
      R"(<row r="1"><c r="B1"><f t="shared" ref="B1:B3" si="0">A1*2</f><v>2</v></c></row>)"
      R"(<row r="2"><c r="B2"><f t="shared" si="0"/><v>4</v></c></row>)"
      R"(<row r="3"><c r="B3"><f t="shared" si="0"/><v>6</v></c></row></sheetData>)"));
  EXPECT_EQ(book.sheet.cell(3, 2).formula, "=A3*2");
  book.sheet.set_value(1, 2, "x");
  EXPECT_EQ(book.sheet.cell(1, 2).formula, "");
  EXPECT_EQ(book.sheet.cell(2, 2).formula, "=A2*2");
  EXPECT_EQ(book.sheet.cell(3, 2).formula, "=A3*2");
  EXPECT_THAT(book.sheet.serialize(), HasSubstr(R"(<c r="B3"><f>A3*2</f><v>6</v></c>)"));
}

// Row 2 is the template row: a value, formulas of each kind, a merge, a
// hyperlink, conditional formats and validations over it.
const std::string kTemplate = worksheet(
    R"(<dimension ref="A1:G4"/><sheetData>)"
    R"(<row r="1"><c r="C1"><f t="shared" ref="C1:C2" si="0">A1+1</f><v>1</v></c></row>)"
    R"(<row r="2" ht="20" customHeight="1"><c r="A2" s="2"><v>5</v></c>)"
    R"(<c r="B2"><f>A2*$C$1+'Other sheet'!A2+Table1[Amount]</f><v>10</v></c>)"
    R"(<c r="C2"><f t="shared" si="0"/><v>6</v></c>)"
    R"(<c r="D2"><f t="array" ref="D2">SUM(A2:B2*1)</f><v>15</v></c>)"
    R"(<c r="E2" t="s"><v>0</v></c></row>)"
    R"(<row r="4"><c r="B4"><v>99</v></c><c r="C4"><v>98</v></c><c r="G4"><v>7</v></c></row>)"
    R"(</sheetData><mergeCells count="2"><mergeCell ref="E2:F2"/><mergeCell ref="A4:B4"/></mergeCells>)"
    R"(<conditionalFormatting sqref="A2:F2"><cfRule type="expression" priority="1"><formula>A2&gt;1</formula></cfRule></conditionalFormatting>)"
    R"(<conditionalFormatting sqref="H1:H9"><cfRule type="expression" priority="2"><formula>1</formula></cfRule></conditionalFormatting>)"
    R"(<dataValidations count="1"><dataValidation type="whole" sqref="A2 K5"><formula1>0</formula1></dataValidation></dataValidations>)"
    R"(<hyperlinks><hyperlink ref="E2" r:id="rId1"/><hyperlink ref="F4" location="'Sheet1'!A1"/></hyperlinks>)"
    R"(<extLst><ext uri="{78C0D931-6437-407d-A8EE-F0AAD7539E65}" xmlns:x14="http://schemas.microsoft.com/office/spreadsheetml/2009/9/main">)"
    R"(<x14:conditionalFormattings><x14:conditionalFormatting xmlns:xm="http://schemas.microsoft.com/office/excel/2006/main">)"
    R"(<x14:cfRule type="dataBar" id="{1}"/><xm:sqref>A2:B2</xm:sqref></x14:conditionalFormatting></x14:conditionalFormattings></ext></extLst>)");

TEST(SheetEditor, CopyOfATemplateRowOntoABlockMovesEverythingAlong) {
  Book book(kTemplate, "<si><t>label</t></si>");
  book.sheet.copy_range({2, 1, 2, 6}, {3, 1, 5, 6});
  struct Case {
    int row, column;
    Json value;
    std::string formula;
  };
  const Case cases[] = {
      {3, 1, 5, ""},
      {5, 1, 5, ""},
      {3, 2, 10, "=A3*$C$1+'Other sheet'!A3+Table1[Amount]"},
      {5, 2, 10, "=A5*$C$1+'Other sheet'!A5+Table1[Amount]"},
      {4, 3, 6, "=A4+1"},  // member of a shared group, written out
      {4, 4, 15, "=SUM(A4:B4*1)"},
      {5, 5, "label", ""},
      {2, 3, 6, "=A2+1"},  // the source is untouched
      {4, 7, 7, ""},       // right of the paste: kept
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.row) + "," + std::to_string(c.column));
    EditedCell cell = book.sheet.cell(c.row, c.column);
    EXPECT_EQ(cell.value, c.value);
    EXPECT_EQ(cell.formula, c.formula);
  }
  EXPECT_EQ(book.sheet.cell(5, 1).style, 2u);

  std::string xml = book.sheet.serialize();
  const std::string expected[] = {
      R"(<row r="4" ht="20" customHeight="1"><c r="A4" s="2"><v>5</v></c>)",
      R"(<c r="C4"><f>A4+1</f><v>6</v></c>)",
      R"(<c r="D4"><f t="array" ref="D4">SUM(A4:B4*1)</f><v>15</v></c>)",
      R"(<c r="E4" t="s"><v>0</v></c><c r="G4"><v>7</v></c></row>)",
      // merges repeated; the one the paste overwrote is gone
      R"(<mergeCells count="4"><mergeCell ref="E2:F2"/><mergeCell ref="E3:F3"/><mergeCell ref="E4:F4"/><mergeCell ref="E5:F5"/></mergeCells>)",
      R"(<conditionalFormatting sqref="A2:F5">)",
      R"(<conditionalFormatting sqref="H1:H9">)",
      R"(<dataValidation type="whole" sqref="A2:A5 K5">)",
      R"(<hyperlinks><hyperlink ref="E2" r:id="rId1"/><hyperlink ref="E3" r:id="rId1"/><hyperlink ref="E4" r:id="rId1"/><hyperlink ref="E5" r:id="rId1"/></hyperlinks>)",
      R"(<xm:sqref>A2:B5</xm:sqref>)",
      R"(<dimension ref="A1:G5"/>)",
  };
  for (const auto& e : expected) EXPECT_THAT(xml, HasSubstr(e));
  EXPECT_THAT(xml, Not(HasSubstr("99")));
  EXPECT_THAT(xml, Not(HasSubstr("F4\" location")));
  // The written part reads back with the moved formulas.
  SheetCells cells = reread(book);
  auto at = [&](int r, int c) {
    return cells.cells[std::find(cells.keys.begin(), cells.keys.end(), cell_key(r, c)) -
                       cells.keys.begin()];
  };
  EXPECT_EQ(at(5, 3).formula, "=A5+1");
}

TEST(SheetEditor, CopyRepeatsOnlyWhatFitsWholeTimes) {
  Book book(worksheet(R"(<sheetData><row r="1"><c r="A1"><v>1</v></c><c r="B1"><f>A1</f></c></row>)"
                      R"(<row r="2"><c r="A2"><v>2</v></c></row></sheetData>)"));
  // Two rows do not fit five: pasted once.
  book.sheet.copy_range({1, 1, 2, 2}, {10, 1, 14, 2});
  EXPECT_EQ(book.sheet.cell(11, 1).value, 2);
  EXPECT_EQ(book.sheet.cell(12, 1).value, nullptr);
  // One cell onto a 2x2 block: repeated over it.
  book.sheet.copy_range({1, 2, 1, 2}, {20, 3, 21, 4});
  EXPECT_EQ(book.sheet.cell(20, 3).formula, "=B20");
  EXPECT_EQ(book.sheet.cell(21, 4).formula, "=C21");
  EXPECT_THROW(book.sheet.copy_range({1, 1, 2, 1}, {1048576, 1, 1048576, 1}), EditError);
}

TEST(SheetEditor, SelectionLivesInTheActivePaneOfFrozenPanes) {
  Book book(worksheet(
      R"(<dimension ref="A1"/><sheetViews><sheetView tabSelected="1" workbookViewId="0">)"
      R"(<pane ySplit="3" topLeftCell="A4" activePane="bottomLeft" state="frozen"/>)"
      R"(<selection activeCell="A1" sqref="A1"/><selection pane="bottomLeft" activeCell="B5" sqref="B5:C6"/>)"
      R"(</sheetView></sheetViews><sheetData/>)"));
  SheetViewEdit view = book.sheet.view();
  EXPECT_EQ(view.active_cell, "B5");
  EXPECT_EQ(view.selection, "B5:C6");
  EXPECT_EQ(view.top_row, 4);
  EXPECT_EQ(view.left_column, 1);

  book.sheet.set_view({"C10", "C10:D12", 100, 2});
  book.sheet.set_tab_selected(false);
  std::string xml = book.sheet.serialize();
  EXPECT_THAT(
      xml,
      HasSubstr(
          R"(<sheetView workbookViewId="0"><pane ySplit="3" topLeftCell="B100" activePane="bottomLeft" state="frozen"/>)"
          R"(<selection activeCell="A1" sqref="A1"/><selection pane="bottomLeft" activeCell="C10" sqref="C10:D12"/>)"));
  // Scrolling cannot reach into the frozen rows.
  book.sheet.set_view({"A1", "A1", 1, 1});
  EXPECT_EQ(book.sheet.view().top_row, 4);
}

TEST(SheetEditor, ViewIsCreatedWhereTheSheetHasNone) {
  Book book(
      worksheet(R"(<dimension ref="A1"/><sheetFormatPr defaultRowHeight="15"/><sheetData/>)"));
  EXPECT_EQ(book.sheet.view().active_cell, "A1");
  book.sheet.set_view({"B2", "B2", 7, 3});
  book.sheet.set_tab_selected(true);
  EXPECT_THAT(
      book.sheet.serialize(),
      HasSubstr(
          R"(<dimension ref="A1"/><sheetViews><sheetView workbookViewId="0" topLeftCell="C7" tabSelected="1">)"
          R"(<selection activeCell="B2" sqref="B2"/></sheetView></sheetViews><sheetFormatPr)"));
  SheetViewEdit view = book.sheet.view();
  EXPECT_EQ(view.top_row, 7);
  EXPECT_EQ(view.left_column, 3);
  EXPECT_THROW(book.sheet.set_view({"nope", "B2", 1, 1}), EditError);
  EXPECT_THROW(book.sheet.set_view({"B2", "B2:", 1, 1}), EditError);
}

TEST(SheetEditor, DroppingFormulaResultsLeavesValidFormulaCells) {
  Book book(worksheet(
      R"(<sheetData><row r="1"><c r="A1"><v>1</v></c><c r="B1" t="str"><f>"a"&amp;A1</f><v>a1</v></c>)"
      R"(<c r="C1" t="e"><f>1/0</f><v>#DIV/0!</v></c><c r="D1" s="2"><f>A1</f><v>1</v></c></row></sheetData>)"));
  EXPECT_TRUE(book.sheet.has_formulas());
  book.sheet.drop_formula_results();
  EXPECT_TRUE(book.sheet.modified());
  EXPECT_THAT(book.sheet.serialize(),
              HasSubstr(R"(<row r="1"><c r="A1"><v>1</v></c><c r="B1"><f>"a"&amp;A1</f></c>)"
                        R"(<c r="C1"><f>1/0</f></c><c r="D1" s="2"><f>A1</f></c></row>)"));
  Book plain(worksheet(R"(<sheetData><row r="1"><c r="A1"><v>1</v></c></row></sheetData>)"));
  EXPECT_FALSE(plain.sheet.has_formulas());
  plain.sheet.drop_formula_results();
  EXPECT_FALSE(plain.sheet.modified());
}

TEST(SheetEditor, WritesRowsAndElementsInOrderWithThePartsPrefix) {
  const std::string ns = R"(xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main")";
  Book book(
      "<x:worksheet " + ns +
      R"(><x:sheetData><x:row r="5"><x:c r="D5"><x:v>1</x:v></x:c><x:c r="B5"><x:v>2</x:v></x:c></x:row>)"
      R"(<x:row r="2"><x:c r="C2"><x:v>3</x:v></x:c></x:row></x:sheetData>)"
      R"(<x:hyperlinks><x:hyperlink ref="B5" location="A1"/></x:hyperlinks><x:mergeCells><x:mergeCell ref="C2:D2"/></x:mergeCells></x:worksheet>)");
  book.sheet.set_value(3, 1, 4);
  EXPECT_EQ(
      book.sheet.serialize(),
      kDeclaration + "<x:worksheet " + ns +
          R"(><x:dimension ref="A2:D5"/><x:sheetData>)"
          R"(<x:row r="2"><x:c r="C2"><x:v>3</x:v></x:c></x:row><x:row r="3"><x:c r="A3"><x:v>4</x:v></x:c></x:row>)"
          R"(<x:row r="5"><x:c r="B5"><x:v>2</x:v></x:c><x:c r="D5"><x:v>1</x:v></x:c></x:row></x:sheetData>)"
          R"(<x:mergeCells><x:mergeCell ref="C2:D2"/></x:mergeCells><x:hyperlinks><x:hyperlink ref="B5" location="A1"/></x:hyperlinks></x:worksheet>)");
}

TEST(SheetEditor, AnUntouchedSheetWritesBackWhatItRead) {
  const std::string body =
      R"(<sheetPr><tabColor rgb="FFFF0000"/></sheetPr><dimension ref="A1:C3"/>)"
      R"(<sheetViews><sheetView workbookViewId="0"/></sheetViews><sheetFormatPr defaultRowHeight="15" x14ac:dyDescent="0.25"/>)"
      R"(<cols><col min="1" max="1" width="12.5" customWidth="1"/></cols><sheetData>)"
      R"(<row r="1" ht="30" customHeight="1" x14ac:dyDescent="0.25"><c r="A1" t="inlineStr" cm="1"><is><t xml:space="preserve"> in line </t></is></c>)"
      R"(<c r="B1" s="2" vm="1"><v>1.5</v></c><c r="C1" t="str"><f ca="1">NOW()&amp;""</f><v>x &lt; y</v></c></row>)"
      R"(<row r="2" hidden="1"><extLst><ext uri="r"/></extLst></row>)"
      R"(<row r="3"><c r="A3" t="e"><v>#N/A</v></c><c r="B3" t="d"><v>2024-01-01</v></c><c r="C3" t="b"><v>1</v><extLst><ext uri="u"/></extLst></c></row>)"
      R"(</sheetData><sheetProtection sheet="1"/><pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3" footer="0.3"/>)"
      R"(<extLst><ext uri="{X}"><y:thing xmlns:y="urn:y" a="1"/></ext></extLst>)";
  const std::string root =
      R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
      R"(xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" mc:Ignorable="x14ac" )"
      R"(xmlns:x14ac="http://schemas.microsoft.com/office/spreadsheetml/2009/9/ac">)";
  Book book(root + body + "</worksheet>");
  EXPECT_FALSE(book.sheet.modified());
  EXPECT_EQ(book.sheet.serialize(), kDeclaration + root + body + "</worksheet>");
  EXPECT_EQ(book.sheet.cell(1, 1).value, " in line ");
  EXPECT_EQ(book.sheet.cell(1, 3).value, "x < y");
  EXPECT_EQ(book.sheet.cell(1, 3).formula, "=NOW()&\"\"");
}

TEST(SheetEditor, ACellWithASecondValueOrFormulaKeepsTheFirstAsTheReaderDoes) {
  // A second <v> pointing past the shared strings made the saved sheet
  // unreadable once it was rewritten.
  Book book(worksheet(R"(<sheetData><row r="1"><c r="A1" t="s"><v>0</v><v>953</v></c>)"
                      R"(<c r="B1"><f>1+1</f><f>2+2</f><v>2</v><v>4</v></c></row></sheetData>)"),
            "<si><t>first</t></si>");
  book.sheet.set_value(2, 1, Json("touched"));
  const SheetCells cells = reread(book);
  struct Case {
    std::string name;
    std::size_t index;  // in row-major order: A1, B1, A2
    Json value;
    std::string formula;
  };
  const Case cases[] = {{"shared string", 0, "first", ""}, {"formula", 1, 2, "=1+1"}};
  ASSERT_EQ(cells.cells.size(), 3u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cells.cells[c.index].value, c.value);
    EXPECT_EQ(cells.cells[c.index].formula, c.formula);
  }
}

TEST(SheetEditor, ARowNumberMetTwiceIsOneRowWhoseLaterCellsWin) {
  Book book(worksheet(R"(<sheetData><row r="2"><c r="A2" t="inlineStr"><is><t>a</t></is></c>)"
                      R"(<c r="B2" t="inlineStr"><is><t>b</t></is></c></row>)"
                      R"(<row r="2"><c r="B2" t="inlineStr"><is><t>later</t></is></c></row>)"
                      R"(</sheetData>)"));
  EXPECT_EQ(book.sheet.cell(2, 2).value, "later");
  book.sheet.set_value(2, 3, Json("touched"));
  const std::string xml = book.sheet.serialize();
  EXPECT_EQ(xml.find("<row r=\"2\""), xml.rfind("<row r=\"2\""));
  const SheetCells cells = reread(book);
  ASSERT_EQ(cells.cells.size(), 3u);
  EXPECT_EQ(cells.cells[0].value, "a");
  EXPECT_EQ(cells.cells[1].value, "later");
  EXPECT_EQ(cells.cells[2].value, "touched");
}

TEST(SheetEditor, RefusesMalformedSheetsNamingThem) {
  const std::string cases[] = {
      worksheet(R"(<sheetData><row r="0"/></sheetData>)"),
      worksheet(R"(<sheetData><row r="1"><c r="1A"/></row></sheetData>)"),
      worksheet(R"(<sheetData><row r="1"><c r="A1" t="zz"><v>1</v></c></row></sheetData>)"),
      "<worksheet " + kNs + "><sheetData>",
      "<styleSheet/>",
  };
  for (const auto& xml : cases) {
    SCOPED_TRACE(xml);
    try {
      Book book(xml);
      ADD_FAILURE() << "no error";
    } catch (const XlsxError& e) {
      EXPECT_THAT(std::string(e.what()), HasSubstr("book.xlsx"));
    }
  }
}

}  // namespace
}  // namespace kalvora::xlsx
