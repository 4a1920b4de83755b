#pragma once
// A rectangle inside one area of another range: what INDEX and XLOOKUP give
// back. It stays a reference, so its cells are the base's cells as
// evaluated: SUM(INDEX(A1:C9,0,2)) sums column B, and A1:INDEX(A:A,5) can
// still be built from it.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "calc/value.h"

namespace kalvora::calc {

class SubRange : public Range {
 public:
  // The `rows` x `columns` rectangle at (`row_offset`, `column_offset`),
  // from 0, of area `area` of `base`, in the area's full size (a whole
  // column counts all its rows). The caller keeps the rectangle inside the
  // area. Like every range of one evaluation, it is read from one thread.
  SubRange(std::shared_ptr<const Range> base, int area, int row_offset, int column_offset, int rows,
           int columns);

  const std::vector<Area>& areas() const override { return areas_; }
  int rows() const override;
  int columns() const override;
  Value at(int row, int column) const override;
  void for_each_nonblank(
      const std::function<bool(int area, int row, int column, const Value&)>& visit) const override;
  bool row_hidden(int area, int row) const override;
  bool row_filtered(int area, int row) const override;
  bool holds_subtotal(int area, int row, int column) const override;
  std::string cache_key() const override;

 private:
  // Cells of a later area, which the Range interface only reaches through
  // for_each_nonblank: gathered once, on first read.
  struct LaterArea {
    std::map<std::pair<int, int>, Value> cells;
    int last_row = -1, last_column = -1;  // of the filled cells, from 0
  };
  const LaterArea& later_area() const;

  std::shared_ptr<const Range> base_;
  int area_;
  int row_offset_, column_offset_;
  int rows_, columns_;
  std::vector<Area> areas_;
  mutable std::optional<LaterArea> later_;
};

}  // namespace kalvora::calc
