// Workbooks as real tools write them (Excel, LibreOffice) and hostile files
// made by fuzzers, from a shared folder beside the source tree.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>

#include "xlsx/workbook.h"

namespace kalvora::xlsx {
namespace {

using foundations::Json;
using ::testing::ElementsAre;
using ::testing::StartsWith;
namespace fs = std::filesystem;

const fs::path kCorpus = KALVORA_XLSX_CORPUS_DIR;

bool is_hostile(const std::string& name) {
  for (std::string_view prefix : {"poc-", "crash-", "clusterfuzz-", "duplicate-filename"}) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

std::chrono::nanoseconds thread_cpu_time() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// Opens the workbook and reads everything it holds.
void read_everything(const fs::path& path) {
  Workbook wb = Workbook::open(path);
  ASSERT_FALSE(wb.sheet_names().empty());
  for (const DefinedName& name : wb.defined_names()) EXPECT_FALSE(name.name.empty());
  for (const std::string& sheet_name : wb.sheet_names()) {
    const Sheet* sheet = wb.sheet(sheet_name);
    ASSERT_NE(sheet, nullptr);
    for (int r = 1; r <= sheet->max_row(); ++r) {
      for (int c = 1; c <= sheet->max_column(); ++c) {
        const Cell& cell = sheet->cell(r, c);
        if (!cell.formula.empty()) {
          EXPECT_THAT(cell.formula, StartsWith("="));
        }
        EXPECT_EQ(cell.kind == CellKind::kEmpty, cell.value.is_null());
      }
    }
    for (const Table& t : sheet->tables()) {
      EXPECT_FALSE(t.display_name.empty());
      EXPECT_FALSE(t.ref.empty());
    }
  }
}

class Corpus : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::is_directory(kCorpus)) GTEST_SKIP() << "no corpus at " << kCorpus;
  }
  Workbook open(const std::string& name) { return Workbook::open(kCorpus / name); }
};

TEST_F(Corpus, EveryValidWorkbookReadsBackAndEveryHostileOneFailsCleanly) {
  int valid = 0, hostile = 0;
  for (const auto& entry : fs::directory_iterator(kCorpus)) {
    if (entry.path().extension() != ".xlsx") continue;
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    auto started = thread_cpu_time();
    if (is_hostile(name)) {
      ++hostile;
      try {
        read_everything(entry.path());
        ADD_FAILURE() << "read without error";
      } catch (const XlsxError& e) {
        EXPECT_THAT(e.what(), StartsWith(entry.path().string() + ": "));
      }
    } else {
      ++valid;
      EXPECT_NO_THROW(read_everything(entry.path()));
    }
    // A guard against hostile files that hang, not a speed measure: processor
    // time, generous enough for sanitizer builds.
    EXPECT_LT(thread_cpu_time() - started, std::chrono::seconds(5));
  }
  EXPECT_GT(valid, 0);
  EXPECT_GT(hostile, 0);
}

TEST_F(Corpus, StrictWorkbookReadsLikeATransitionalOne) {
  Workbook wb = open("SimpleStrict.xlsx");
  EXPECT_THAT(wb.sheet_names(), ElementsAre("Sheet1", "Sheet Number 2"));
  const Sheet& s1 = *wb.sheet("Sheet1");
  EXPECT_EQ(s1.max_row(), 6);
  EXPECT_EQ(s1.max_column(), 3);
  EXPECT_EQ(s1.value(2, 1), "test 2");
  EXPECT_EQ(s1.value(6, 3), 6);
  const Sheet& s2 = *wb.sheet("Sheet Number 2");
  EXPECT_EQ(s2.stored_value(7, 1), "=SUM(A3:D3)");
  EXPECT_EQ(s2.value(7, 1), 10);
}

TEST_F(Corpus, SharedFormulasReadAsExcelShowsThem) {
  {
    Workbook wb = open("TestShiftRowSharedFormula.xlsx");
    const Sheet& s = *wb.sheet("Sheet1");
    EXPECT_EQ(s.stored_value(5, 4), "=SUM(D2:D4)");  // anchor
    EXPECT_EQ(s.stored_value(5, 5), "=SUM(E2:E4)");  // shares it
    EXPECT_EQ(s.value(5, 5), 18);
    EXPECT_EQ(s.stored_value(5, 2), "Total");
  }
  {
    Workbook wb = open("DateFormatTests.xlsx");
    const Sheet& s = *wb.sheet("Tests");
    EXPECT_EQ(s.stored_value(2, 1), "=TEXT(C2, B2)");
    EXPECT_EQ(s.value(2, 1), "11-10-52");
    EXPECT_EQ(s.stored_value(20, 1), "=TEXT(C20, B20)");
    // A date is its stored serial number.
    EXPECT_EQ(s.value(2, 3), 17816.607951388887);
    EXPECT_EQ(s.cell(2, 3).kind, CellKind::kNumber);
  }
  {
    Workbook wb = open("NewlineInFormulas.xlsx");
    EXPECT_EQ(wb.sheet("Sheet1")->stored_value(10, 2), "=B8\n+B9");
    EXPECT_EQ(wb.sheet("Sheet1")->value(10, 2), 89);
  }
}

TEST_F(Corpus, TablesAndDefinedNamesReadBack) {
  {
    Workbook wb = open("ExcelTables.xlsx");
    ASSERT_EQ(wb.defined_names().size(), 2u);
    EXPECT_EQ(wb.defined_names()[0].name, "NonTable");
    EXPECT_EQ(wb.defined_names()[0].refers_to, "ExcelTable!$A$1:$C$4");
    EXPECT_EQ(wb.defined_names()[1].refers_to, "TableName[#All]");
    const Sheet& s = *wb.sheet("ExcelTable");
    ASSERT_EQ(s.tables().size(), 1u);
    EXPECT_EQ(s.tables()[0].display_name, "TableName");
    EXPECT_EQ(s.tables()[0].ref, "G1:I4");
    EXPECT_EQ(s.tables()[0].header_row_count, 1);
    EXPECT_EQ(s.stored_value(2, 9), "=INT(H2/10)");
    EXPECT_EQ(s.value(2, 9), 4);
  }
  {
    Workbook wb = open("SingleCellTable.xlsx");
    const Table& t = wb.sheet("Sheet1")->tables().at(0);
    EXPECT_EQ(t.name, "Table3");
    EXPECT_EQ(t.ref, "A2");
    EXPECT_EQ(t.header_row_count, 0);
  }
  {
    Workbook wb = open("unicodeSheetName.xlsx");
    EXPECT_THAT(wb.sheet_names(), ElementsAre("Sheet\u30fb1"));
    ASSERT_EQ(wb.defined_names().size(), 1u);
    EXPECT_EQ(wb.defined_names()[0].refers_to, "Sheet\u30fb1!$A$1:$A$9");
    EXPECT_EQ(wb.defined_names()[0].local_sheet, 0);
  }
}

TEST_F(Corpus, ChartSheetsAreNotListed) {
  Workbook wb = open("WithChartSheet.xlsx");
  auto names = wb.sheet_names();
  EXPECT_EQ(names.size(), 6u);
  EXPECT_EQ(std::count(names.begin(), names.end(), "Chart2"), 0);
  EXPECT_EQ(wb.sheet("Chart2"), nullptr);
  EXPECT_EQ(wb.sheet("Sheet1")->value(2, 1), 2005);
}

}  // namespace
}  // namespace kalvora::xlsx
