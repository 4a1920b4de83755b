// Workbooks written by the other tools our users and tests meet: libxlsxwriter
// (written here), openpyxl and LibreOffice (fixtures in testdata/, made by
// testdata/make_fixtures.py).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "xlsx/workbook.h"

#ifdef KALVORA_HAVE_XLSXWRITER
#include <xlsxwriter.h>
#endif

namespace kalvora::xlsx {
namespace {

using foundations::Json;
using ::testing::ElementsAre;
namespace fs = std::filesystem;

const fs::path kTestdata = KALVORA_TESTDATA_DIR;

#ifdef KALVORA_HAVE_XLSXWRITER
TEST(Producers, LibxlsxwriterWorkbookReadsBack) {
  // Its two ways of writing: shared strings, and inline strings row by row.
  for (bool constant_memory : {false, true}) {
    SCOPED_TRACE(constant_memory ? "constant memory" : "shared strings");
    fs::path path = fs::path(::testing::TempDir()) /
                    (constant_memory ? "lxw_constant.xlsx" : "lxw_shared.xlsx");
    lxw_workbook_options options = {};
    options.constant_memory = constant_memory;
    lxw_workbook* wb = workbook_new_opt(path.string().c_str(), &options);
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Excel_Sheets");
    worksheet_write_string(ws, 0, 0, "workbook_id", nullptr);
    worksheet_write_string(ws, 0, 1, "amount", nullptr);
    worksheet_write_string(ws, 1, 0, "wb_main", nullptr);
    worksheet_write_number(ws, 1, 1, 3, nullptr);
    worksheet_write_string(ws, 2, 0, "été ✓", nullptr);
    worksheet_write_number(ws, 2, 1, 2.5, nullptr);
    worksheet_write_boolean(ws, 3, 0, 1, nullptr);
    worksheet_write_formula_num(ws, 3, 1, "=B2+B3", nullptr, 5.5);
    lxw_worksheet* second = workbook_add_worksheet(wb, "Patients");
    lxw_table_options table = {};
    table.name = const_cast<char*>("PatientTable");
    if (!constant_memory) worksheet_add_table(second, 3, 0, 5, 5, &table);  // not in that mode
    workbook_define_name(wb, "Target", "=Patients!$B$10:$H$10");
    workbook_define_name(wb, "Patients!Local", "=Patients!$A$1");
    ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);

    Workbook book = Workbook::open(path);
    EXPECT_THAT(book.sheet_names(), ElementsAre("Excel_Sheets", "Patients"));
    const Sheet& s = *book.sheet("Excel_Sheets");
    EXPECT_EQ(s.max_row(), 4);
    EXPECT_EQ(s.max_column(), 2);
    EXPECT_EQ(s.value(1, 1), "workbook_id");
    EXPECT_EQ(s.value(2, 2), 3);
    EXPECT_EQ(s.cell(2, 2).kind, CellKind::kInteger);
    EXPECT_EQ(s.value(3, 1), "été ✓");
    EXPECT_EQ(s.value(3, 2), 2.5);
    EXPECT_EQ(s.value(4, 1), true);
    EXPECT_EQ(s.stored_value(4, 2), "=B2+B3");
    EXPECT_EQ(s.value(4, 2), 5.5);

    if (!constant_memory) {
      const Table& t = book.sheet("Patients")->tables().at(0);
      EXPECT_EQ(t.display_name, "PatientTable");
      EXPECT_EQ(t.ref, "A4:F6");
      EXPECT_EQ(t.header_row_count, 1);
    }
    ASSERT_EQ(book.defined_names().size(), 2u);
    for (const DefinedName& n : book.defined_names()) {
      if (n.name == "Target") {
        EXPECT_EQ(n.refers_to, "Patients!$B$10:$H$10");
        EXPECT_FALSE(n.local_sheet.has_value());
      } else {
        EXPECT_EQ(n.name, "Local");
        EXPECT_EQ(n.local_sheet_name, "Patients");
      }
    }
  }
}
#endif

// The workbook of make_fixtures.py, as openpyxl wrote it and as LibreOffice
// saved it again. openpyxl writes no computed values, and a fractional
// number without fraction ("3" for 3.0); LibreOffice computes the formulas.
TEST(Producers, OpenpyxlAndLibreOfficeWorkbooksReadBack) {
  for (std::string file : {"openpyxl.xlsx", "libreoffice.xlsx"}) {
    SCOPED_TRACE(file);
    const bool computed = file == "libreoffice.xlsx";
    Workbook wb = Workbook::open(kTestdata / file);
    EXPECT_THAT(wb.sheet_names(), ElementsAre("Inclusions_Mapping", "Monthly Report"));
    const Sheet& s = *wb.sheet("Inclusions_Mapping");
    EXPECT_EQ(s.max_row(), 5);
    EXPECT_EQ(s.max_column(), 6);
    EXPECT_EQ(s.value(1, 1), "field_name");
    EXPECT_EQ(s.value(2, 1), "Age (years)");
    EXPECT_EQ(s.value(3, 2), "[\"vitals\", \"weight\"]");
    EXPECT_EQ(s.value(2, 3), 3);
    EXPECT_EQ(s.value(3, 3), -12);
    EXPECT_EQ(s.value(4, 3), 1000000000000);
    EXPECT_EQ(s.value(3, 4), 2.5);
    EXPECT_EQ(s.value(4, 4), 0.001);
    EXPECT_EQ(s.value(2, 5), true);
    EXPECT_EQ(s.value(3, 5), false);
    EXPECT_EQ(s.value(2, 6), 45306.5);  // 2024-01-15 12:00 as its serial number
    EXPECT_TRUE(s.value(4, 2).is_null());
    EXPECT_EQ(s.stored_value(5, 3), "=C2+C3");
    EXPECT_EQ(s.stored_value(5, 4), "=SUM(D2:D4)");
    EXPECT_EQ(s.value(5, 3), computed ? Json(-9) : Json(nullptr));
    EXPECT_EQ(s.value(5, 4), computed ? Json(5.501) : Json(nullptr));

    const Sheet& report = *wb.sheet("Monthly Report");
    EXPECT_EQ(report.value(5, 1), "été");
    EXPECT_EQ(report.value(5, 6), 7);

    const std::vector<DefinedName>& names = wb.defined_names();
    auto target =
        std::find_if(names.begin(), names.end(), [](const auto& n) { return n.name == "Target"; });
    ASSERT_NE(target, names.end());
    EXPECT_EQ(target->refers_to, "'Monthly Report'!$A$5:$F$5");
    EXPECT_FALSE(target->local_sheet.has_value());
    auto local =
        std::find_if(names.begin(), names.end(), [](const auto& n) { return n.name == "Local"; });
    ASSERT_NE(local, names.end());
    EXPECT_EQ(local->local_sheet, 1);
  }
}

TEST(Producers, OpenpyxlTableReadsBack) {
  Workbook wb = Workbook::open(kTestdata / "openpyxl.xlsx");
  const Table& t = wb.sheet("Inclusions_Mapping")->tables().at(0);
  EXPECT_EQ(t.display_name, "Fields");
  EXPECT_EQ(t.ref, "A1:F4");
  EXPECT_EQ(t.header_row_count, 1);
  EXPECT_EQ(t.totals_row_count, 0);
}

}  // namespace
}  // namespace kalvora::xlsx
