#include "xlsx/workbook.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "xlsx/package.h"
#include "xlsx/sheet_reader.h"
#include "xlsx/test_zip.h"

namespace kalvora::xlsx {
namespace {

using foundations::Json;
using ::testing::HasSubstr;
using xlsx::fixtures::Entries;
using xlsx::fixtures::kRel;
using xlsx::fixtures::make_zip;
using xlsx::fixtures::set_part;
using xlsx::fixtures::workbook_parts;

const std::string kRelsOpen = R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
const std::string kMainNs = R"(xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
                            R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";

Workbook open(const Entries& entries) { return Workbook::open_bytes(make_zip(entries), "book.xlsx"); }

// The message of the XlsxError that opening `entries` and reading every sheet gives.
std::string error_of(const Entries& entries) {
  try {
    Workbook wb = open(entries);
    for (const auto& name : wb.sheet_names()) wb.sheet(name);
  } catch (const XlsxError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(SheetCells, ReadEveryKindOfValue) {
  const std::string sst =
      "<si><t>plain</t></si>"
      "<si><r><t>rich </t></r><r><rPr><b/></rPr><t>text</t></r><rPh><t>ignored</t></rPh></si>"
      "<si><t xml:space=\"preserve\"> </t></si>"
      "<si><t>line_x000D_break _x005F_x0041_</t></si>";
  const std::string data =
      R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c><c r="C1" t="s"><v>2</v></c><c r="D1" t="s"><v>3</v></c></row>)"
      R"(<row r="2"><c r="A2"><v>3</v></c><c r="B2"><v>3.5</v></c><c r="C2"><v>1E-3</v></c><c r="D2"><v>3.0</v></c>)"
      R"(<c r="E2" t="n"><v>-12</v></c><c r="F2"><v>99999999999999999999</v></c><c r="G2" s="3"><v>45292</v></c></row>)"
      R"(<row r="3"><c r="A3" t="b"><v>1</v></c><c r="B3" t="b"><v>0</v></c><c r="C3" t="e"><v>#N/A</v></c>)"
      R"(<c r="D3" t="inlineStr"><is><t>inline</t></is></c><c r="E3" t="inlineStr"><is><r><t>in</t></r><r><t>line</t></r></is></c>)"
      R"(<c r="F3" t="str"><v>formula text</v></c><c r="G3" t="d"><v>2024-01-01T00:00:00</v></c></row>)"
      R"(<row r="4"><c r="A4" s="1"/><c r="B4" t="s" s="2"/></row>)";
  Workbook wb = open(workbook_parts(data, sst));
  const Sheet* s = wb.sheet("Sheet1");
  ASSERT_NE(s, nullptr);
  struct Case {
    std::string_view ref;
    int row, column;
    CellKind kind;
    Json value;
  };
  const Case cases[] = {
      {"A1", 1, 1, CellKind::kText, "plain"},
      {"B1 rich text runs joined, phonetic left out", 1, 2, CellKind::kText, "rich text"},
      {"C1 whitespace kept", 1, 3, CellKind::kText, " "},
      {"D1 escapes decoded", 1, 4, CellKind::kText, "line\rbreak _x0041_"},
      {"A2 whole", 2, 1, CellKind::kInteger, 3},
      {"B2 fraction", 2, 2, CellKind::kNumber, 3.5},
      {"C2 exponent", 2, 3, CellKind::kNumber, 0.001},
      {"D2 3.0 stays fractional", 2, 4, CellKind::kNumber, 3.0},
      {"E2", 2, 5, CellKind::kInteger, -12},
      {"F2 beyond 64 bits", 2, 6, CellKind::kNumber, 1e20},
      {"G2 a date stays its serial number", 2, 7, CellKind::kInteger, 45292},
      {"A3", 3, 1, CellKind::kBoolean, true},
      {"B3", 3, 2, CellKind::kBoolean, false},
      {"C3", 3, 3, CellKind::kError, "#N/A"},
      {"D3", 3, 4, CellKind::kText, "inline"},
      {"E3", 3, 5, CellKind::kText, "inline"},
      {"F3", 3, 6, CellKind::kText, "formula text"},
      {"G3", 3, 7, CellKind::kText, "2024-01-01T00:00:00"},
      {"A4 styled, no value", 4, 1, CellKind::kEmpty, nullptr},
      {"B4 typed, no value", 4, 2, CellKind::kEmpty, nullptr},
      {"H9 nothing there", 9, 8, CellKind::kEmpty, nullptr},
      {"outside", 0, -3, CellKind::kEmpty, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ref);
    const Cell& cell = s->cell(c.row, c.column);
    EXPECT_EQ(cell.kind, c.kind);
    EXPECT_EQ(cell.value, c.value);
    EXPECT_EQ(cell.value.is_number_integer(), c.value.is_number_integer());
    EXPECT_EQ(s->stored_value(c.row, c.column), c.value);
  }
  EXPECT_EQ(s->max_row(), 4);
  EXPECT_EQ(s->max_column(), 7);
}

TEST(ParseCellNumber, KeepsWholeAndFractionalApart) {
  EXPECT_TRUE(parse_cell_number(" 42 ")->is_number_integer());
  EXPECT_TRUE(parse_cell_number("-0")->is_number_integer());
  EXPECT_TRUE(parse_cell_number("1e3")->is_number_float());
  for (std::string_view bad : {"", "abc", "inf", "nan", "1,5", "0x10", "1e999", "--1", "1.2.3"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_cell_number(bad).has_value());
  }
}

TEST(SheetCells, GiveFormulasAsStoredAndTheirCachedValuesAsComputed) {
  const std::string data =
      R"(<row r="1"><c r="A1"><v>1</v></c><c r="B1"><f>A1*2</f><v>2</v></c><c r="C1"><f>NOW()</f></c>)"
      R"(<c r="D1" t="str"><f>"a"&amp;"b"</f><v>ab</v></c><c r="E1" t="e"><f>1/0</f><v>#DIV/0!</v></c></row>)"
      R"(<row r="2"><c r="A2"><v>2</v></c><c r="B2"><f t="shared" ref="B2:C4" si="0">A2+$A$1</f><v>3</v></c>)"
      R"(<c r="C2"><f t="shared" si="0"/><v>4</v></c></row>)"
      R"(<row r="3"><c r="B3"><f t="shared" si="0"/><v>1</v></c><c r="C3"><f t="shared" si="7"/><v>5</v></c></row>)"
      R"(<row r="4"><c r="A4"><f t="array" ref="A4:A5">{1;2}</f><v>1</v></c></row>)"
      R"(<row r="5"><c r="A5"><v>2</v></c><c r="B5"><f>A1</f><v></v></c><c r="C5" t="str"><f>""</f><v></v></c></row>)";
  Workbook wb = open(workbook_parts(data));
  const Sheet& s = *wb.sheet("Sheet1");
  struct Case {
    std::string_view ref;
    int row, column;
    Json stored, computed;
  };
  const Case cases[] = {
      {"B1", 1, 2, "=A1*2", 2},
      {"C1 never computed", 1, 3, "=NOW()", nullptr},
      {"D1", 1, 4, "=\"a\"&\"b\"", "ab"},
      {"E1", 1, 5, "=1/0", "#DIV/0!"},
      {"B2 shared anchor", 2, 2, "=A2+$A$1", 3},
      {"C2 shared, one column right", 2, 3, "=B2+$A$1", 4},
      {"B3 shared, one row down", 3, 2, "=A3+$A$1", 1},
      {"C3 shared with no anchor", 3, 3, 5, 5},
      {"A4 array anchor", 4, 1, "={1;2}", 1},
      {"A5 inside the array", 5, 1, 2, 2},
      {"B5 empty cached value, as openpyxl writes it", 5, 2, "=A1", nullptr},
      {"C5 empty text result", 5, 3, "=\"\"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ref);
    EXPECT_EQ(s.stored_value(c.row, c.column), c.stored);
    EXPECT_EQ(s.value(c.row, c.column), c.computed);
  }
}

TEST(SheetCells, PlaceCellsWithoutReferencesAndOutOfOrder) {
  // The r attributes are optional: a cell without one follows the previous.
  const std::string data =
      R"(<row><c><v>1</v></c><c><v>2</v></c></row>)"
      R"(<row r="5"><c r="C5"><v>3</v></c><c><v>4</v></c></row>)"
      R"(<row r="3"><c r="B3"><v>5</v></c><c r="A3"><v>6</v></c></row>)";
  Workbook wb = open(workbook_parts(data));
  const Sheet& s = *wb.sheet("Sheet1");
  EXPECT_EQ(s.value(1, 1), 1);
  EXPECT_EQ(s.value(1, 2), 2);
  EXPECT_EQ(s.value(5, 3), 3);
  EXPECT_EQ(s.value(5, 4), 4);
  EXPECT_EQ(s.value(3, 2), 5);
  EXPECT_EQ(s.value(3, 1), 6);
  EXPECT_EQ(s.max_row(), 5);
  EXPECT_EQ(s.max_column(), 4);
}

TEST(SheetCells, EmptySheetHasNoUsedRange) {
  Entries parts = workbook_parts("");
  set_part(parts, "xl/worksheets/sheet1.xml", "<worksheet " + kMainNs + "/>");
  Workbook wb = open(parts);
  EXPECT_EQ(wb.sheet("Sheet1")->max_row(), 0);
  EXPECT_EQ(wb.sheet("Sheet1")->max_column(), 0);
  EXPECT_EQ(wb.sheet("Sheet1")->cell(1, 1).kind, CellKind::kEmpty);
}

TEST(SheetCells, RefuseDamagedCellsNamingFileSheetAndCell) {
  struct Case {
    std::string name, data, sst, message;
  };
  const Case cases[] = {
      {"row past the sheet", R"(<row r="1048577"><c><v>1</v></c></row>)", "", "row number '1048577' is outside"},
      {"row zero", R"(<row r="0"/>)", "", "row number '0'"},
      {"column past XFD", R"(<row r="1"><c r="XFE1"><v>1</v></c></row>)", "", "cell reference 'XFE1' is not a cell"},
      {"absurd row in reference", R"(<row r="1"><c r="A99999999999"/></row>)", "", "'A99999999999'"},
      {"huge shared-string index", R"(<row r="1"><c r="A1" t="s"><v>4294967296000</v></c></row>)",
       "<si><t>x</t></si>", "cell A1 refers to shared string '4294967296000', but there are 1"},
      {"shared string without table", R"(<row r="1"><c r="B1" t="s"><v>0</v></c></row>)", "",
       "cell B1 refers to shared string '0', but there are 0"},
      {"not a number", R"(<row r="2"><c r="C2"><v>12abc</v></c></row>)", "", "cell C2 holds '12abc', not a number"},
      {"not a boolean", R"(<row r="2"><c r="C2" t="b"><v>yes</v></c></row>)", "", "not a boolean"},
      {"unknown type", R"(<row r="2"><c r="C2" t="zz"><v>1</v></c></row>)", "", "unknown type 'zz'"},
      {"malformed XML", R"(<row r="1"><c r="A1"><v>1</v></row>)", "", "/xl/worksheets/sheet1.xml is not well-formed XML"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string message = error_of(workbook_parts(c.data, c.sst));
    EXPECT_THAT(message, HasSubstr("book.xlsx: "));
    if (c.name != "malformed XML") {
      EXPECT_THAT(message, HasSubstr("sheet 'Sheet1' (/xl/worksheets/sheet1.xml): "));
    }
    EXPECT_THAT(message, HasSubstr(c.message));
  }
}

TEST(Workbook, RefusesBrokenPackagesNamingTheFile) {
  auto without = [](std::string name) {
    Entries parts = workbook_parts("", "<si><t>x</t></si>");
    std::erase_if(parts, [&](const auto& p) { return p.first == name; });
    return parts;
  };
  auto with = [](std::string name, std::string content) {
    Entries parts = workbook_parts("", "<si><t>x</t></si>");
    set_part(parts, name, content);
    return parts;
  };
  struct Case {
    std::string name;
    Entries parts;
    std::string message;
  };
  const Case cases[] = {
      {"no package relationships", without("_rels/.rels"), "no workbook part is declared in _rels/.rels"},
      {"no workbook part", without("xl/workbook.xml"), "workbook part /xl/workbook.xml is missing"},
      {"no sheet part", without("xl/worksheets/sheet1.xml"), "sheet 'Sheet1': part /xl/worksheets/sheet1.xml is missing"},
      {"no shared strings part", without("xl/sharedStrings.xml"), "part /xl/sharedStrings.xml is missing"},
      {"no workbook relationships", without("xl/_rels/workbook.xml.rels"), "refers to relationship 'rId1'"},
      {"a Word document",
       with("[Content_Types].xml",
            R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Override PartName="/xl/workbook.xml" )"
            R"(ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)"),
       "not a workbook: its main part is of type application/vnd.openxmlformats-officedocument.wordprocessingml"},
      {"root is not a workbook", with("xl/workbook.xml", "<document/>"), "/xl/workbook.xml is not a workbook part"},
      {"DTD", with("xl/sharedStrings.xml", R"(<!DOCTYPE sst [<!ENTITY a "aaaa">]><sst><si><t>&a;</t></si></sst>)"),
       "/xl/sharedStrings.xml declares a DTD"},
      {"two sheets of one name",
       with("xl/workbook.xml", "<workbook " + kMainNs +
                                   R"(><sheets><sheet name="Data" r:id="rId1"/><sheet name="DATA" r:id="rId1"/></sheets></workbook>)"),
       "two sheets are named 'DATA'"},
      {"sheet part outside the package",
       with("xl/_rels/workbook.xml.rels",
            kRelsOpen + R"(<Relationship Id="rId1" Type=")" + kRel + R"(worksheet" Target="../../sheet1.xml"/></Relationships>)"),
       "points outside the package (../../sheet1.xml)"},
      {"name scoped to a missing sheet",
       with("xl/workbook.xml", "<workbook " + kMainNs +
                                   R"(><sheets><sheet name="Sheet1" r:id="rId1"/></sheets><definedNames>)"
                                   R"(<definedName name="x" localSheetId="4">Sheet1!A1</definedName></definedNames></workbook>)"),
       "defined name 'x' belongs to sheet number 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string message = error_of(c.parts);
    EXPECT_THAT(message, HasSubstr("book.xlsx: "));
    EXPECT_THAT(message, HasSubstr(c.message));
  }
}

TEST(Workbook, RefusesAnXmlPartTooLargeToParse) {
  Entries parts = workbook_parts("");
  set_part(parts, "xl/worksheets/sheet1.xml", "<worksheet>" + std::string(64 << 20, ' ') + "</worksheet>");
  EXPECT_THAT(error_of(parts), HasSubstr("book.xlsx: /xl/worksheets/sheet1.xml is too large to read"));
}

TEST(Workbook, OpenNamesAMissingFileAndADirectory) {
  struct Case {
    std::string path, message;
  };
  const Case cases[] = {{"/nonexistent/dir/book.xlsx", "/nonexistent/dir/book.xlsx: file not found"},
                        {"/", "/: not a file"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      Workbook::open(c.path);
      ADD_FAILURE() << "no error";
    } catch (const XlsxError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(Workbook, ListsWorksheetsInOrderWithNamesAndTables) {
  Entries parts = workbook_parts(R"(<row r="1"><c r="A1"><v>1</v></c></row>)");
  set_part(parts, "xl/workbook.xml",
           "<workbook " + kMainNs +
               R"(><sheets><sheet name="Zeta" sheetId="3" r:id="rId3"/><sheet name="Chart" sheetId="2" r:id="rId2"/>)"
               R"(<sheet name="Alpha &amp; co" sheetId="1" r:id="rId1"/></sheets><definedNames>)"
               R"(<definedName name="Target">'Alpha &amp; co'!$B$10:$H$10</definedName>)"
               R"(<definedName name="_xlnm.Print_Area" localSheetId="2" hidden="1">'Alpha &amp; co'!$A$1:$C$3</definedName>)"
               R"(</definedNames></workbook>)");
  set_part(parts, "xl/_rels/workbook.xml.rels",
           kRelsOpen + R"(<Relationship Id="rId1" Type=")" + kRel + R"(worksheet" Target="/xl/worksheets/sheet1.xml"/>)" +
               R"(<Relationship Id="rId2" Type=")" + kRel + R"(chartsheet" Target="chartsheets/sheet1.xml"/>)" +
               R"(<Relationship Id="rId3" Type=")" + kRel + R"(worksheet" Target="worksheets/sheet1.xml"/>)" +
               "</Relationships>");
  set_part(parts, "xl/worksheets/_rels/sheet1.xml.rels",
           kRelsOpen + R"(<Relationship Id="rId1" Type=")" + kRel + R"(table" Target="../tables/table1.xml"/>)" +
               R"(<Relationship Id="rId2" Type=")" + kRel + R"(table" Target="/xl/tables/table2.xml"/>)" +
               R"(<Relationship Id="rId3" Type=")" + kRel + R"(hyperlink" Target="https://x.org" TargetMode="External"/>)" +
               "</Relationships>");
  set_part(parts, "xl/tables/table1.xml",
           "<table " + kMainNs + R"( id="1" name="Table1" displayName="Patients" ref="A4:F6" totalsRowCount="1"/>)");
  set_part(parts, "xl/tables/table2.xml",
           "<x:table xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" id=\"2\" "
           "name=\"T2\" displayName=\"T2\" ref=\"H1:H3\" headerRowCount=\"0\"/>");
  Workbook wb = open(parts);

  EXPECT_EQ(wb.sheet_names(), (std::vector<std::string>{"Zeta", "Alpha & co"}));
  EXPECT_EQ(wb.sheet("Chart"), nullptr);
  EXPECT_EQ(wb.sheet("zeta"), nullptr);
  EXPECT_EQ(wb.path(), "book.xlsx");

  ASSERT_EQ(wb.defined_names().size(), 2u);
  EXPECT_EQ(wb.defined_names()[0].name, "Target");
  EXPECT_EQ(wb.defined_names()[0].refers_to, "'Alpha & co'!$B$10:$H$10");
  EXPECT_FALSE(wb.defined_names()[0].local_sheet.has_value());
  EXPECT_EQ(wb.defined_names()[1].local_sheet, 2);
  EXPECT_EQ(wb.defined_names()[1].local_sheet_name, "Alpha & co");
  EXPECT_TRUE(wb.defined_names()[1].hidden);

  const auto& tables = wb.sheet("Zeta")->tables();
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables[0].name, "Table1");
  EXPECT_EQ(tables[0].display_name, "Patients");
  EXPECT_EQ(tables[0].ref, "A4:F6");
  EXPECT_EQ(tables[0].header_row_count, 1);  // not declared: one header row
  EXPECT_EQ(tables[0].totals_row_count, 1);
  EXPECT_EQ(tables[1].header_row_count, 0);
  EXPECT_EQ(tables[1].totals_row_count, 0);
  EXPECT_EQ(wb.sheet("Alpha & co")->value(1, 1), 1);
}

TEST(Workbook, ReadsStrictOoxml) {
  const std::string strict_rel = "http://purl.oclc.org/ooxml/officeDocument/relationships/";
  const std::string strict_ns = R"(xmlns="http://purl.oclc.org/ooxml/spreadsheetml/main" )"
                                R"(xmlns:r="http://purl.oclc.org/ooxml/officeDocument/relationships")";
  Entries parts = workbook_parts("", "<si><t>x</t></si>");
  set_part(parts, "_rels/.rels",
           kRelsOpen + R"(<Relationship Id="rId1" Type=")" + strict_rel + R"(officeDocument" Target="xl/workbook.xml"/></Relationships>)");
  set_part(parts, "xl/workbook.xml",
           "<workbook " + strict_ns + R"( conformance="strict"><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>)");
  set_part(parts, "xl/_rels/workbook.xml.rels",
           kRelsOpen + R"(<Relationship Id="rId1" Type=")" + strict_rel + R"(worksheet" Target="worksheets/sheet1.xml"/>)" +
               R"(<Relationship Id="rId2" Type=")" + strict_rel + R"(sharedStrings" Target="sharedStrings.xml"/></Relationships>)");
  set_part(parts, "xl/worksheets/sheet1.xml",
           "<worksheet " + strict_ns + R"(><sheetData><row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1"><v>7</v></c></row></sheetData></worksheet>)");
  Workbook wb = open(parts);
  EXPECT_EQ(wb.sheet("S")->value(1, 1), "x");
  EXPECT_EQ(wb.sheet("S")->value(1, 2), 7);
}

TEST(SheetCells, BoundTextThatRepeatedSharedStringsWouldMultiply) {
  // 300 cells showing one 1 MiB string would be 300 MiB of copies.
  std::string row = R"(<row r="1">)";
  for (int c = 1; c <= 300; ++c) row += R"(<c t="s"><v>0</v></c>)";
  row += "</row>";
  Package package = Package::read(make_zip(workbook_parts(row)), "book.xlsx");
  std::vector<std::string> shared_strings = {std::string(1 << 20, 'a')};
  ReadBudget budget;
  budget.text_bytes = 10 << 20;
  try {
    read_sheet_cells(package, "/xl/worksheets/sheet1.xml", "Sheet1", shared_strings, budget);
    ADD_FAILURE() << "no error";
  } catch (const XlsxError& e) {
    EXPECT_THAT(e.what(), HasSubstr("book.xlsx: sheet 'Sheet1' (/xl/worksheets/sheet1.xml): cell text adds up"));
  }
}

TEST(Workbook, ReadsAConfigurationSheetOf2000Rows) {
  std::string sst, data;
  for (int i = 0; i < 100; ++i) sst += "<si><t>field_" + std::to_string(i) + "</t></si>";
  for (int r = 1; r <= 2000; ++r) {
    data += "<row r=\"" + std::to_string(r) + "\">";
    for (int c = 0; c < 12; ++c) {
      std::string ref = std::string(1, static_cast<char>('A' + c)) + std::to_string(r);
      if (c % 3 == 0) {
        data += "<c r=\"" + ref + "\" t=\"s\"><v>" + std::to_string((r + c) % 100) + "</v></c>";
      } else if (c % 3 == 1) {
        data += "<c r=\"" + ref + "\"><v>" + std::to_string(r * c) + ".25</v></c>";
      } else {
        data += "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>[\"path\", \"" + ref + "\"]</t></is></c>";
      }
    }
    data += "</row>";
  }
  // Its speed is measured in bench/mapping_bench, not here.
  std::string zip = make_zip(workbook_parts(data, sst));
  Workbook wb = Workbook::open_bytes(zip, "config.xlsx");
  const Sheet* s = wb.sheet("Sheet1");
  EXPECT_EQ(s->max_row(), 2000);
  EXPECT_EQ(s->value(2000, 12), "[\"path\", \"L2000\"]");
}

TEST(Workbook, SheetsMayBeReadFromSeveralThreads) {
  Workbook wb = open(workbook_parts(R"(<row r="1"><c r="A1"><v>5</v></c></row>)"));
  std::vector<std::thread> threads;
  std::atomic<int> seen{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] { seen += wb.sheet("Sheet1")->value(1, 1).get<int>(); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(seen, 20);
}

}  // namespace
}  // namespace kalvora::xlsx
