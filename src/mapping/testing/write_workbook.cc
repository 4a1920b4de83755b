#include "mapping/testing/write_workbook.h"

#include <xlsxwriter.h>

#include <stdexcept>

namespace kalvora::mapping::testing {
namespace {

using foundations::Json;

void write_cell(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t column, const Json& cell) {
  if (cell.is_string()) {
    worksheet_write_string(sheet, row, column, cell.get_ref<const std::string&>().c_str(), nullptr);
  } else if (cell.is_boolean()) {
    worksheet_write_boolean(sheet, row, column, cell.get<bool>() ? 1 : 0, nullptr);
  } else if (cell.is_number()) {
    worksheet_write_number(sheet, row, column, cell.get<double>(), nullptr);
  } else if (cell.is_object() && cell.contains("formula")) {
    const std::string formula = cell["formula"].get<std::string>();
    const Json& value = cell.contains("value") ? cell["value"] : Json(0);
    if (value.is_string()) {
      worksheet_write_formula_str(sheet, row, column, formula.c_str(), nullptr,
                                  value.get_ref<const std::string&>().c_str());
    } else {
      worksheet_write_formula_num(sheet, row, column, formula.c_str(), nullptr, value.get<double>());
    }
  }
}

}  // namespace

void write_workbook(const std::string& path, const std::vector<SheetRows>& sheets) {
  lxw_workbook* workbook = workbook_new(path.c_str());
  if (workbook == nullptr) throw std::runtime_error("cannot create " + path);
  for (const auto& [name, rows] : sheets) {
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, name.c_str());
    for (std::size_t r = 0; r < rows.size(); ++r) {
      for (std::size_t c = 0; c < rows[r].size(); ++c) {
        write_cell(sheet, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c), rows[r][c]);
      }
    }
  }
  lxw_error error = workbook_close(workbook);
  if (error != LXW_NO_ERROR) {
    throw std::runtime_error("cannot write " + path + ": " + lxw_strerror(error));
  }
}

}  // namespace kalvora::mapping::testing
