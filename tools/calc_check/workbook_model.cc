#include "workbook_model.h"

#include <algorithm>
#include <cctype>
#include <utility>
#include <optional>
#include <string_view>

namespace kalvora::calc_check {
namespace {

// "B12" (with or without "$") -> row 12, column 2.
std::optional<std::pair<int, int>> parse_corner(std::string_view text) {
  int column = 0;
  int row = 0;
  std::size_t i = 0;
  if (i < text.size() && text[i] == '$') ++i;
  while (i < text.size() && std::isalpha(static_cast<unsigned char>(text[i]))) {
    column = column * 26 + (std::toupper(static_cast<unsigned char>(text[i])) - 'A' + 1);
    ++i;
  }
  if (i < text.size() && text[i] == '$') ++i;
  const std::size_t digits = i;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    row = row * 10 + (text[i] - '0');
    ++i;
  }
  if (column == 0 || i == digits || i != text.size()) return std::nullopt;
  return std::pair{row, column};
}

std::optional<calc::Area> parse_area(int sheet, std::string_view ref) {
  const auto colon = ref.find(':');
  const auto first = parse_corner(ref.substr(0, colon));
  const auto last = colon == std::string_view::npos ? first : parse_corner(ref.substr(colon + 1));
  if (!first || !last) return std::nullopt;
  return calc::Area{sheet, first->first, first->second, last->first, last->second};
}

// A header cell's text as the table names its column.
std::string header_text(const xlsx::Cell& cell, int position) {
  const auto& value = cell.value;
  if (value.is_string() && !value.get<std::string>().empty()) return value.get<std::string>();
  if (value.is_number_integer()) return std::to_string(value.get<long long>());
  if (value.is_boolean()) return value.get<bool>() ? "TRUE" : "FALSE";
  return "Column" + std::to_string(position);
}

}  // namespace

calc::Value stored_cell_value(const xlsx::Cell& cell) {
  const auto& value = cell.value;
  switch (cell.kind) {
    case xlsx::CellKind::kEmpty:
      return calc::Value();
    case xlsx::CellKind::kText:
      return calc::Value(value.get<std::string>());
    case xlsx::CellKind::kInteger:
    case xlsx::CellKind::kNumber:
      return calc::Value(value.get<double>());
    case xlsx::CellKind::kBoolean:
      return calc::Value(value.get<bool>());
    case xlsx::CellKind::kError:
      if (const auto code = calc::error_from_text(value.get<std::string>())) return *code;
      return calc::Value(calc::ErrorCode::kValue);
  }
  return calc::Value();
}

WorkbookModel::WorkbookModel(const xlsx::Workbook& workbook) : date1904_(workbook.date1904()) {
  const auto names = workbook.sheet_names();
  for (int s = 0; s < static_cast<int>(names.size()); ++s) {
    const xlsx::Sheet* sheet = workbook.sheet(names[s]);
    SheetCells cells{names[s], {}};
    for (int row = 1; row <= sheet->max_row(); ++row) {
      for (int column = 1; column <= sheet->max_column(); ++column) {
        const xlsx::Cell& stored = sheet->cell(row, column);
        if (stored.kind == xlsx::CellKind::kEmpty && stored.formula.empty()) continue;
        calc::ModelCell cell;
        cell.value = stored_cell_value(stored);
        if (!stored.formula.empty()) cell.formula = stored.formula.substr(1);  // drops the "="
        cells.cells.push_back({row, column, std::move(cell)});
      }
    }
    for (const xlsx::Table& table : sheet->tables()) {
      const auto area = parse_area(s, table.ref);
      if (!area) continue;  // a table the file spells wrongly is no table to read
      calc::ModelTable model{table.display_name.empty() ? table.name : table.display_name,
                             s, *area, {}, table.header_row_count, table.totals_row_count};
      for (int column = area->first_column; column <= area->last_column; ++column) {
        const int position = column - area->first_column + 1;
        model.columns.push_back(table.header_row_count > 0
                                    ? header_text(sheet->cell(area->first_row, column), position)
                                    : "Column" + std::to_string(position));
      }
      tables_.push_back(std::move(model));
    }
    sheets_.push_back(std::move(cells));
  }
  for (const xlsx::DefinedName& name : workbook.defined_names()) {
    if (name.hidden) continue;
    calc::ModelName model{name.name, std::nullopt, name.refers_to};
    if (!model.formula.empty() && model.formula.front() == '=') model.formula.erase(0, 1);
    if (name.local_sheet) {
      // Found by its name: the stored position counts chart sheets too.
      int found = -1;
      for (int s = 0; s < static_cast<int>(names.size()); ++s)
        if (names[s] == name.local_sheet_name) found = s;
      if (found < 0) continue;
      model.sheet = found;
    }
    names_.push_back(std::move(model));
  }
}

void WorkbookModel::for_each_formula(
    int sheet, const std::function<void(int, int, const calc::ModelCell&)>& visit) const {
  for (const PlacedCell& placed : sheets_[sheet].cells) {
    if (!placed.cell.formula.empty()) visit(placed.row, placed.column, placed.cell);
  }
}

std::optional<calc::Area> WorkbookModel::used_area(int sheet) const {
  std::optional<calc::Area> box;
  for (const PlacedCell& p : sheets_[sheet].cells) {
    if (!box) box = calc::Area{sheet, p.row, p.column, p.row, p.column};
    box->first_column = std::min(box->first_column, p.column);
    box->last_row = std::max(box->last_row, p.row);
    box->last_column = std::max(box->last_column, p.column);
  }
  return box;
}

std::vector<WorkbookModel::PlacedCell>::const_iterator WorkbookModel::at_or_after(
    const std::vector<PlacedCell>& cells, int row, int column) {
  return std::lower_bound(cells.begin(), cells.end(), std::make_pair(row, column),
                          [](const PlacedCell& p, const std::pair<int, int>& at) {
                            return std::make_pair(p.row, p.column) < at;
                          });
}

calc::Value WorkbookModel::cell_value(int sheet, int row, int column) const {
  const auto& cells = sheets_[sheet].cells;
  auto it = at_or_after(cells, row, column);
  if (it == cells.end() || it->row != row || it->column != column) return calc::Value();
  return it->cell.value;
}

void WorkbookModel::for_each_cell_in(
    const calc::Area& area, const std::function<bool(int, int, const calc::Value&)>& visit) const {
  const auto& cells = sheets_[area.sheet].cells;
  auto it = at_or_after(cells, area.first_row, area.first_column);
  while (it != cells.end() && it->row <= area.last_row) {
    if (it->column < area.first_column) {
      it = at_or_after(cells, it->row, area.first_column);
    } else if (it->column > area.last_column) {
      it = at_or_after(cells, it->row + 1, area.first_column);
    } else {
      if (!visit(it->row, it->column, it->cell.value)) return;
      ++it;
    }
  }
}

}  // namespace kalvora::calc_check
