/*
 * Checks the row rules on small organization lists, then writes a workbook and reads it back
 * through the project's own xlsx reader. The row tests need no files, as they compare returned
 * values directly. The writing test works in a temporary directory and covers the content, the
 * byte-for-byte repeatability and the failure on a path that cannot be created.
 */
#include "simulator/center_mapping_workbook.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "xlsx/workbook.h"

namespace kalvora::simulator {
namespace {

using foundations::Json;
using testing::ElementsAre;
using testing::FieldsAre;

Json organization(const char* id, const char* name, const char* city, const char* code) {
  return {{"id", id}, {"name", name}, {"code", code}, {"city", city}};
}

// The input is out of order and holds one excluded centre and one organization without a name, so
// that filtering and sorting both have work to do.
TEST(CenterMappingRows, MapsMostOrganizationsOneWithOtherCaseAndLeavesOneOut) {
  const Json organizations = Json::array({
      organization("o3", "Hôpital Édouard-Herriot", "Lyon", "HEH"),
      organization("e18e7487-60d5-4110-b465-b4156fe0e7f3", "Centre de test Kalvora", "Lyon",
                   "TST1"),
      organization("o1", "CHU de Nîmes", "Nîmes", "NIM"),
      {{"id", "o5"}, {"city", "Nowhere"}},
      organization("o4", "Institut Paoli-Calmettes", "Marseille", "IPC"),
      organization("o2", "CHU de Nîmes – site 2", "Nîmes", "NIM2"),
  });

  // Four organizations remain after filtering. Sorted, "Institut Paoli-Calmettes" comes last and
  // is dropped; the second, "CHU de Nîmes – site 2", is put in lower case between blanks.
  EXPECT_THAT(center_mapping_rows(organizations),
              ElementsAre(FieldsAre("CHU de Nîmes", "Nîmes (NIM)"),
                          FieldsAre("  chu de nîmes – site 2 ", "Nîmes (NIM2)"),
                          FieldsAre("Hôpital Édouard-Herriot", "Lyon (HEH)")));
}

TEST(CenterMappingRows, KeepsCentreNamesUniqueWhateverTheCase) {
  // "Lyon (LYO)" and "lyon (lyo)" are the same once lower-cased, so the second gets " #2" but
  // keeps its own spelling. The third organization is there to be dropped.
  const Json organizations =
      Json::array({organization("a", "A", "Lyon", "LYO"), organization("b", "B", "lyon", "lyo"),
                   organization("c", "C", "Paris", "PAR")});
  EXPECT_THAT(center_mapping_rows(organizations),
              ElementsAre(FieldsAre("A", "Lyon (LYO)"), FieldsAre("  b ", "lyon (lyo) #2")));
}

// Binary mode keeps the bytes as they are on disk, with no line-end translation.
std::string bytes_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(WriteCenterMappingWorkbook, WritesTheSheetTheDashboardReadsTheSameEveryTime) {
  // The process id in the name keeps test processes running at the same time out of each other's
  // files.
  const auto dir =
      std::filesystem::temp_directory_path() / ("kalvora-mapping-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::vector<CenterMappingRow> rows = {{"CHU de Nîmes", "Nîmes (NIM)"},
                                              {"  chu de lyon ", "Lyon (LYO)"}};

  // Two files from the same rows: anything that varied between writes, such as a creation time,
  // would make them differ.
  write_center_mapping_workbook((dir / "a.xlsx").string(), rows);
  write_center_mapping_workbook((dir / "b.xlsx").string(), rows);

  EXPECT_EQ(bytes_of(dir / "a.xlsx"), bytes_of(dir / "b.xlsx"));
  auto workbook = xlsx::Workbook::open(dir / "a.xlsx");
  const xlsx::Sheet* sheet = workbook.sheet("Org_Center_Mapping");
  ASSERT_NE(sheet, nullptr);
  // One heading row and two data rows; the reader counts rows and columns from 1, hence the "- 1"
  // when indexing `expected` below.
  ASSERT_EQ(sheet->max_row(), 3);
  ASSERT_EQ(sheet->max_column(), 2);
  const char* expected[3][2] = {{"Organization_Name", "Center_Name"},
                                {"CHU de Nîmes", "Nîmes (NIM)"},
                                {"  chu de lyon ", "Lyon (LYO)"}};
  for (int row = 1; row <= 3; ++row) {
    for (int column = 1; column <= 2; ++column) {
      // The surrounding blanks of "  chu de lyon " must survive the round trip.
      EXPECT_EQ(sheet->value(row, column), expected[row - 1][column - 1]);
    }
  }
  // The directory "missing" does not exist, so the file cannot be created and the writer must
  // throw.
  EXPECT_THROW(write_center_mapping_workbook((dir / "missing" / "c.xlsx").string(), rows),
               std::runtime_error);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kalvora::simulator
