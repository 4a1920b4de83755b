// Workbooks that Excel opens although they bend the format: a legacy sheet
// listed without a part, and Excel-saved files from the shared corpus whose
// zip headers disagree with their central directory.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <string>
#include <vector>

#include "xlsx/error.h"
#include "xlsx/package.h"
#include "xlsx/test_zip.h"
#include "xlsx/workbook.h"
#include "xlsx/workbook_editor.h"

namespace kalvora::xlsx {
namespace {

namespace fs = std::filesystem;
using fixtures::Entries;
using fixtures::kNs;
using fixtures::make_zip;
using fixtures::set_part;
using foundations::Json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Whether libzip's strict check finds every local header in step with the
// central directory: what the engine writes must pass it.
bool consistent_zip(const std::string& bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* zip = source == nullptr ? nullptr
                                 : zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (zip == nullptr && source != nullptr) zip_source_free(source);
  zip_error_fini(&error);
  if (zip == nullptr) return false;
  zip_discard(zip);
  return true;
}

// The bytes of every entry, by name.
std::map<std::string, std::string> entries_of(const std::string& bytes) {
  std::map<std::string, std::string> out;
  const Package package = Package::read(bytes, "out.xlsx");
  for (const PackageEntry& e : package.entries()) out[e.name] = e.data;
  return out;
}

// Sheet1 (a worksheet holding A1 "keep"), then a dialog sheet listed with an
// empty relationship id and a macro sheet with none, as Excel lists the
// legacy sheets it saved without a part.
Entries workbook_with_sheets_without_part() {
  Entries e = fixtures::workbook_parts(
      R"(<row r="1"><c r="A1" t="inlineStr"><is><t>keep</t></is></c></row>)");
  set_part(e, "xl/workbook.xml",
           "<workbook " + kNs +
               R"(><bookViews><workbookView activeTab="1"/></bookViews><sheets>)"
               R"(<sheet name="Sheet1" sheetId="1" r:id="rId1"/>)"
               R"(<sheet name="Dialog1" sheetId="2" r:id=""/>)"
               R"(<sheet name="Macro1" sheetId="3"/>)"
               R"(</sheets><definedNames>)"
               R"(<definedName name="OnDialog">Dialog1!$A$1</definedName>)"
               R"(<definedName name="Local" localSheetId="2">Macro1!$B$2</definedName>)"
               R"(<definedName name="Cell">Sheet1!$A$1</definedName>)"
               R"(</definedNames></workbook>)");
  return e;
}

TEST(SheetWithoutPart, IsListedByTheWorkbookButNeverReadAsAWorksheet) {
  Workbook wb = Workbook::open_bytes(make_zip(workbook_with_sheets_without_part()), "legacy.xlsx");
  EXPECT_THAT(wb.sheet_names(), ElementsAre("Sheet1"));
  EXPECT_EQ(wb.sheet("Dialog1"), nullptr);
  EXPECT_EQ(wb.sheet("Sheet1")->value(1, 1), "keep");
  ASSERT_EQ(wb.defined_names().size(), 3u);
  EXPECT_EQ(wb.defined_names()[1].local_sheet, 2);
  EXPECT_EQ(wb.defined_names()[1].local_sheet_name, "Macro1");
}

TEST(SheetWithoutPart, IsKnownToTheEditorAndSavedAsStored) {
  WorkbookEditor editor =
      WorkbookEditor::open_bytes(make_zip(workbook_with_sheets_without_part()), "legacy.xlsx");
  EXPECT_THAT(editor.sheet_names(), ElementsAre("Sheet1"));
  struct Case {
    std::string name;
    bool without_part;
  };
  const Case cases[] = {{"Dialog1", true}, {"macro1", true}, {"Sheet1", false}, {"Other", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(editor.is_sheet_without_part(c.name), c.without_part);
  }

  editor.set_value(0, 2, 1, Json("written"));
  const std::string saved = editor.save();
  EXPECT_TRUE(consistent_zip(saved));
  const std::string workbook_xml = entries_of(saved).at("xl/workbook.xml");
  EXPECT_THAT(workbook_xml, HasSubstr(R"(<sheet name="Dialog1" sheetId="2" r:id=""/>)"));
  EXPECT_THAT(workbook_xml, HasSubstr(R"(<sheet name="Macro1" sheetId="3"/>)"));
  EXPECT_THAT(workbook_xml, HasSubstr("Dialog1!$A$1"));

  Workbook back = Workbook::open_bytes(saved, "legacy.xlsx");
  EXPECT_EQ(back.sheet("Sheet1")->value(1, 1), "keep");
  EXPECT_EQ(back.sheet("Sheet1")->value(2, 1), "written");
  EXPECT_NO_THROW(WorkbookEditor::open_bytes(saved, "legacy.xlsx"));
}

TEST(SheetWithoutPart, ARelationshipIdTheWorkbookLacksIsStillRefused) {
  Entries e = workbook_with_sheets_without_part();
  set_part(e, "xl/workbook.xml",
           "<workbook " + kNs +
               R"(><sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/>)"
               R"(<sheet name="Ghost" sheetId="2" r:id="rId7"/></sheets></workbook>)");
  for (bool editor : {false, true}) {
    SCOPED_TRACE(editor ? "editor" : "reader");
    try {
      if (editor) {
        WorkbookEditor::open_bytes(make_zip(e), "legacy.xlsx");
      } else {
        Workbook::open_bytes(make_zip(e), "legacy.xlsx");
      }
      ADD_FAILURE() << "opened";
    } catch (const XlsxError& error) {
      EXPECT_THAT(error.what(),
                  HasSubstr("legacy.xlsx: sheet 'Ghost' refers to relationship 'rId7'"));
    }
  }
}

// ---------------------------------------------------------------------------
// Excel-saved workbooks from the shared corpus.

const fs::path kAccepts = fs::path(KALVORA_XLSX_CORPUS_DIR) / "excel-accepts";

class ExcelAccepts : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::is_directory(kAccepts)) GTEST_SKIP() << "the shared corpus is absent: no " << kAccepts;
  }
};

TEST_F(ExcelAccepts, WorkbooksWhoseZipHeadersDisagreeOpenFillAndSave) {
  struct Case {
    std::string file;
    std::string sheet;  // filled from `row`, columns `first` to `last`
    std::string name;   // the defined name grown over the filled rows
    int row, first, last;
  };
  const Case cases[] = {
      {"InvalidPrintTitles2.xlsx", "MAIL PLAN", "MAIL_PLAN", 10, 2, 6},
      {"Revision_NameCommentChange.xlsx", "Sheet3", "myName", 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path path = kAccepts / c.file;
    const std::string original = read_workbook_file(path);
    ASSERT_FALSE(consistent_zip(original)) << "the corpus file no longer shows the fault";
    ASSERT_NO_THROW(Workbook::open(path));

    WorkbookEditor editor = WorkbookEditor::open(path);
    const int sheet = editor.sheet_index(c.sheet).value();
    const int rows = 3;
    const CellRect block{c.row, c.first, c.row + rows - 1, c.last};
    editor.copy_range(sheet, CellRect{c.row, c.first, c.row, c.last}, block);
    std::vector<Json> values;
    for (int r = 0; r < rows; ++r) {
      for (int col = c.first; col <= c.last; ++col)
        values.emplace_back("v" + std::to_string(r) + "." + std::to_string(col));
    }
    editor.set_values(sheet, c.row, c.first, values.data(), rows, c.last - c.first + 1);
    editor.set_defined_name(c.name, sheet, block);
    const std::string saved = editor.save();
    EXPECT_TRUE(consistent_zip(saved));

    Workbook back = Workbook::open_bytes(saved, c.file);
    const Sheet* filled = back.sheet(c.sheet);
    ASSERT_NE(filled, nullptr);
    for (int r = 0; r < rows; ++r) {
      for (int col = c.first; col <= c.last; ++col) {
        EXPECT_EQ(filled->value(c.row + r, col),
                  values[static_cast<std::size_t>(r * (c.last - c.first + 1) + col - c.first)]);
      }
    }
    // Every part the fill had no reason to change (themes, properties,
    // revision logs) is kept byte for byte.
    const auto before = entries_of(original);
    const auto after = entries_of(saved);
    for (const auto& [name, data] : before) {
      if (name == "xl/workbook.xml" || name.starts_with("xl/worksheets/") ||
          name == "xl/sharedStrings.xml" || name == "xl/calcChain.xml" ||
          name == "[Content_Types].xml" || name == "xl/_rels/workbook.xml.rels") {
        continue;
      }
      SCOPED_TRACE(name);
      ASSERT_TRUE(after.contains(name));
      EXPECT_EQ(after.at(name), data);
    }
  }
}

TEST_F(ExcelAccepts, RevisionPartsAreKeptAsTheyAre) {
  const fs::path path = kAccepts / "Revision_NameCommentChange.xlsx";
  WorkbookEditor editor = WorkbookEditor::open(path);
  editor.set_value(editor.sheet_index("Sheet1").value(), 1, 1, Json(1));
  const auto before = entries_of(read_workbook_file(path));
  const auto after = entries_of(editor.save());
  int revision_parts = 0;
  for (const auto& [name, data] : before) {
    if (!name.starts_with("xl/revisions/")) continue;
    SCOPED_TRACE(name);
    ++revision_parts;
    ASSERT_TRUE(after.contains(name));
    EXPECT_EQ(after.at(name), data);
  }
  EXPECT_GT(revision_parts, 0);
  EXPECT_THAT(after.at("xl/_rels/workbook.xml.rels"), HasSubstr("revisions/revisionHeaders.xml"));
}

TEST_F(ExcelAccepts, AListedSheetWhosePartIsMissingIsRefusedNamingFileAndPart) {
  const fs::path path = kAccepts / "TestIssue459.xlsx";
  for (bool editor : {false, true}) {
    SCOPED_TRACE(editor ? "editor" : "reader");
    try {
      if (editor) {
        WorkbookEditor::open(path);
      } else {
        Workbook::open(path);
      }
      ADD_FAILURE() << "opened";
    } catch (const XlsxError& error) {
      EXPECT_THAT(error.what(), StartsWith(path.string() + ": "));
      EXPECT_THAT(error.what(),
                  HasSubstr("sheet 'Sheet2': part /xl/worksheets/sheet2.xml is missing"));
    }
  }
}

}  // namespace
}  // namespace kalvora::xlsx
