#include "xlsx/workbook_editor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "xlsx/package.h"
#include "xlsx/test_zip.h"
#include "xlsx/workbook.h"
#include "xlsx/workbook_parts.h"
#include "xlsx/xml.h"

namespace kalvora::xlsx {
namespace {

namespace fs = std::filesystem;
using fixtures::Entries;
using fixtures::kNs;
using fixtures::kRel;
using fixtures::make_zip;
using fixtures::set_part;
using fixtures::stored_forms;
using foundations::Json;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const std::string kRelsOpen =
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
const std::string kTypesOpen =
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)";

struct SheetSpec {
  std::string name;
  std::string xml = "<sheetData/>";  // the worksheet's children
  bool chart = false;
};

// A workbook of several sheets; `workbook_tail` goes after <sheets> (defined
// names, calcPr...), `workbook_head` before it (bookViews).
Entries workbook_with(const std::vector<SheetSpec>& sheets, const std::string& workbook_head = "",
                      const std::string& workbook_tail = "") {
  Entries e;
  std::string types = kTypesOpen;
  std::string list, rels = kRelsOpen;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    std::string n = std::to_string(i + 1);
    std::string folder = sheets[i].chart ? "chartsheets" : "worksheets";
    std::string kind = sheets[i].chart ? "chartsheet" : "worksheet";
    list += "<sheet name=\"" + sheets[i].name + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + kRel + kind + "\" Target=\"" + folder +
            "/sheet" + n + ".xml\"/>";
    types += "<Override PartName=\"/xl/" + folder + "/sheet" + n +
             ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml." +
             kind + "+xml\"/>";
    std::string root = sheets[i].chart ? "chartsheet" : "worksheet";
    e.emplace_back("xl/" + folder + "/sheet" + n + ".xml",
                   "<" + root + " " + kNs + ">" + sheets[i].xml + "</" + root + ">");
  }
  Entries head;
  head.emplace_back("[Content_Types].xml", types + "</Types>");
  head.emplace_back("_rels/.rels",
                    kRelsOpen + R"(<Relationship Id="rId1" Type=")" + kRel +
                        R"(officeDocument" Target="xl/workbook.xml"/></Relationships>)");
  head.emplace_back("xl/workbook.xml", "<workbook " + kNs + ">" + workbook_head + "<sheets>" +
                                           list + "</sheets>" + workbook_tail + "</workbook>");
  head.emplace_back("xl/_rels/workbook.xml.rels", rels + "</Relationships>");
  head.insert(head.end(), e.begin(), e.end());
  return head;
}

// Adds a part, with its content type, to a fixture.
void add_part(Entries& e, const std::string& name, const std::string& type,
              const std::string& xml) {
  set_part(e, name, xml);
  std::string& types = e[0].second;
  types.insert(types.rfind("</Types>"),
               "<Override PartName=\"/" + name + "\" ContentType=\"" + type + "\"/>");
}

WorkbookEditor open_fixture(const Entries& e) {
  return WorkbookEditor::open_bytes(make_zip(e), "book.xlsx");
}

std::string part_of(const std::string& archive, const std::string& part) {
  return Package::read(archive, "saved.xlsx").part(part);
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every internal relationship of every .rels part points at a part that is
// there, and every part has a content type.
void expect_package_complete(const std::string& archive) {
  Package p = Package::read(archive, "saved.xlsx");
  for (const PackageEntry& e : p.entries()) {
    if (e.is_directory || e.name == "[Content_Types].xml") continue;
    std::string part = "/" + e.name;
    EXPECT_FALSE(p.content_type(part).empty()) << part << " has no content type";
    auto rels = e.name.find("_rels/");
    if (rels == std::string::npos || !e.name.ends_with(".rels")) continue;
    std::string source =
        e.name == "_rels/.rels"
            ? "/"
            : "/" + e.name.substr(0, rels) + e.name.substr(rels + 6, e.name.size() - rels - 11);
    for (const Relationship& r : p.relationships(source)) {
      if (!r.external) {
        EXPECT_NE(p.find(r.target), nullptr) << source << " -> " << r.target;
      }
    }
  }
}

TEST(ParseRect, ReadsCellsAndRectanglesInEitherCase) {
  struct Case {
    std::string_view text;
    std::optional<CellRect> rect;
  };
  const Case cases[] = {
      {"A1", CellRect{1, 1, 1, 1}},
      {"$B$4", CellRect{4, 2, 4, 2}},
      {"a4:f5", CellRect{4, 1, 5, 6}},
      {"$A$1:$C$3", CellRect{1, 1, 3, 3}},
      {"F5:A4", CellRect{4, 1, 5, 6}},
      {"XFD1048576", CellRect{1048576, 16384, 1048576, 16384}},
      {"XFE1", std::nullopt},
      {"A0", std::nullopt},
      {"A:A", std::nullopt},
      {"A1:B2:C3", std::nullopt},
      {"", std::nullopt},
      {"Sheet1!A1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_rect(c.text), c.rect);
  }
}

TEST(ParseAreas, ReadsTheAreasOfAProgramsAddressOrOfAStoredSelection) {
  using Areas = std::vector<CellRect>;
  struct Case {
    std::string_view text;
    std::optional<Areas> areas;
  };
  const Case cases[] = {
      {"$A$1:$B$2,$D$4", Areas{{1, 1, 2, 2}, {4, 4, 4, 4}}},
      {"A1:B2 D4", Areas{{1, 1, 2, 2}, {4, 4, 4, 4}}},
      {"B4", Areas{{4, 2, 4, 2}}},
      {"A1,C3:D4,F6", Areas{{1, 1, 1, 1}, {3, 3, 4, 4}, {6, 6, 6, 6}}},
      {"", std::nullopt},
      {",A1", std::nullopt},
      {"A1,", std::nullopt},
      {"A1,,B2", std::nullopt},
      {"A1,XFE1", std::nullopt},
      {"A1,A:A", std::nullopt},
      {"Sheet1!A1,B2", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_areas(c.text), c.areas);
  }
}

TEST(RectAddress, WritesOneCellOrARange) {
  EXPECT_EQ(rect_address({4, 1, 7, 6}), "A4:F7");
  EXPECT_EQ(rect_address({4, 2, 4, 2}), "B4");
  EXPECT_EQ(rect_address({10, 2, 14, 8}, true), "$B$10:$H$14");
  EXPECT_EQ(rect_address({4, 2, 4, 2}, true), "$B$4");
}

TEST(WorkbookEditorNames, RewritesTheTextWithTheSheetQuotedWhereFormulasNeedIt) {
  struct Case {
    std::string sheet, expected;
  };
  const Case cases[] = {
      {"Monthly Report", "'Monthly Report'!$B$10:$H$14"},
      {"O'Brien", "'O''Brien'!$B$10:$H$14"},
      {"2024", "'2024'!$B$10:$H$14"},
      {"A1", "'A1'!$B$10:$H$14"},
      {"abc12", "'abc12'!$B$10:$H$14"},
      {"R1C1", "'R1C1'!$B$10:$H$14"},
      {"Data", "Data!$B$10:$H$14"},
      {"Q1.2024", "Q1.2024!$B$10:$H$14"},
      {"my_sheet", "my_sheet!$B$10:$H$14"},
      {"Sales-EU", "'Sales-EU'!$B$10:$H$14"},
  };
  std::vector<SheetSpec> sheets;
  for (const auto& c : cases) sheets.push_back({c.sheet});
  const std::string names =
      "<definedNames><definedName name=\"Local\" localSheetId=\"0\">Data!$A$1</definedName>"
      "<definedName name=\"Target\">Data!$B$10:$H$10</definedName></definedNames>";
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].sheet);
    WorkbookEditor book = open_fixture(workbook_with(sheets, "", names));
    book.set_defined_name("target", static_cast<int>(i), CellRect{10, 2, 14, 8});
    EXPECT_EQ(book.defined_name("TARGET"), cases[i].expected);
    Workbook saved = Workbook::open_bytes(book.save(), "saved.xlsx");
    ASSERT_EQ(saved.defined_names().size(), 2u);
    EXPECT_EQ(saved.defined_names()[1].refers_to, cases[i].expected);
    EXPECT_EQ(saved.defined_names()[0].refers_to, "Data!$A$1");
  }
}

TEST(WorkbookEditorNames, OnlyWorkbookLevelNamesAreFound) {
  WorkbookEditor book =
      open_fixture(workbook_with({{"Data"}}, "",
                                 "<definedNames><definedName name=\"Local\" "
                                 "localSheetId=\"0\">Data!$A$1</definedName></definedNames>"));
  EXPECT_EQ(book.defined_name("Local"), std::nullopt);
  EXPECT_THROW(book.set_defined_name("Local", 0, {1, 1, 1, 1}), EditError);
  EXPECT_THROW(book.set_defined_name("Missing", 0, {1, 1, 1, 1}), EditError);
}

TEST(WorkbookEditorSave, DropsTheCalculationChainAndAsksForAFullCalculation) {
  Entries e = workbook_with(
      {{"Data", R"(<sheetData><row r="1"><c r="A1"><f>1+1</f><v>2</v></c></row></sheetData>)"}}, "",
      R"(<definedNames><definedName name="N">Data!$A$1</definedName></definedNames>)"
      R"(<extLst><ext uri="{x}"/></extLst>)");
  add_part(e, "xl/calcChain.xml",
           "application/vnd.openxmlformats-officedocument.spreadsheetml.calcChain+xml",
           "<calcChain " + kNs + R"(><c r="A1" i="1"/></calcChain>)");
  std::string& rels = e[3].second;
  ASSERT_EQ(e[3].first, "xl/_rels/workbook.xml.rels");
  rels.insert(rels.rfind("</Relationships>"), R"(<Relationship Id="rId9" Type=")" + kRel +
                                                  R"(calcChain" Target="calcChain.xml"/>)");

  std::string out = open_fixture(e).save();
  Package saved = Package::read(out, "saved.xlsx");
  EXPECT_EQ(saved.find("/xl/calcChain.xml"), nullptr);
  EXPECT_THAT(saved.part("/xl/_rels/workbook.xml.rels"), Not(HasSubstr("calcChain")));
  EXPECT_THAT(saved.part("/[Content_Types].xml"), Not(HasSubstr("calcChain")));
  const std::string& workbook = saved.part("/xl/workbook.xml");
  // calcPr goes where the schema wants it: after the names, before extLst.
  auto names = workbook.find("</definedNames>");
  auto calc = workbook.find("fullCalcOnLoad=\"1\"");
  auto ext = workbook.find("<extLst>");
  ASSERT_NE(calc, std::string::npos);
  EXPECT_LT(names, calc);
  EXPECT_LT(calc, ext);
  expect_package_complete(out);

  Workbook back = Workbook::open_bytes(out, "saved.xlsx");
  const Cell& a1 = back.sheet("Data")->cell(1, 1);
  EXPECT_EQ(a1.formula, "=1+1");
  EXPECT_TRUE(a1.value.is_null()) << "the cached result is kept: " << a1.value.dump();
}

TEST(WorkbookEditorSave, KeepsAnExistingCalcPrAndItsSettings) {
  WorkbookEditor book = open_fixture(workbook_with({{"Data"}}, "", R"(<calcPr calcId="191029"/>)"));
  std::string workbook = part_of(book.save(), "/xl/workbook.xml");
  EXPECT_THAT(workbook, HasSubstr(R"(<calcPr calcId="191029" fullCalcOnLoad="1"/>)"));
  // Saving twice gives the same bytes: save() leaves the editor as it was.
  EXPECT_EQ(book.save(), book.save());
}

TEST(WorkbookEditorSave, CopiesEveryUntouchedPartAsStored) {
  Entries e = workbook_with(
      {{"One"}, {"Two", R"(<sheetData><row r="1"><c r="A1"><v>5</v></c></row></sheetData>)"}}, "",
      R"(<definedNames><definedName name="N">One!$A$1</definedName></definedNames>)");
  add_part(
      e, "xl/theme/theme1.xml", "application/vnd.openxmlformats-officedocument.theme+xml",
      "<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" name=\"T\"/>");
  add_part(e, "docProps/app.xml",
           "application/vnd.openxmlformats-officedocument.extended-properties+xml",
           "<Properties/>");
  const std::string original = make_zip(e);
  WorkbookEditor book = WorkbookEditor::open_bytes(original, "book.xlsx");
  book.set_defined_name("N", 1, {1, 1, 3, 1});
  const std::string out = book.save();
  auto before = stored_forms(original);
  auto after = stored_forms(out);
  ASSERT_EQ(before.size(), after.size());
  for (const auto& [name, stored] : before) {
    SCOPED_TRACE(name);
    if (name == "xl/workbook.xml") {
      EXPECT_NE(after[name], stored);
    } else {
      EXPECT_EQ(after[name], stored);
    }
  }
  EXPECT_EQ(Workbook::open_bytes(out, "saved.xlsx").sheet("Two")->value(1, 1), 5);
}

std::string table_part(const std::string& attributes, const std::string& inner) {
  return "<table " + kNs + " id=\"1\" name=\"Table1\" displayName=\"Sales\" " + attributes + ">" +
         inner +
         R"(<tableColumns count="3"><tableColumn id="1" name="A"/><tableColumn id="2" name="B"/>)"
         R"(<tableColumn id="3" name="C"/></tableColumns><tableStyleInfo name="TableStyleMedium2"/></table>)";
}

Entries workbook_with_table(const std::string& table_xml) {
  Entries e = workbook_with(
      {{"Data", R"(<sheetData/><tableParts count="1"><tablePart r:id="rId1"/></tableParts>)"}});
  set_part(e, "xl/worksheets/_rels/sheet1.xml.rels",
           kRelsOpen + R"(<Relationship Id="rId1" Type=")" + kRel +
               R"(table" Target="../tables/table1.xml"/></Relationships>)");
  add_part(e, "xl/tables/table1.xml",
           "application/vnd.openxmlformats-officedocument.spreadsheetml.table+xml", table_xml);
  return e;
}

TEST(WorkbookEditorTables, ResizeMovesTheFilterAndKeepsTheSortInsideTheTable) {
  struct Case {
    std::string what, attributes, inner;
    CellRect resize;
    std::vector<std::string> expected;  // pieces of the saved part
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {"header and data",
       R"(ref="A4:C5")",
       R"(<autoFilter ref="A4:C5"/><sortState ref="A5:C5"><sortCondition ref="B5:B5"/></sortState>)",
       {4, 1, 7, 3},
       {R"(ref="A4:C7")", R"(<autoFilter ref="A4:C7"/>)",
        R"(<sortState ref="A5:C7"><sortCondition ref="B5:B7"/>)"},
       {}},
      {"totals row stays last, sort inside the filter",
       R"(ref="A4:C6" totalsRowCount="1")",
       R"(<autoFilter ref="A4:C5"><sortState ref="A5:C5"><sortCondition ref="C5:C5"/></sortState></autoFilter>)",
       {4, 1, 10, 3},
       {R"(ref="A4:C10")", R"(<autoFilter ref="A4:C9">)",
        R"(<sortState ref="A5:C9"><sortCondition ref="C5:C9"/>)"},
       {}},
      {"a sort that no longer fits is dropped",
       R"(ref="A1:C10")",
       R"(<autoFilter ref="A1:C10"/><sortState ref="A6:C10"><sortCondition ref="A6:A10"/></sortState>)",
       {1, 1, 4, 3},
       {R"(ref="A1:C4")", R"(<autoFilter ref="A1:C4"/>)"},
       {"sortState", "sortCondition"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WorkbookEditor book = open_fixture(workbook_with_table(table_part(c.attributes, c.inner)));
    book.resize_table("Sales", c.resize);
    ASSERT_EQ(book.tables(0).size(), 1u);
    EXPECT_EQ(book.tables(0)[0].ref, c.resize);
    const std::string out = book.save();
    const std::string table = part_of(out, "/xl/tables/table1.xml");
    for (const auto& piece : c.expected) EXPECT_THAT(table, HasSubstr(piece));
    for (const auto& piece : c.absent) EXPECT_THAT(table, Not(HasSubstr(piece)));
    Workbook back = Workbook::open_bytes(out, "saved.xlsx");
    EXPECT_EQ(back.sheet("Data")->tables().at(0).ref, rect_address(c.resize));
  }
}

TEST(WorkbookEditorTables, ResizeRefusesWhatATableCannotBecome) {
  WorkbookEditor book = open_fixture(
      workbook_with_table(table_part(R"(ref="A4:C5")", R"(<autoFilter ref="A4:C5"/>)")));
  EXPECT_THROW(book.resize_table("Sales", {4, 1, 7, 4}), EditError);  // a column more
  EXPECT_THROW(book.resize_table("Sales", {4, 1, 4, 3}), EditError);  // no data row
  EXPECT_THROW(book.resize_table("Nothing", {4, 1, 7, 3}), EditError);
  EXPECT_THROW(book.resize_table("Sales", {0, 1, 7, 3}), EditError);
  book.resize_table("Table1", {4, 1, 6, 3});  // the internal name works too
  EXPECT_EQ(book.tables(0)[0].name, "Sales");
  EXPECT_EQ(book.tables(0)[0].ref, (CellRect{4, 1, 6, 3}));
}

std::string chart_over(const std::string& reference) {
  return R"(<c:chartSpace xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart"><c:chart><c:plotArea>)"
         R"(<c:barChart><c:ser><c:idx val="0"/><c:order val="0"/><c:val><c:numRef><c:f>)" +
         reference +
         R"(</c:f><c:numCache><c:ptCount val="1"/><c:pt idx="0"><c:v>1</c:v></c:pt></c:numCache></c:numRef>)"
         R"(</c:val></c:ser></c:barChart></c:plotArea></c:chart></c:chartSpace>)";
}

TEST(WorkbookEditorTables, ChartsOverAGrownTableOrNameFollowItsNewRows) {
  const std::string chart_type =
      "application/vnd.openxmlformats-officedocument.drawingml.chart+xml";
  {
    SCOPED_TRACE("table");
    Entries e = workbook_with_table(table_part(R"(ref="A4:C5")", R"(<autoFilter ref="A4:C5"/>)"));
    add_part(e, "xl/charts/chart1.xml", chart_type, chart_over("Data!$B$5:$B$5"));
    WorkbookEditor book = open_fixture(e);
    book.resize_table("Sales", {4, 1, 7, 3});
    EXPECT_THAT(part_of(book.save(), "/xl/charts/chart1.xml"),
                HasSubstr("<c:f>Data!$B$5:$B$7</c:f>"));
  }
  {
    SCOPED_TRACE("defined name");
    Entries e = workbook_with(
        {{"Data"}}, "",
        R"(<definedNames><definedName name="Target">Data!$B$10:$H$10</definedName></definedNames>)");
    add_part(e, "xl/charts/chart1.xml", chart_type, chart_over("Data!$C$10:$C$10"));
    WorkbookEditor book = open_fixture(e);
    book.set_defined_name("Target", 0, {10, 2, 14, 8});
    EXPECT_THAT(part_of(book.save(), "/xl/charts/chart1.xml"),
                HasSubstr("<c:f>Data!$C$10:$C$14</c:f>"));
  }
}

TEST(WorkbookEditorSave, ARebuiltNumberCacheCarriesTheFormatOfItsFirstCell) {
  // Styles: 1 a custom date, 2 the built-in percentage. A holds dates, B
  // percentages, C takes the date style of its column, D has none.
  Entries e = workbook_with(
      {{"Data", R"(<cols><col min="3" max="3" style="1"/></cols><sheetData>)"
                R"(<row r="5"><c r="A5" s="1"/><c r="B5" s="2"/></row></sheetData>)"}});
  std::string& rels = e[3].second;
  rels.insert(rels.rfind("</Relationships>"),
              "<Relationship Id=\"rIdS\" Type=\"" + kRel + "styles\" Target=\"styles.xml\"/>");
  add_part(e, "xl/styles.xml",
           "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml",
           R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
           R"(<numFmts count="1"><numFmt numFmtId="164" formatCode="dd/mm/yyyy"/></numFmts>)"
           R"(<cellXfs count="3"><xf numFmtId="0"/><xf numFmtId="164"/><xf numFmtId="9"/>)"
           R"(</cellXfs></styleSheet>)");
  const std::string series = [] {
    std::string out;
    for (const char* column : {"A", "B", "C", "D"}) {
      out += std::string(R"(<c:ser><c:val><c:numRef><c:f>Data!$)") + column + "$5:$" + column +
             R"($6</c:f><c:numCache><c:formatCode>0.0</c:formatCode><c:ptCount val="1"/>)"
             R"(</c:numCache></c:numRef></c:val></c:ser>)";
    }
    return out;
  }();
  add_part(e, "xl/charts/chart1.xml",
           "application/vnd.openxmlformats-officedocument.drawingml.chart+xml",
           R"(<c:chartSpace xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart">)"
           R"(<c:chart><c:plotArea><c:lineChart>)" + series +
               R"(</c:lineChart></c:plotArea></c:chart></c:chartSpace>)");
  WorkbookEditor book = open_fixture(e);
  const std::vector<Json> values(8, Json(45672));
  book.set_values(0, 5, 1, values.data(), 2, 4);
  const std::string chart = part_of(book.save(), "/xl/charts/chart1.xml");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"A", "dd/mm/yyyy"}, {"B", "0%"}, {"C", "dd/mm/yyyy"}, {"D", "General"}};
  for (const auto& [column, code] : expected) {
    SCOPED_TRACE(column);
    EXPECT_THAT(chart, HasSubstr("<c:f>Data!$" + column + "$5:$" + column +
                                 "$6</c:f><c:numCache><c:formatCode>" + code +
                                 "</c:formatCode><c:ptCount val=\"2\"/>"));
  }
}

TEST(WorkbookEditorView, ActiveAndFirstTabsCountChartSheetsInTheFile) {
  const std::string selected =
      R"(<sheetViews><sheetView tabSelected="1" workbookViewId="0"/></sheetViews><sheetData/>)";
  const std::string plain =
      R"(<sheetViews><sheetView workbookViewId="0"/></sheetViews><sheetData/>)";
  Entries e = workbook_with(
      {{"Chart", R"(<sheetViews><sheetView tabSelected="1" workbookViewId="0"/></sheetViews>)",
        true},
       {"One", selected},
       {"Two", plain}},
      R"(<bookViews><workbookView activeTab="1" firstSheet="0"/></bookViews>)");
  WorkbookEditor book = open_fixture(e);
  ASSERT_EQ(book.sheet_names(), (std::vector<std::string>{"One", "Two"}));
  EXPECT_EQ(book.active_sheet(), 0);
  EXPECT_EQ(book.first_visible_tab(), 0);

  book.set_active_sheet(1);
  book.set_first_visible_tab(1);
  EXPECT_EQ(book.active_sheet(), 1);
  EXPECT_EQ(book.first_visible_tab(), 1);
  const std::string out = book.save();
  EXPECT_THAT(part_of(out, "/xl/workbook.xml"),
              HasSubstr(R"(<workbookView activeTab="2" firstSheet="2"/>)"));
  EXPECT_THAT(part_of(out, "/xl/worksheets/sheet2.xml"), Not(HasSubstr("tabSelected=\"1\"")));
  EXPECT_THAT(part_of(out, "/xl/worksheets/sheet3.xml"), HasSubstr("tabSelected=\"1\""));
  EXPECT_THAT(part_of(out, "/xl/chartsheets/sheet1.xml"), Not(HasSubstr("tabSelected")));
}

// Chart1 (chart sheet, first tab), One (active), Two; the chart sheet's view
// as Excel writes it, or none at all.
Entries chart_sheet_first(const std::string& chart_xml, const std::string& book_view) {
  return workbook_with(
      {{"Chart1", chart_xml, true},
       {"One", R"(<sheetViews><sheetView tabSelected="1" workbookViewId="0"/></sheetViews>)"
               R"(<sheetData/>)"},
       {"Two", R"(<sheetViews><sheetView workbookViewId="0"/></sheetViews><sheetData/>)"}},
      "<bookViews>" + book_view + "</bookViews>");
}

TEST(WorkbookEditorView, ChartSheetTabsAreActivatedAndSelectedAsWorksheetTabsAre) {
  const std::string stored_view =
      R"(<sheetPr/><sheetViews><sheetView zoomScale="131" workbookViewId="0"/></sheetViews>)"
      R"(<pageMargins left="0.75" right="0.75" top="1" bottom="1" header="0.5" footer="0.5"/>)";
  const std::string no_view = R"(<sheetPr/><pageMargins left="0.75" right="0.75" top="1" )"
                              R"(bottom="1" header="0.5" footer="0.5"/>)";
  struct Case {
    std::string name, chart_xml;
    std::vector<int> activations;  // tab positions, in order
    std::string workbook_view;     // as saved
    std::string chart_sheet;       // in the saved chart sheet; empty: copied as stored
    bool one_selected, two_selected;
  };
  const Case cases[] = {
      {"chart sheet activated",
       stored_view,
       {0},
       R"(<workbookView activeTab="0"/>)",
       R"(<sheetView zoomScale="131" workbookViewId="0" tabSelected="1"/>)",
       false,
       false},
      {"chart sheet without a view gets one",
       no_view,
       {0},
       R"(<workbookView activeTab="0"/>)",
       R"(<sheetPr/><sheetViews><sheetView workbookViewId="0" tabSelected="1"/></sheetViews>)",
       false,
       false},
      {"activated, then a worksheet again: stored as it was",
       stored_view,
       {0, 2},
       R"(<workbookView activeTab="2"/>)",
       "",
       false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Entries e = chart_sheet_first(c.chart_xml, R"(<workbookView activeTab="1"/>)");
    WorkbookEditor book = open_fixture(e);
    const std::vector<SheetTab> tabs = book.tabs();
    ASSERT_EQ(tabs.size(), 3u);
    EXPECT_EQ(tabs[0].name, "Chart1");
    EXPECT_EQ(tabs[0].worksheet, std::nullopt);
    EXPECT_EQ(tabs[1].worksheet, 0);
    EXPECT_EQ(tabs[2].worksheet, 1);
    EXPECT_EQ(book.active_tab(), 1);
    for (int tab : c.activations) book.set_active_tab(tab);
    EXPECT_EQ(book.active_tab(), c.activations.back());

    const std::string out = book.save();
    EXPECT_THAT(part_of(out, "/xl/workbook.xml"), HasSubstr(c.workbook_view));
    const std::string chart = part_of(out, "/xl/chartsheets/sheet1.xml");
    if (c.chart_sheet.empty()) {
      EXPECT_EQ(stored_forms(out).at("xl/chartsheets/sheet1.xml"),
                stored_forms(make_zip(e)).at("xl/chartsheets/sheet1.xml"));
    } else {
      EXPECT_THAT(chart, HasSubstr(c.chart_sheet));
    }
    EXPECT_EQ(part_of(out, "/xl/worksheets/sheet2.xml").find("tabSelected") != std::string::npos,
              c.one_selected);
    EXPECT_EQ(part_of(out, "/xl/worksheets/sheet3.xml").find("tabSelected") != std::string::npos,
              c.two_selected);
    EXPECT_EQ(WorkbookEditor::open_bytes(out, "saved.xlsx").active_tab(), c.activations.back());
  }
}

TEST(WorkbookEditorView, TabStripStartCountsEveryTabAndNeverHidesAFirstChartSheet) {
  struct Case {
    std::string name, book_view;
    int start;
    std::string saved;  // the workbook view as saved
  };
  const Case cases[] = {
      {"to the first tab, nothing written", R"(<workbookView activeTab="1"/>)", 0,
       R"(<workbookView activeTab="1"/>)"},
      {"to the first tab from a later one", R"(<workbookView activeTab="1" firstSheet="2"/>)", 0,
       R"(<workbookView activeTab="1" firstSheet="0"/>)"},
      {"to the first worksheet", R"(<workbookView activeTab="1"/>)", 1,
       R"(<workbookView activeTab="1" firstSheet="1"/>)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkbookEditor book = open_fixture(chart_sheet_first("", c.book_view));
    book.set_tab_strip_start(c.start);
    EXPECT_EQ(book.tab_strip_start(), c.start);
    EXPECT_THAT(part_of(book.save(), "/xl/workbook.xml"), HasSubstr(c.saved));
  }
  WorkbookEditor book = open_fixture(chart_sheet_first("", ""));
  EXPECT_THROW(book.set_tab_strip_start(3), EditError);
  EXPECT_THROW(book.set_active_tab(-1), EditError);
}

TEST(WorkbookEditorView, SeveralAreasAreStoredWithBlanksAndTheActiveCellKeepsItsArea) {
  struct Case {
    std::string selection, active_cell, saved;
  };
  const Case cases[] = {
      {"A1:B2,D4", "D4", R"(<selection activeCell="D4" activeCellId="1" sqref="A1:B2 D4"/>)"},
      {"$A$1:$B$2,$D$4", "A1", R"(<selection activeCell="A1" sqref="A1:B2 D4"/>)"},
      {"A1:B2 D4", "B2", R"(<selection activeCell="B2" sqref="A1:B2 D4"/>)"},
      {"C3", "C3", R"(<selection activeCell="C3" sqref="C3"/>)"},
  };
  const std::string stored_areas[] = {"A1:B2 D4", "A1:B2 D4", "A1:B2 D4", "C3"};
  std::size_t i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selection + " " + c.active_cell);
    // Stored with an activeCellId that no longer holds.
    WorkbookEditor book = open_fixture(workbook_with(
        {{"Data", R"(<sheetViews><sheetView workbookViewId="0"><selection activeCell="F9" )"
                  R"(activeCellId="2" sqref="A1 C1 F9"/></sheetView></sheetViews><sheetData/>)"}}));
    SheetViewEdit view = book.sheet_view(0);
    view.selection = c.selection;
    view.active_cell = c.active_cell;
    book.set_sheet_view(0, view);
    EXPECT_THAT(part_of(book.save(), "/xl/worksheets/sheet1.xml"), HasSubstr(c.saved));
    EXPECT_EQ(book.sheet_view(0).selection, stored_areas[i++]);
  }
}

TEST(WorkbookEditorView, CreatesTheBookViewWhereTheSchemaWantsIt) {
  WorkbookEditor book = open_fixture(workbook_with({{"One"}, {"Two"}}, R"(<workbookPr/>)"));
  EXPECT_EQ(book.active_sheet(), 0);
  book.set_active_sheet(1);
  const std::string workbook = part_of(book.save(), "/xl/workbook.xml");
  EXPECT_THAT(
      workbook,
      HasSubstr(R"(<workbookPr/><bookViews><workbookView activeTab="1"/></bookViews><sheets>)"));
}

TEST(WorkbookEditorCells, TextsInAWorkbookWithoutSharedStringsGetANewTable) {
  WorkbookEditor book = open_fixture(workbook_with({{"Data"}}));
  book.set_value(0, 2, 3, Json("007"));
  const std::string out = book.save();
  expect_package_complete(out);
  Package saved = Package::read(out, "saved.xlsx");
  EXPECT_NE(saved.find("/xl/sharedStrings.xml"), nullptr);
  EXPECT_EQ(read_workbook_part(saved).shared_strings_part, "/xl/sharedStrings.xml");
  EXPECT_EQ(Workbook::open_bytes(out, "saved.xlsx").sheet("Data")->value(2, 3), "007");
}

TEST(WorkbookEditorSave, ALargeSheetIsWrittenInPiecesNeverWhole) {
  WorkbookEditor book = open_fixture(workbook_with({{"Data"}}));
  // About 8 MB of sheet XML and a shared-string part of over 1 MB.
  const int rows = 20'000;
  std::vector<Json> values;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < 10; ++c) {
      if (c % 2 == 0) {
        values.emplace_back("text & <" + std::to_string(r) + "_x" + std::to_string(c) + "_");
      } else {
        values.emplace_back(r * 0.25 + c);
      }
    }
  }
  book.set_values(0, 1, 1, values.data(), rows, 10);

  std::string joined;
  std::size_t pieces = 0, largest = 0;
  book.save_in_pieces([&](std::string_view piece) {
    joined.append(piece);
    ++pieces;
    largest = std::max(largest, piece.size());
  });
  EXPECT_EQ(joined, book.save());
  EXPECT_GT(pieces, 3u);
  // No piece holds the archive whole.
  EXPECT_LT(largest, joined.size() / 2);
  expect_package_complete(joined);
  Package saved = Package::read(joined, "saved.xlsx");
  EXPECT_GT(saved.part("/xl/worksheets/sheet1.xml").size(), 4'000'000u);
  Workbook back = Workbook::open_bytes(joined, "saved.xlsx");
  auto sheet = back.sheet("Data");
  EXPECT_EQ(sheet->value(rows, 1), "text & <" + std::to_string(rows - 1) + "_x0_");
  EXPECT_EQ(sheet->value(rows, 2), (rows - 1) * 0.25 + 1);
}

TEST(WorkbookEditorSave, AFailingWriterStopsTheSave) {
  WorkbookEditor book = open_fixture(workbook_with({{"Data"}}));
  book.set_value(0, 1, 1, Json("x"));
  int calls = 0;
  EXPECT_THROW(book.save_in_pieces([&](std::string_view) {
    ++calls;
    throw std::runtime_error("disk full");
  }),
               std::runtime_error);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(book.save().empty());  // the editor is still whole
}

TEST(WorkbookEditorCells, AddressesOffTheWorkbookAreEditErrors) {
  WorkbookEditor book = open_fixture(workbook_with({{"Data"}}));
  EXPECT_THROW(book.set_value(1, 1, 1, Json(1)), EditError);
  EXPECT_THROW(book.set_value(0, 0, 1, Json(1)), EditError);
  EXPECT_THROW(book.cell(0, 1, 16385), EditError);
  EXPECT_THROW(book.set_active_sheet(-1), EditError);
  EXPECT_THROW(book.tables(3), EditError);
}

TEST(WorkbookEditorOpen, AFileThatCannotBeReadIsAnXlsxErrorNamingIt) {
  const fs::path missing = fs::temp_directory_path() / "kalvora_no_such_book.xlsx";
  try {
    WorkbookEditor::open(missing);
    ADD_FAILURE() << "opened";
  } catch (const XlsxError& e) {
    EXPECT_THAT(e.what(), StartsWith(missing.string() + ": "));
  }
  for (std::string bytes :
       {std::string("not a zip"), make_zip(workbook_with({{"Data", "<sheetData><row>"}}))}) {
    try {
      WorkbookEditor::open_bytes(bytes, "bad.xlsx");
      ADD_FAILURE() << "opened";
    } catch (const XlsxError& e) {
      EXPECT_THAT(e.what(), StartsWith("bad.xlsx: "));
    }
  }
}

// Packages whose save could not be read back, or would lose edits, are
// refused when opened: two sheets over one part, a table without a display
// name, a declared shared-string part whose name a zip entry cannot carry.
// Each was found by the round-trip fuzzer.
TEST(WorkbookEditorOpen, RefusesPackagesItCouldNotSaveFaithfully) {
  struct Case {
    const char* file;
    const char* message;
  };
  const Case cases[] = {
      {"two-sheets-one-part.xlsx", "two sheets share the part"},
      {"table-without-displayName.xlsx", "lacks a display name"},
      {"sharedStrings-target-not-utf8.xlsx", "not a valid part name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path path = fs::path(KALVORA_TESTDATA_DIR) / "edit_refused" / c.file;
    try {
      WorkbookEditor::open(path);
      ADD_FAILURE() << "opened";
    } catch (const XlsxError& e) {
      EXPECT_THAT(e.what(), StartsWith(path.string() + ": "));
      EXPECT_THAT(e.what(), HasSubstr(c.message));
    }
  }
}

const fs::path kCorpus = KALVORA_XLSX_CORPUS_DIR;

bool is_hostile(const std::string& name) {
  for (std::string_view prefix : {"poc-", "crash-", "clusterfuzz-", "duplicate-filename"}) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

TEST(WorkbookEditorCorpus, HostileFilesFailToOpenNamingTheFile) {
  if (!fs::is_directory(kCorpus)) GTEST_SKIP() << "no corpus at " << kCorpus;
  for (const auto& entry : fs::directory_iterator(kCorpus)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".xlsx" || !is_hostile(name)) continue;
    SCOPED_TRACE(name);
    try {
      WorkbookEditor::open(entry.path());
      ADD_FAILURE() << "opened";
    } catch (const XlsxError& e) {
      EXPECT_THAT(e.what(), StartsWith(entry.path().string() + ": "));
    }
  }
}

// Open and save without edits: the package stays complete, reads back alike,
// and only the parts that recalculation must touch differ.
TEST(WorkbookEditorCorpus, SavedWorkbooksReadBackAndKeepUntouchedPartsAsStored) {
  if (!fs::is_directory(kCorpus)) GTEST_SKIP() << "no corpus at " << kCorpus;
  for (const auto& entry : fs::directory_iterator(kCorpus)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".xlsx" || is_hostile(name)) continue;
    SCOPED_TRACE(name);
    const std::string original = read_bytes(entry.path());
    std::string out;
    try {
      out = WorkbookEditor::open_bytes(original, name).save();
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    expect_package_complete(out);
    Package before = Package::read(original, name);
    Package after = Package::read(out, "saved.xlsx");
    WorkbookPart wb = read_workbook_part(before);
    std::set<std::string> may_change = {lower_ascii(wb.part_name), "/[content_types].xml",
                                        lower_ascii(wb.shared_strings_part)};
    may_change.insert(lower_ascii(wb.part_name.substr(0, wb.part_name.rfind('/')) + "/_rels" +
                                  wb.part_name.substr(wb.part_name.rfind('/')) + ".rels"));
    for (const SheetEntry& s : wb.sheets) may_change.insert(lower_ascii(s.part_name));
    auto stored_before = stored_forms(original);
    auto stored_after = stored_forms(out);
    for (const PackageEntry& e : before.entries()) {
      const PackageEntry* now = after.find("/" + e.name);
      if (now == nullptr) {
        EXPECT_THAT(e.name, HasSubstr("calcChain"));
        continue;
      }
      if (may_change.contains(lower_ascii("/" + e.name)) && now->data != e.data) continue;
      EXPECT_EQ(stored_after[now->name], stored_before[e.name]) << e.name;
    }
    EXPECT_THAT(after.part(wb.part_name), HasSubstr("fullCalcOnLoad=\"1\""));

    Workbook a = Workbook::open_bytes(original, name);
    Workbook b = Workbook::open_bytes(out, "saved.xlsx");
    ASSERT_EQ(a.sheet_names(), b.sheet_names());
    ASSERT_EQ(a.defined_names().size(), b.defined_names().size());
    for (const std::string& sheet : a.sheet_names()) {
      const Sheet& x = *a.sheet(sheet);
      const Sheet& y = *b.sheet(sheet);
      ASSERT_EQ(x.tables().size(), y.tables().size());
      for (int r = 1; r <= x.max_row(); ++r) {
        for (int c = 1; c <= x.max_column(); ++c) {
          if (!x.cell(r, c).formula.empty()) {
            EXPECT_EQ(x.cell(r, c).formula, y.cell(r, c).formula) << sheet << " " << r << "," << c;
          } else {
            EXPECT_EQ(x.value(r, c), y.value(r, c)) << sheet << " " << r << "," << c;
          }
        }
      }
    }
  }
}

// Sales at A4:C6: a header, one data row and a totals row with a label, a
// SUBTOTAL by column name and a sum over the data rows, styled; below it a
// note in row 9 that a grown table covers.
Entries table_with_totals() {
  const std::string sheet =
      R"(<sheetData>)"
      R"(<row r="4"><c r="A4" t="inlineStr"><is><t>Name</t></is></c><c r="B4" t="inlineStr"><is><t>Amount</t></is></c>)"
      R"(<c r="C4" t="inlineStr"><is><t>Count</t></is></c></row>)"
      R"(<row r="5"><c r="A5" s="1"/><c r="B5" s="1"><v>0</v></c><c r="C5" s="1"><v>1</v></c></row>)"
      R"(<row r="6" ht="22" customHeight="1"><c r="A6" s="2" t="inlineStr"><is><t>Total</t></is></c>)"
      R"(<c r="B6" s="3"><f>SUBTOTAL(109,Sales[Amount])</f><v>0</v></c><c r="C6" s="3"><f>SUM(C5:C5)</f><v>1</v></c></row>)"
      R"(<row r="9"><c r="A9" t="inlineStr"><is><t>note</t></is></c></row>)"
      R"(</sheetData><tableParts count="1"><tablePart r:id="rId1"/></tableParts>)";
  Entries e = workbook_with({{"Data", sheet}});
  set_part(e, "xl/worksheets/_rels/sheet1.xml.rels",
           kRelsOpen + R"(<Relationship Id="rId1" Type=")" + kRel +
               R"(table" Target="../tables/table1.xml"/></Relationships>)");
  add_part(
      e, "xl/tables/table1.xml",
      "application/vnd.openxmlformats-officedocument.spreadsheetml.table+xml",
      "<table " + kNs +
          R"( id="1" name="Table1" displayName="Sales" ref="A4:C6" totalsRowCount="1">)"
          R"(<autoFilter ref="A4:C5"/><tableColumns count="3">)"
          R"(<tableColumn id="1" name="Name" totalsRowLabel="Total"/>)"
          R"(<tableColumn id="2" name="Amount" totalsRowFunction="sum"/>)"
          R"(<tableColumn id="3" name="Count" totalsRowFunction="custom"><totalsRowFormula>SUM(C5:C5)</totalsRowFormula></tableColumn>)"
          R"(</tableColumns><tableStyleInfo name="TableStyleMedium2"/></table>)");
  return e;
}

TEST(WorkbookEditorTables, ATotalsRowMovesWithTheTablesEnd) {
  struct Case {
    std::string what;
    std::vector<CellRect> resizes;  // in order
    int totals_row;
    std::string filter, sum;
  };
  const Case cases[] = {
      {"grown over the note", {{4, 1, 9, 3}}, 9, R"(<autoFilter ref="A4:C8"/>)", "SUM(C5:C8)"},
      {"grown by one", {{4, 1, 7, 3}}, 7, R"(<autoFilter ref="A4:C6"/>)", "SUM(C5:C6)"},
      {"grown, then shrunk",
       {{4, 1, 12, 3}, {4, 1, 8, 3}},
       8,
       R"(<autoFilter ref="A4:C7"/>)",
       "SUM(C5:C7)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WorkbookEditor book = open_fixture(table_with_totals());
    for (const CellRect& r : c.resizes) book.resize_table("Sales", r);
    EXPECT_EQ(book.cell(0, c.totals_row, 1).value, "Total");
    EXPECT_EQ(book.cell(0, c.totals_row, 1).style, 2u);
    EXPECT_EQ(book.cell(0, c.totals_row, 2).formula, "=SUBTOTAL(109,Sales[Amount])");
    EXPECT_EQ(book.cell(0, c.totals_row, 2).style, 3u);
    EXPECT_EQ(book.cell(0, c.totals_row, 3).formula, "=" + c.sum);
    for (int row = 6; row < c.totals_row; ++row) {
      for (int column = 1; column <= 3; ++column) {
        EXPECT_TRUE(book.cell(0, row, column).value.is_null()) << row << "," << column;
        EXPECT_EQ(book.cell(0, row, column).formula, "") << row << "," << column;
      }
    }
    const std::string out = book.save();
    EXPECT_THAT(part_of(out, "/xl/tables/table1.xml"), HasSubstr(c.filter));
    EXPECT_THAT(part_of(out, "/xl/tables/table1.xml"),
                HasSubstr("<totalsRowFormula>" + c.sum + "</totalsRowFormula>"));
    const std::string sheet = part_of(out, "/xl/worksheets/sheet1.xml");
    EXPECT_THAT(sheet, HasSubstr("<row r=\"" + std::to_string(c.totals_row) +
                                 "\" ht=\"22\" customHeight=\"1\""));
    if (c.totals_row >= 9) {
      EXPECT_THAT(sheet, Not(HasSubstr("note")));
    } else {
      EXPECT_THAT(sheet, HasSubstr("note"));
    }
    EXPECT_THAT(sheet, Not(HasSubstr("<row r=\"12\"")));
    EXPECT_THAT(sheet, Not(HasSubstr("<row r=\"6\" ht")));
    Workbook back = Workbook::open_bytes(out, "saved.xlsx");
    EXPECT_EQ(back.sheet("Data")->value(c.totals_row, 1), "Total");
  }
}

TEST(WorkbookEditorTables, HeaderCellsWrittenRenameTheirColumns) {
  using Write = std::function<void(WorkbookEditor&)>;
  struct Case {
    std::string what;
    Write write;
    std::vector<std::string> names;  // the three columns', which the header cells then hold
  };
  const Case cases[] = {
      {"a text",
       [](WorkbookEditor& b) { b.set_value(0, 4, 2, Json("Price")); },
       {"Name", "Price", "Count"}},
      {"a number and a flag",
       [](WorkbookEditor& b) {
         const Json values[] = {Json(12), Json(true), Json(2.5)};
         b.set_values(0, 4, 1, values, 1, 3);
       },
       {"12", "TRUE", "2.5"}},
      {"emptied",
       [](WorkbookEditor& b) { b.set_value(0, 4, 3, Json()); },
       {"Name", "Amount", "Column3"}},
      {"a name another column has",
       [](WorkbookEditor& b) { b.set_value(0, 4, 1, Json("count")); },
       {"count2", "Amount", "Count"}},
      {"the same text twice",
       [](WorkbookEditor& b) {
         const Json values[] = {Json("X"), Json("X"), Json("X2")};
         b.set_values(0, 4, 1, values, 1, 3);
       },
       {"X", "X2", "X22"}},
      {"a pasted row with a formula",
       [](WorkbookEditor& b) {
         b.copy_range(0, {5, 1, 5, 3}, {4, 1, 4, 3});
       },
       {"Column1", "0", "1"}},
      {"a cell beside the header",
       [](WorkbookEditor& b) { b.set_value(0, 4, 4, Json("Side")); },
       {"Name", "Amount", "Count"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WorkbookEditor book = open_fixture(table_with_totals());
    c.write(book);
    for (int column = 1; column <= 3; ++column) {
      EXPECT_EQ(book.cell(0, 4, column).value, c.names[static_cast<std::size_t>(column - 1)]);
      EXPECT_EQ(book.cell(0, 4, column).formula, "");
    }
    const std::string table = part_of(book.save(), "/xl/tables/table1.xml");
    for (std::size_t i = 0; i < c.names.size(); ++i) {
      EXPECT_THAT(table, HasSubstr("<tableColumn id=\"" + std::to_string(i + 1) + "\" name=\"" +
                                   c.names[i] + "\""));
    }
  }
}

TEST(WorkbookEditorCorpus, AGrownTableWithATotalsRowTakesItsFilterChartAndPivotAlong) {
  if (!fs::is_directory(kCorpus)) GTEST_SKIP() << "no corpus at " << kCorpus;
  WorkbookEditor book = WorkbookEditor::open(kCorpus / "DataTableCities.xlsx");
  const int sheet = book.sheet_index("Table").value();
  auto tables = book.tables(sheet);
  ASSERT_EQ(tables.size(), 2u);
  auto big = std::find_if(tables.begin(), tables.end(),
                          [](const EditedTable& t) { return t.name == "BigCity"; });
  ASSERT_NE(big, tables.end());
  EXPECT_EQ(big->ref, (CellRect{2, 3, 15, 6}));
  EXPECT_EQ(big->totals_row_count, 1);
  book.resize_table("BigCity", {2, 3, 20, 6});
  EXPECT_THROW(book.resize_table("BigCity", {2, 3, 20, 9}), EditError);
  EXPECT_THROW(book.resize_table("SmallCity", {2, 6, 15, 9}), EditError);  // onto BigCity
  const std::string out = book.save();
  expect_package_complete(out);
  const std::string table = part_of(out, "/xl/tables/table1.xml");
  EXPECT_THAT(table, HasSubstr(R"(ref="C2:F20")"));
  EXPECT_THAT(table, HasSubstr(R"(<autoFilter ref="C2:F19"/>)"));
  const std::string chart = part_of(out, "/xl/charts/chart1.xml");
  EXPECT_THAT(chart, HasSubstr("<c:f>Table!$E$3:$E$19</c:f>"));
  EXPECT_THAT(chart, HasSubstr("<c:f>Table!$K$3:$K$14</c:f>"));  // SmallCity did not grow
  EXPECT_THAT(part_of(out, "/xl/pivotCache/pivotCacheDefinition1.xml"),
              HasSubstr("refreshOnLoad=\"1\""));
  Workbook back = Workbook::open_bytes(out, "saved.xlsx");
  std::map<std::string, std::string> refs;
  for (const Table& t : back.sheet("Table")->tables()) refs[t.display_name] = t.ref;
  EXPECT_EQ(refs["BigCity"], "C2:F20");
  EXPECT_EQ(refs["SmallCity"], "I2:L15");
}

}  // namespace
}  // namespace kalvora::xlsx

namespace kalvora::xlsx {
namespace {

TEST(WorkbookEditorFormulas, ReadsCellsNamesAndHiddenRowsAsFormulasSeeThem) {
  const std::string data =
      R"(<sheetData><row r="1"><c r="A1"><v>1.5</v></c><c r="B1" t="s"><v>0</v></c>)"
      R"(<c r="C1" t="b"><v>1</v></c><c r="D1" t="e"><v>#N/A</v></c><c r="E1" s="1"/></row>)"
      R"(<row r="2" hidden="1"><c r="A2"><f t="shared" ref="A2:A3" si="0">A1*2</f><v>3</v></c>)"
      R"(<c r="B2" cm="1"><f t="array" ref="B2:B3">A1:A2</f><v>1</v></c></row>)"
      R"(<row r="3"><c r="A3"><f t="shared" si="0"/></c><c r="B3"><v>3</v></c></row></sheetData>)";
  Entries e = workbook_with({{"Chart", "", true}, {"Data", data}}, "",
                            R"(<definedNames><definedName name="Rate">0.2</definedName>)"
                            R"(<definedName name="Here" localSheetId="1">Data!$A$1</definedName>)"
                            R"(<definedName name="Elsewhere" localSheetId="0">1</definedName>)"
                            R"(</definedNames>)");
  set_part(e, "xl/sharedStrings.xml", "<sst " + kNs + R"(><si><t>txt</t></si></sst>)");
  std::string& rels = e[3].second;
  rels.insert(rels.rfind("</Relationships>"), R"(<Relationship Id="rId9" Type=")" + kRel +
                                                  R"(sharedStrings" Target="sharedStrings.xml"/>)");
  WorkbookEditor book = open_fixture(e);

  std::vector<std::string> seen;
  book.for_each_stored_cell(0, [&](StoredCell& c) {
    std::string line = rect_address({c.row, c.column, c.row, c.column}) + " " +
                       std::to_string(static_cast<int>(c.kind)) + " ";
    line += c.kind == StoredCell::Kind::kNumber    ? foundations::format_float(c.number)
            : c.kind == StoredCell::Kind::kBoolean ? (c.boolean ? "TRUE" : "FALSE")
                                                   : c.text;
    if (!c.formula.empty()) line += " =" + c.formula;
    if (c.array_ref) line += " {" + rect_address(*c.array_ref) + "}";
    if (c.dynamic_array) line += " dynamic";
    seen.push_back(line);
  });
  EXPECT_THAT(seen, ::testing::ElementsAre("A1 1 1.5", "B1 2 txt", "C1 3 TRUE", "D1 4 #N/A",
                                           "A2 1 3.0 =A1*2", "B2 1 1.0 =A1:A2 {B2:B3} dynamic",
                                           "A3 0  =A2*2", "B3 1 3.0"));
  EXPECT_EQ(book.hidden_rows(0), std::vector<int>{2});

  std::vector<StoredName> names = book.defined_names();
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0].name, "Rate");
  EXPECT_FALSE(names[0].sheet.has_value());
  EXPECT_EQ(names[0].formula, "0.2");
  EXPECT_EQ(names[1].sheet, std::optional<int>(0)) << "tab 1 is worksheet 0";
  EXPECT_FALSE(names[1].local_to_other_sheet);
  EXPECT_TRUE(names[2].local_to_other_sheet) << "local to the chart sheet";
}

TEST(WorkbookEditorFormulas, ReadsTheCellsOfAnAreaInPlace) {
  const std::string data =
      R"(<sheetData><row r="2"><c r="B2"><v>1</v></c><c r="C2" s="1"/>)"
      R"(<c r="D2"><f>B2*2</f><v>2</v></c><c r="F2" t="s"><v>0</v></c></row>)"
      R"(<row r="4"><c r="B4" t="b"><v>1</v></c><c r="E4"><v>4</v></c></row>)"
      R"(<row r="5"><c r="A5" s="1"/></row></sheetData>)";
  Entries e = workbook_with({{"Data", data}});
  set_part(e, "xl/sharedStrings.xml", "<sst " + kNs + R"(><si><t>txt</t></si></sst>)");
  std::string& rels = e[3].second;
  rels.insert(rels.rfind("</Relationships>"), R"(<Relationship Id="rId9" Type=")" + kRel +
                                                  R"(sharedStrings" Target="sharedStrings.xml"/>)");
  const WorkbookEditor book = open_fixture(e);
  auto read = [&](const CellRect& area, StoredRowHint* hint, int stop_after = 100) {
    std::vector<std::string> seen;
    book.for_each_stored_value(
        0, area,
        [&](StoredCell& c) {
          std::string line = rect_address({c.row, c.column, c.row, c.column}) + " ";
          line += c.kind == StoredCell::Kind::kNumber    ? foundations::format_float(c.number)
                  : c.kind == StoredCell::Kind::kBoolean ? (c.boolean ? "TRUE" : "FALSE")
                  : c.kind == StoredCell::Kind::kEmpty   ? "empty"
                                                         : c.text;
          EXPECT_TRUE(c.formula.empty()) << "formulas are not read";
          seen.push_back(line);
          return static_cast<int>(seen.size()) < stop_after;
        },
        hint);
    return seen;
  };
  using V = std::vector<std::string>;
  struct Case {
    const char* what;
    CellRect area;
    V expected;
    int stop_after = 100;
  };
  const std::vector<Case> cases = {
      // Styled cells without a value are no cells; the formula cell is one.
      {"the whole block", {1, 1, 5, 6}, V{"B2 1.0", "D2 2.0", "F2 txt", "B4 TRUE", "E4 4.0"}},
      {"columns inside", {2, 3, 4, 5}, V{"D2 2.0", "E4 4.0"}},
      {"a column", {1, 2, 1048576, 2}, V{"B2 1.0", "B4 TRUE"}},
      {"rows without cells", {3, 1, 3, 16384}, V{}},
      {"stopped", {1, 1, 5, 6}, V{"B2 1.0", "D2 2.0"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(read(c.area, nullptr, c.stop_after), c.expected);
  }
  // One hint across reads of single cells: within a row, into a row the
  // sheet lacks, and back.
  StoredRowHint hint;
  const std::vector<std::pair<CellRect, V>> reads = {
      {{2, 2, 2, 2}, V{"B2 1.0"}}, {{2, 6, 2, 6}, V{"F2 txt"}}, {{2, 5, 2, 5}, V{}},
      {{3, 2, 3, 2}, V{}},         {{4, 5, 4, 5}, V{"E4 4.0"}}, {{2, 4, 2, 4}, V{"D2 2.0"}},
      {{1, 1, 5, 6}, V{"B2 1.0", "D2 2.0", "F2 txt", "B4 TRUE", "E4 4.0"}}};
  for (const auto& [area, expected] : reads) {
    SCOPED_TRACE(rect_address(area));
    EXPECT_EQ(read(area, &hint), expected);
  }
  EXPECT_EQ(book.used_cells(0), (std::optional<CellRect>(CellRect{2, 2, 4, 6})));
  std::vector<std::string> formulas;
  book.for_each_stored_formula(0, [&](StoredCell& c) { formulas.push_back(c.formula); });
  EXPECT_EQ(formulas, V{"B2*2"});
}

TEST(WorkbookEditorFormulas, SavesTheResultsGivenOnEditedAndUntouchedSheets) {
  const std::string formulas =
      R"(<sheetData><row r="1"><c r="A1" t="str"><f>"a"&amp;"b"</f><v>stale</v></c>)"
      R"(<c r="B1"><f>1/0</f></c><c r="C1"><f>NOW()</f><v>4</v></c>)"
      R"(<c r="D1"><f t="array" ref="D1:E1">{1,2}=1</f></c><c r="E1"><v>0</v></c></row>)"
      R"(<row r="2"><c r="A2"><f>0.1+0.2</f></c></row></sheetData>)";
  const std::map<std::pair<int, int>, FormulaValue> results = {
      {{1, 1}, std::string("ab")},   {{1, 2}, CellError{"#DIV/0!"}}, {{1, 4}, true},
      {{1, 5}, false},               {{2, 1}, 0.30000000000000004}};
  const std::map<std::string, Json> expected = {
      {"A1", "ab"}, {"B1", "#DIV/0!"}, {"C1", nullptr}, {"D1", true}, {"E1", false},
      {"A2", 0.30000000000000004}};
  for (bool edited : {false, true}) {
    SCOPED_TRACE(edited ? "edited sheet" : "untouched sheet");
    WorkbookEditor book = open_fixture(workbook_with({{"Data", formulas}}));
    if (edited) book.set_value(0, 9, 9, Json("x"));
    for (const auto& [at, value] : results) book.set_formula_result(0, at.first, at.second, value);
    std::string out = book.save();
    EXPECT_EQ(out, book.save()) << "saving twice gives the same bytes";
    Workbook back = Workbook::open_bytes(out, "saved.xlsx");
    for (const auto& [address, value] : expected) {
      SCOPED_TRACE(address);
      auto at = parse_rect(address);
      EXPECT_EQ(back.sheet("Data")->cell(at->first_row, at->first_column).value, value);
    }
    EXPECT_THAT(part_of(out, "/xl/workbook.xml"), HasSubstr("fullCalcOnLoad=\"1\""));
    const std::string sheet = part_of(out, "/xl/worksheets/sheet1.xml");
    EXPECT_THAT(sheet, HasSubstr(R"(<c r="A1" t="str"><f>"a"&amp;"b"</f><v>ab</v></c>)"));
    EXPECT_THAT(sheet, HasSubstr(R"(<c r="B1" t="e"><f>1/0</f><v>#DIV/0!</v></c>)"));
    EXPECT_THAT(sheet, HasSubstr(R"(<c r="C1"><f>NOW()</f></c>)"));
  }
}

}  // namespace
}  // namespace kalvora::xlsx
