#include "workbook_automation/test_template.h"

#include <gtest/gtest.h>
#include <xlsxwriter.h>

namespace kalvora::workbook_automation::testing {

namespace {
std::string unique_prefix() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (info == nullptr) return "";
  return std::string(info->test_suite_name()) + "." + info->name() + ".";
}
}  // namespace

std::filesystem::path write_fill_template(const std::string& file_name) {
  // CTest runs each test case in its own process, several at once: the
  // file carries the running test's name so that none writes another's.
  std::filesystem::path path =
      std::filesystem::path(::testing::TempDir()) / (unique_prefix() + file_name);
  lxw_workbook* wb = workbook_new(path.string().c_str());
  lxw_worksheet* patients = workbook_add_worksheet(wb, "Patients");
  lxw_worksheet* monthly = workbook_add_worksheet(wb, "Monthly Report");
  lxw_table_column id = {};
  id.header = const_cast<char*>("id");
  lxw_table_column name = {};
  name.header = const_cast<char*>("name");
  lxw_table_column twice = {};
  twice.header = const_cast<char*>("twice");
  lxw_table_column* columns[] = {&id, &name, &twice, nullptr};
  lxw_table_options table = {};
  table.name = const_cast<char*>("PatientTable");
  table.columns = columns;
  worksheet_add_table(patients, 3, 0, 4, 2, &table);
  worksheet_write_number(patients, 4, 0, 7, nullptr);
  worksheet_write_string(patients, 4, 1, "x", nullptr);
  worksheet_write_formula(patients, 4, 2, "=A5*2", nullptr);
  worksheet_write_string(patients, 2, 2, "note", nullptr);
  lxw_table_options monthly_table = {};
  monthly_table.name = const_cast<char*>("MonthlyTable");
  worksheet_add_table(monthly, 1, 1, 2, 2, &monthly_table);
  workbook_define_name(wb, "Target", "=Patients!$B$10:$H$10");
  workbook_define_name(wb, "Monthly", "='Monthly Report'!$A$5:$F$5");
  workbook_define_name(wb, "Constant", "=42");
  EXPECT_EQ(workbook_close(wb), LXW_NO_ERROR);
  return path;
}

}  // namespace kalvora::workbook_automation::testing
