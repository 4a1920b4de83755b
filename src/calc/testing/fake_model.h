#pragma once
// Test helper: an evaluation model held in memory. Cells are set by A1
// address; a text starting with "=" is a formula.

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "calc/model.h"

namespace kalvora::calc::testing {

class FakeModel : public EvaluationModel {
 public:
  explicit FakeModel(std::vector<std::string> sheets = {"Sheet1"}) : sheets_(std::move(sheets)) {
    cells_.resize(sheets_.size());
    hidden_.resize(sheets_.size());
    filtered_.resize(sheets_.size());
  }

  // "=A1+1" is a formula, anything else a stored value.
  FakeModel& set(int sheet, const std::string& a1, Value value) {
    ModelCell cell;
    if (value.is_text() && value.text().starts_with('=')) {
      cell.formula = value.text().substr(1);
    } else {
      cell.value = std::move(value);
    }
    cells_[sheet][position(a1)] = std::move(cell);
    return *this;
  }
  FakeModel& set(const std::string& a1, Value value) { return set(0, a1, std::move(value)); }
  // An array formula at the top-left cell of `area` ("C1:C3").
  FakeModel& set_array(int sheet, const std::string& area, const std::string& formula,
                       bool dynamic = false) {
    const auto colon = area.find(':');
    const auto first = position(area.substr(0, colon));
    const auto last = colon == std::string::npos ? first : position(area.substr(colon + 1));
    ModelCell cell;
    cell.formula = formula;
    cell.array_formula = true;
    cell.dynamic_array = dynamic;
    cell.array_area = Area{sheet, first.first, first.second, last.first, last.second};
    cells_[sheet][first] = std::move(cell);
    return *this;
  }
  FakeModel& hide_row(int sheet, int row) {
    hidden_[sheet].insert(row);
    return *this;
  }
  // Hidden by a filter (and so hidden too).
  FakeModel& filter_row(int sheet, int row) {
    hidden_[sheet].insert(row);
    filtered_[sheet].insert(row);
    return *this;
  }
  FakeModel& add_table(ModelTable table) {
    tables_.push_back(std::move(table));
    return *this;
  }
  FakeModel& add_name(std::string name, std::string formula, std::optional<int> sheet = {}) {
    names_.push_back(ModelName{std::move(name), sheet, std::move(formula)});
    return *this;
  }
  FakeModel& use_1904(bool on = true) {
    date1904_ = on;
    return *this;
  }

  int sheet_count() const override { return static_cast<int>(sheets_.size()); }
  std::string sheet_name(int sheet) const override { return sheets_[sheet]; }
  void for_each_formula(int sheet, const std::function<void(int, int, const ModelCell&)>& visit)
      const override {
    for (const auto& [pos, cell] : cells_[sheet]) {
      if (!cell.formula.empty()) visit(pos.first, pos.second, cell);
    }
  }
  std::optional<Area> used_area(int sheet) const override {
    std::optional<Area> box;
    for (const auto& [pos, cell] : cells_[sheet]) {
      const auto [row, column] = pos;
      if (!box) box = Area{sheet, row, column, row, column};
      box->first_row = std::min(box->first_row, row);
      box->first_column = std::min(box->first_column, column);
      box->last_row = std::max(box->last_row, row);
      box->last_column = std::max(box->last_column, column);
    }
    return box;
  }
  Value cell_value(int sheet, int row, int column) const override {
    auto it = cells_[sheet].find({row, column});
    return it == cells_[sheet].end() ? Value() : it->second.value;
  }
  void for_each_cell_in(const Area& area,
                        const std::function<bool(int, int, const Value&)>& visit) const override {
    const auto& cells = cells_[area.sheet];
    auto it = cells.lower_bound({area.first_row, area.first_column});
    while (it != cells.end() && it->first.first <= area.last_row) {
      const auto [row, column] = it->first;
      if (column < area.first_column) {
        it = cells.lower_bound({row, area.first_column});
      } else if (column > area.last_column) {
        it = cells.lower_bound({row + 1, area.first_column});
      } else {
        if (!visit(row, column, it->second.value)) return;
        ++it;
      }
    }
  }
  bool row_hidden(int sheet, int row) const override { return hidden_[sheet].count(row) > 0; }
  bool row_filtered(int sheet, int row) const override {
    return filtered_[sheet].count(row) > 0;
  }
  std::vector<ModelTable> tables() const override { return tables_; }
  std::vector<ModelName> names() const override { return names_; }
  bool date1904() const override { return date1904_; }

  // "B12" -> (12, 2)
  static std::pair<int, int> position(const std::string& a1) {
    int column = 0;
    std::size_t i = 0;
    while (i < a1.size() && a1[i] >= 'A' && a1[i] <= 'Z') column = column * 26 + (a1[i++] - 'A' + 1);
    return {std::stoi(a1.substr(i)), column};
  }

 private:
  std::vector<std::string> sheets_;
  std::vector<std::map<std::pair<int, int>, ModelCell>> cells_;
  std::vector<std::set<int>> hidden_;
  std::vector<std::set<int>> filtered_;
  std::vector<ModelTable> tables_;
  std::vector<ModelName> names_;
  bool date1904_ = false;
};

}  // namespace kalvora::calc::testing
