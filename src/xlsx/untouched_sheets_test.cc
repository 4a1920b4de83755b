// Saving leaves the worksheets that no edit touched as they were stored: copied
// whole when no formula holds a cached result, else only those results dropped.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "xlsx/package.h"
#include "xlsx/test_zip.h"
#include "xlsx/workbook_editor.h"

namespace kalvora::xlsx {
namespace {

using fixtures::Entries;
using fixtures::kRel;
using fixtures::stored_forms;
using ::testing::HasSubstr;

const std::string kSheetType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";

// The sheet as Excel writes it around `data` (the rows) and `view` (the sheetView's children).
std::string excel_sheet(const std::string& data, const std::string& view_attrs = "",
                        const std::string& view = R"(<selection activeCell="C3" sqref="B2:C3"/>)") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
         R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
         R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" )"
         R"(xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" mc:Ignorable="x14ac xr" )"
         R"(xmlns:x14ac="http://schemas.microsoft.com/office/spreadsheetml/2009/9/ac" )"
         R"(xmlns:xr="http://schemas.microsoft.com/office/spreadsheetml/2014/revision" xr:uid="{00000000-0001-0000-0100-000000000000}">)"
         R"(<dimension ref="A1:E4"/><sheetViews><sheetView )" +
         view_attrs + R"(workbookViewId="0">)" + view +
         R"(</sheetView></sheetViews><sheetFormatPr defaultRowHeight="15" x14ac:dyDescent="0.25"/>)"
         R"(<cols><col min="1" max="1" width="12.7109375" customWidth="1"/></cols><sheetData>)" +
         data +
         R"(</sheetData><mergeCells count="1"><mergeCell ref="A4:B4"/></mergeCells>)"
         R"(<pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3" footer="0.3"/></worksheet>)";
}

// Sheet "Data" (sheet1.xml, active, the one the fill edits) and sheet "Notes"
// (sheet2.xml, `notes`); with `notes_first`, Notes is the first tab.
Entries two_sheets(const std::string& notes, bool notes_first = false) {
  Entries e =
      fixtures::workbook_parts(R"(<row r="1"><c r="A1"><v>1</v></c></row>)", "<si><t>x</t></si>");
  const std::string data_sheet = R"(<sheet name="Data" sheetId="1" r:id="rId1"/>)";
  const std::string notes_sheet = R"(<sheet name="Notes" sheetId="2" r:id="rId3"/>)";
  fixtures::set_part(
      e, "xl/workbook.xml",
      R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
      R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
      R"(<bookViews><workbookView activeTab=")" +
          std::string(notes_first ? "1" : "0") + R"("/></bookViews><sheets>)" +
          (notes_first ? notes_sheet + data_sheet : data_sheet + notes_sheet) +
          "</sheets></workbook>");
  fixtures::set_part(
      e, "xl/_rels/workbook.xml.rels",
      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type=")" +
          kRel +
          R"(worksheet" Target="worksheets/sheet1.xml"/>)"
          R"(<Relationship Id="rId2" Type=")" +
          kRel +
          R"(sharedStrings" Target="sharedStrings.xml"/>)"
          R"(<Relationship Id="rId3" Type=")" +
          kRel +
          R"(worksheet" Target="worksheets/sheet2.xml"/>)"
          "</Relationships>");
  std::string& types = e[0].second;
  types.insert(
      types.rfind("</Types>"),
      R"(<Override PartName="/xl/worksheets/sheet2.xml" ContentType=")" + kSheetType + R"("/>)");
  fixtures::set_part(
      e, "xl/worksheets/sheet1.xml",
      R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
      R"(<sheetViews><sheetView tabSelected="1" workbookViewId="0"/></sheetViews>)"
      R"(<sheetData><row r="1"><c r="A1"><v>1</v></c></row></sheetData></worksheet>)");
  fixtures::set_part(e, "xl/worksheets/sheet2.xml", notes);
  return e;
}

// What an export does to a workbook's views around its fill: every sheet
// activated to read its view, the first sheet primed at A1, every view put
// back, the template's active sheet active again.
void capture_and_restore(WorkbookEditor& book) {
  int active = book.active_sheet();
  std::vector<SheetViewEdit> views;
  for (int s = 0; s < static_cast<int>(book.sheet_names().size()); ++s) {
    book.set_active_sheet(s);
    views.push_back(book.sheet_view(s));
  }
  book.set_active_sheet(0);
  book.set_sheet_view(0, {"A1", "A1", book.sheet_view(0).top_row, book.sheet_view(0).left_column});
  for (int s = 0; s < static_cast<int>(views.size()); ++s) {
    book.set_active_sheet(s);
    book.set_sheet_view(s, views[static_cast<std::size_t>(s)]);
  }
  book.set_active_sheet(active);
}

TEST(UntouchedSheets, ComeOutAsStoredOrWithoutTheirFormulasResultsOnly) {
  struct Case {
    std::string_view name;
    std::string rows;
    std::string expected;  // the rows once saved; empty: as stored
  };
  const std::string plain =
      R"(<row r="1" spans="1:5" x14ac:dyDescent="0.25"><c r="A1" s="0" t="s"><v>0</v></c><c r="B1" s="0"><v>12.5</v></c></row>)"
      R"(<row r="3" spans="1:5" s="2" customFormat="1" ht="30" customHeight="1" x14ac:dyDescent="0.25"><c r="A3" s="2"/></row>)";
  const Case cases[] = {
      {"no formula", plain, ""},
      {"formulas without cached results",
       plain +
           R"(<row r="4" spans="1:5"><c r="A4"><f>B1*2</f></c><c r="C4" s="0"><f t="shared" ref="C4:D4" si="0">A1</f></c>)"
           R"(<c r="D4" s="0"><f t="shared" si="0"/></c></row>)",
       ""},
      {"cached number, text, boolean and error",
       plain +
           R"(<row r="4" spans="1:5" x14ac:dyDescent="0.25"><c r="A4" s="0"><f>B1*2</f><v>25</v></c>)"
           R"(<c r="B4" s="0" t="str"><f>A1&amp;"!"</f><v>x!</v></c><c r="C4" t="b"><f>B1&gt;1</f><v>1</v></c>)"
           R"(<c r="D4" s="0" t="e"><f>1/0</f><v>#DIV/0!</v></c></row>)",
       plain + R"(<row r="4" spans="1:5" x14ac:dyDescent="0.25"><c r="A4" s="0"><f>B1*2</f></c>)"
               R"(<c r="B4" s="0"><f>A1&amp;"!"</f></c><c r="C4"><f>B1&gt;1</f></c>)"
               R"(<c r="D4" s="0"><f>1/0</f></c></row>)"},
      {"shared and array formulas",
       plain +
           R"(<row r="4" spans="1:5"><c r="A4" s="0"><f t="shared" ref="A4:B4" si="0">B1+1</f><v>13.5</v></c>)"
           R"(<c r="B4" s="0"><f t="shared" si="0"/><v>1</v></c><c r="D4"><f t="array" ref="D4:E4">B1:C1*2</f><v>25</v></c>)"
           R"(<c r="E4"><v>0</v></c></row>)",
       plain +
           R"(<row r="4" spans="1:5"><c r="A4" s="0"><f t="shared" ref="A4:B4" si="0">B1+1</f></c>)"
           R"(<c r="B4" s="0"><f t="shared" si="0"/></c><c r="D4"><f t="array" ref="D4:E4">B1:C1*2</f></c>)"
           R"(<c r="E4"><v>0</v></c></row>)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string original = fixtures::make_zip(two_sheets(excel_sheet(c.rows)));
    WorkbookEditor book = WorkbookEditor::open_bytes(original, "book.xlsx");
    book.set_value(0, 2, 1, 7);
    capture_and_restore(book);
    const std::string saved = book.save();
    const std::string notes = Package::read(saved, "saved.xlsx").part("/xl/worksheets/sheet2.xml");
    EXPECT_EQ(notes, excel_sheet(c.expected.empty() ? c.rows : c.expected));
    if (c.expected.empty()) {
      EXPECT_EQ(stored_forms(saved)["xl/worksheets/sheet2.xml"],
                stored_forms(original)["xl/worksheets/sheet2.xml"]);
    }
    // The edited sheet is written anew, as always.
    EXPECT_THAT(Package::read(saved, "saved.xlsx").part("/xl/worksheets/sheet1.xml"),
                HasSubstr(R"(<row r="2"><c r="A2"><v>7</v></c></row>)"));
  }
}

TEST(UntouchedSheets, AViewPutBackAsItWasKeepsItsStoredXml) {
  struct Case {
    std::string_view name;
    std::function<void(WorkbookEditor&)> edit;  // Notes is sheet 0, Data sheet 1 and active
    bool as_stored;
    std::string_view rewritten_with;  // in the rewritten sheet
  };
  const Case cases[] = {
      {"the export's capture, priming and restore", capture_and_restore, true, ""},
      {"activated and left again",
       [](WorkbookEditor& b) {
         b.set_active_sheet(0);
         b.set_active_sheet(1);
       },
       true, ""},
      {"scrolled away and back",
       [](WorkbookEditor& b) {
         SheetViewEdit v = b.sheet_view(0);
         b.set_sheet_view(0, {"A1", "A1", 40, 3});
         b.set_sheet_view(0, v);
       },
       true, ""},
      {"another selection",
       [](WorkbookEditor& b) {
         b.set_sheet_view(0, {"D5", "D5", 5, 1});
       },
       false, R"(<selection activeCell="D5" sqref="D5"/>)"},
      {"left as the active sheet", [](WorkbookEditor& b) { b.set_active_sheet(0); }, false,
       R"(tabSelected="1")"},
  };
  // The active cell heads the selection, so the priming at A1 and the
  // restore of the selection leave it where it was.
  const std::string notes =
      excel_sheet(R"(<row r="1" spans="1:2"><c r="A1" s="0"><v>1</v></c></row>)",
                  R"(topLeftCell="A5" )", R"(<selection activeCell="B6" sqref="B6:C7"/>)");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string original = fixtures::make_zip(two_sheets(notes, true));
    WorkbookEditor book = WorkbookEditor::open_bytes(original, "book.xlsx");
    c.edit(book);
    const std::string saved = book.save();
    auto before = stored_forms(original), after = stored_forms(saved);
    if (c.as_stored) {
      EXPECT_EQ(after["xl/worksheets/sheet2.xml"], before["xl/worksheets/sheet2.xml"]);
    } else {
      EXPECT_THAT(Package::read(saved, "saved.xlsx").part("/xl/worksheets/sheet2.xml"),
                  HasSubstr(std::string(c.rewritten_with)));
    }
  }
}

}  // namespace
}  // namespace kalvora::xlsx
