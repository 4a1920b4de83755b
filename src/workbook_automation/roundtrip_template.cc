#include "workbook_automation/roundtrip_template.h"

#include <xlsxwriter.h>

#include <stdexcept>
#include <string>

namespace kalvora::workbook_automation {

// "Data": table Visits A3:F4 (id, code, name, when as a date, twice =A4*2,
// shifted =A4+$H$1+Lookup!B4), frozen under row 3, a conditional format and
// a list validation on the template row, a chart over the table's columns.
// "Monthly Report": name Summary -> A5:E5 (C5 =SUM($A$5:A5), D5:E5 merged,
// a hyperlink on B5). "Lookup": B1:B5010 holding row * 10.
void write_xlsxwriter_template(const std::filesystem::path& path) {
  lxw_workbook* wb = workbook_new(path.string().c_str());
  if (wb == nullptr) throw std::runtime_error("cannot create " + path.string());
  lxw_worksheet* data = workbook_add_worksheet(wb, "Data");
  lxw_worksheet* monthly = workbook_add_worksheet(wb, "Monthly Report");
  lxw_worksheet* lookup = workbook_add_worksheet(wb, "Lookup");
  lxw_format* date = workbook_add_format(wb);
  format_set_num_format(date, "dd/mm/yyyy");
  lxw_format* bold = workbook_add_format(wb);
  format_set_bold(bold);

  const char* headers[] = {"id", "code", "name", "when", "twice", "shifted"};
  lxw_table_column columns[6] = {};
  lxw_table_column* column_list[7] = {};
  for (int i = 0; i < 6; ++i) {
    columns[i].header = const_cast<char*>(headers[i]);
    column_list[i] = &columns[i];
  }
  lxw_table_options table = {};
  table.name = const_cast<char*>("Visits");
  table.columns = column_list;
  worksheet_add_table(data, 2, 0, 3, 5, &table);
  worksheet_write_number(data, 3, 0, 1, nullptr);
  worksheet_write_string(data, 3, 1, "code", bold);
  worksheet_write_string(data, 3, 2, "name", nullptr);
  lxw_datetime when = {2024, 12, 31, 0, 0, 0};
  worksheet_write_datetime(data, 3, 3, &when, date);
  worksheet_write_formula(data, 3, 4, "=A4*2", nullptr);
  worksheet_write_formula(data, 3, 5, "=A4+$H$1+Lookup!B4", nullptr);
  worksheet_write_number(data, 0, 7, 100, nullptr);
  worksheet_freeze_panes(data, 3, 0);
  lxw_conditional_format cf = {};
  cf.type = LXW_CONDITIONAL_TYPE_CELL;
  cf.criteria = LXW_CONDITIONAL_CRITERIA_GREATER_THAN;
  cf.value = 5;
  cf.format = bold;
  worksheet_conditional_format_range(data, 3, 0, 3, 5, &cf);
  lxw_data_validation dv = {};
  dv.validate = LXW_VALIDATION_TYPE_LIST;
  const char* list[] = {"007", "1-2", "x", nullptr};
  dv.value_list = const_cast<char**>(list);
  dv.ignore_blank = LXW_VALIDATION_ON;
  worksheet_data_validation_cell(data, 3, 1, &dv);

  lxw_chart* chart = workbook_add_chart(wb, LXW_CHART_COLUMN);
  lxw_chart_series* series = chart_add_series(chart, "=Data!$A$4:$A$4", "=Data!$E$4:$E$4");
  chart_series_set_name(series, "=Data!$E$3");
  worksheet_insert_chart(data, 1, 9, chart);

  worksheet_write_string(monthly, 3, 0, "Summary", bold);
  worksheet_write_number(monthly, 4, 0, 1, nullptr);
  worksheet_write_url(monthly, 4, 1, "https://example.org/visit", nullptr);
  worksheet_write_formula(monthly, 4, 2, "=SUM($A$5:A5)", nullptr);
  worksheet_merge_range(monthly, 4, 3, 4, 4, "merged", nullptr);
  workbook_define_name(wb, "Summary", "='Monthly Report'!$A$5:$E$5");

  for (int row = 0; row < 5010; ++row)
    worksheet_write_number(lookup, row, 1, (row + 1) * 10, nullptr);

  if (workbook_close(wb) != LXW_NO_ERROR) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace kalvora::workbook_automation
