#pragma once
// Test helpers: ranges of the shapes a workbook gives that FakeRange does
// not, a whole column over a short used part and a union of two areas.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "calc/testing/fake_range.h"

namespace kalvora::calc::testing {

// `rows` as the used part of a larger `area` (A:C over a sheet of three
// rows). Reading past the used part fails the test: callers must not.
class ClippedRange : public FakeRange {
 public:
  ClippedRange(std::vector<std::vector<Value>> rows, Area area)
      : FakeRange(std::move(rows)), area_{area} {}
  const std::vector<Area>& areas() const override { return area_; }
  Value at(int row, int column) const override {
    EXPECT_LT(row, rows()) << "read past the used range";
    EXPECT_LT(column, columns()) << "read past the used range";
    return FakeRange::at(row, column);
  }

 private:
  std::vector<Area> area_;
};

// (A1:B2,D5:E6) holding {1,2;3,4} and {"a",blank;blank,"d"}; row 2 of the
// second area is hidden. The second area is reached only through
// for_each_nonblank, as the Range interface has it.
class UnionRange : public Range {
 public:
  UnionRange() {
    areas_ = {Area{0, 1, 1, 2, 2}, Area{0, 5, 4, 6, 5}};
    cells_ = {{{1.0, 2.0}, {3.0, 4.0}}, {{"a", Value()}, {Value(), "d"}}};
  }
  const std::vector<Area>& areas() const override { return areas_; }
  int rows() const override { return 2; }
  int columns() const override { return 2; }
  Value at(int row, int column) const override { return cells_[0][row][column]; }
  void for_each_nonblank(
      const std::function<bool(int, int, int, const Value&)>& visit) const override {
    for (int a = 0; a < 2; ++a) {
      for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 2; ++c) {
          if (!cells_[a][r][c].is_blank() && !visit(a, r, c, cells_[a][r][c])) return;
        }
      }
    }
  }
  bool row_hidden(int area, int row) const override { return area == 1 && row == 1; }
  bool row_filtered(int, int) const override { return false; }
  bool holds_subtotal(int, int, int) const override { return false; }
  std::string cache_key() const override { return "union"; }

 private:
  std::vector<Area> areas_;
  std::vector<std::vector<std::vector<Value>>> cells_;
};

}  // namespace kalvora::calc::testing
