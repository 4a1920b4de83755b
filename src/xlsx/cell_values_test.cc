// Values the editor writes that depend on the workbook or on Excel's limits:
// dates in the workbook's own date system, texts no longer than a cell holds.
// Each case is saved and read back as a reader of the file would see it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "xlsx/cell_text_limit.h"
#include "xlsx/package.h"
#include "xlsx/test_zip.h"
#include "xlsx/workbook.h"
#include "xlsx/workbook_editor.h"

namespace kalvora::xlsx {
namespace {

using fixtures::kNs;
using fixtures::kRel;
using foundations::Json;
using ::testing::HasSubstr;

// One sheet whose A1 to A3 carry style 1 (a date format) and B1 to B3 style
// 0 (General); `workbook_pr` goes first in the workbook part, as Excel puts it.
std::string make_book(const std::string& workbook_pr) {
  auto parts = fixtures::workbook_parts(R"(<row r="1"><c r="A1" s="1"/><c r="B1"/></row>)"
                                        R"(<row r="2"><c r="A2" s="1"/><c r="B2"/></row>)"
                                        R"(<row r="3"><c r="A3" s="1"/><c r="B3"/></row>)");
  fixtures::set_part(
      parts, "xl/workbook.xml",
      "<workbook " + kNs + ">" + workbook_pr +
          R"(<sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>)");
  fixtures::set_part(
      parts, "xl/_rels/workbook.xml.rels",
      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type=")" +
          kRel +
          R"(worksheet" Target="worksheets/sheet1.xml"/>)"
          R"(<Relationship Id="rId2" Type=")" +
          kRel + R"(styles" Target="styles.xml"/></Relationships>)");
  fixtures::set_part(
      parts, "xl/styles.xml",
      R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
      R"(<cellXfs count="2"><xf numFmtId="0"/><xf numFmtId="14"/></cellXfs></styleSheet>)");
  return fixtures::make_zip(parts);
}

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(WorkbookEditorValues, DatesBecomeSerialsOfTheWorkbooksDateSystem) {
  struct Case {
    std::string name;
    std::string workbook_pr;
    std::string text;
    bool date1904;
    Json expected;
  };
  const Case cases[] = {
      {"no workbookPr", "", "15/01/2025", false, 45672},
      {"workbookPr without the flag", R"(<workbookPr defaultThemeVersion="124226"/>)", "15/01/2025",
       false, 45672},
      {"1904 as 1", R"(<workbookPr date1904="1"/>)", "15/01/2025", true, 44210},
      {"1904 as true", R"(<workbookPr date1904="true" defaultThemeVersion="124226"/>)",
       "2025-01-15", true, 44210},
      {"1900 as 0", R"(<workbookPr date1904="0"/>)", "2025-01-15", false, 45672},
      {"1900 as false", R"(<workbookPr date1904="false"/>)", "2025-01-15", false, 45672},
      {"1904 date and time", R"(<workbookPr date1904="1"/>)", "15/01/2025 18:00", true, 44210.75},
      {"1904 first day", R"(<workbookPr date1904="1"/>)", "1904-01-01", true, 0},
      // A day the 1904 system cannot count stays the text it was.
      {"1904 day before its first", R"(<workbookPr date1904="1"/>)", "31/12/1903", true,
       "31/12/1903"},
      {"1900 phantom leap day's eve", "", "28/02/1900", false, 59},
      {"1900 first March", "", "01/03/1900", false, 61},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WorkbookEditor editor = WorkbookEditor::open_bytes(make_book(c.workbook_pr), "book.xlsx");
    EXPECT_EQ(editor.date1904(), c.date1904);
    editor.set_value(0, 1, 1, c.text);                  // date-formatted
    editor.set_value(0, 1, 2, c.text);                  // General: a text stays text
    const Json block[] = {Json(c.text), Json(c.text)};  // the bulk write converts alike
    editor.set_values(0, 2, 1, block, 2, 1);
    EXPECT_EQ(editor.cell(0, 1, 1).value, c.expected);

    const std::string saved = editor.save();
    EXPECT_THAT(Package::read(saved, "saved.xlsx").part("/xl/workbook.xml"),
                HasSubstr(c.workbook_pr));  // the workbook keeps its system
    Workbook reread = Workbook::open_bytes(saved, "saved.xlsx");
    EXPECT_EQ(reread.date1904(), c.date1904);
    const Sheet& sheet = *reread.sheet("Sheet1");
    for (int row = 1; row <= 3; ++row) {
      SCOPED_TRACE(row);
      EXPECT_EQ(sheet.value(row, 1), c.expected);
    }
    EXPECT_EQ(sheet.value(1, 2), c.text);
  }
}

TEST(WorkbookEditorValues, NeverWritesATextLongerThanACellHolds) {
  const std::size_t limit = XLSX_MAX_CELL_TEXT;
  const std::string face = "\xF0\x9F\x98\x80";  // a UTF-16 pair
  struct Case {
    std::string name;
    Json value;
    std::string kept;
  };
  const std::string long_json_text = repeat("x", limit);
  const Case cases[] = {
      {"at the limit", repeat("a", limit), repeat("a", limit)},
      {"one over", repeat("a", limit + 1), repeat("a", limit)},
      {"pair across the limit", repeat("a", limit - 1) + face, repeat("a", limit - 1)},
      {"pair ending on the limit", repeat("a", limit - 2) + face + "b",
       repeat("a", limit - 2) + face},
      // ["xxx..."] is the text written: its first 32,767 characters.
      {"array as JSON text", Json::array({long_json_text}), "[\"" + repeat("x", limit - 2)},
      {"object as JSON text", Json{{"k", long_json_text}}, "{\"k\":\"" + repeat("x", limit - 6)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WorkbookEditor editor = WorkbookEditor::open_bytes(make_book(""), "book.xlsx");
    editor.set_value(0, 1, 2, c.value);
    const Json block[] = {c.value, Json("short")};
    editor.set_values(0, 2, 2, block, 2, 1);
    EXPECT_EQ(editor.cell(0, 1, 2).value, c.kept);

    Workbook reread = Workbook::open_bytes(editor.save(), "saved.xlsx");
    const Sheet& sheet = *reread.sheet("Sheet1");
    EXPECT_EQ(sheet.value(1, 2), c.kept);
    EXPECT_EQ(sheet.value(2, 2), c.kept);
    EXPECT_EQ(sheet.value(3, 2), "short");
  }
}

}  // namespace
}  // namespace kalvora::xlsx
