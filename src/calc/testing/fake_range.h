#pragma once
// Test helper: a Range over values held in memory, for the function
// families' tests, and shorthands to call a registered function.

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "calc/function.h"
#include "calc/value.h"

namespace kalvora::calc::testing {

class FakeRange : public Range {
 public:
  // `rows` of equal length; the area starts at (first_row, first_column) of
  // sheet 0.
  explicit FakeRange(std::vector<std::vector<Value>> rows, int first_row = 1,
                     int first_column = 1)
      : rows_(std::move(rows)) {
    const int height = static_cast<int>(rows_.size());
    const int width = height == 0 ? 0 : static_cast<int>(rows_.front().size());
    areas_.push_back(Area{0, first_row, first_column, first_row + height - 1,
                          first_column + width - 1});
  }
  const std::vector<Area>& areas() const override { return areas_; }
  int rows() const override { return static_cast<int>(rows_.size()); }
  int columns() const override { return rows_.empty() ? 0 : static_cast<int>(rows_[0].size()); }
  Value at(int row, int column) const override { return rows_[row][column]; }
  void for_each_nonblank(const std::function<bool(int, int, int, const Value&)>& visit)
      const override {
    for (int r = 0; r < rows(); ++r) {
      for (int c = 0; c < columns(); ++c) {
        if (!rows_[r][c].is_blank() && !visit(0, r, c, rows_[r][c])) return;
      }
    }
  }
  bool row_hidden(int, int row) const override { return hidden_rows_.count(row) > 0; }
  bool row_filtered(int, int row) const override { return filtered_rows_.count(row) > 0; }
  bool holds_subtotal(int, int row, int column) const override {
    return subtotal_cells_.count({row, column}) > 0;
  }
  std::string cache_key() const override { return key_; }

  FakeRange& hide_row(int row) {
    hidden_rows_.insert(row);
    return *this;
  }
  // Hidden by a filter (and so hidden too).
  FakeRange& filter_row(int row) {
    hidden_rows_.insert(row);
    filtered_rows_.insert(row);
    return *this;
  }
  FakeRange& mark_subtotal(int row, int column) {
    subtotal_cells_.insert({row, column});
    return *this;
  }
  FakeRange& key(std::string k) {
    key_ = std::move(k);
    return *this;
  }

 private:
  std::vector<std::vector<Value>> rows_;
  std::vector<Area> areas_;
  std::set<int> hidden_rows_;
  std::set<int> filtered_rows_;
  std::set<std::pair<int, int>> subtotal_cells_;
  // Each range its own key by default, so that two ranges of one test
  // never share a cached result.
  std::string key_ = "fake#" + std::to_string(next_key());
  static int next_key() {
    static int counter = 0;
    return ++counter;
  }
};

inline Arg range_arg(std::vector<std::vector<Value>> rows) {
  return Arg::of(std::shared_ptr<const Range>(std::make_shared<FakeRange>(std::move(rows))));
}
// A range under a key of the test's choosing: ranges given one key share
// their cached results, as two references to the same cells do.
inline Arg keyed(std::vector<std::vector<Value>> rows, std::string key) {
  auto range = std::make_shared<FakeRange>(std::move(rows));
  range->key(std::move(key));
  return Arg::of(std::shared_ptr<const Range>(range));
}
inline Arg column_arg(std::vector<Value> column) {
  std::vector<std::vector<Value>> rows;
  for (Value& v : column) rows.push_back({std::move(v)});
  return range_arg(std::move(rows));
}

// Calls the registered function `name` with `args` in a context of its own
// (a fresh cache, the 1900 date system unless told).
inline Arg call(std::string_view name, std::vector<Arg> args, bool date1904 = false) {
  const FunctionRegistry::Entry* entry = builtin_functions().find(name);
  if (entry == nullptr) return Arg::of(Value(ErrorCode::kName));
  EvaluationCache cache;
  CallContext context{0, 1, 1, date1904, &cache};
  return entry->impl(args, context);
}
inline Value call_value(std::string_view name, std::vector<Arg> args, bool date1904 = false) {
  Arg result = call(name, std::move(args), date1904);
  return result.is_value() ? result.value : result.is_array() ? result.array->at(0, 0) : Value();
}
inline Arg v(Value value) { return Arg::of(std::move(value)); }

}  // namespace kalvora::calc::testing
