#include "calc/sub_range.h"

#include <fmt/format.h>

#include <algorithm>

namespace kalvora::calc {

SubRange::SubRange(std::shared_ptr<const Range> base, int area, int row_offset, int column_offset,
                   int rows, int columns)
    : base_(std::move(base)),
      area_(area),
      row_offset_(row_offset),
      column_offset_(column_offset),
      rows_(rows),
      columns_(columns) {
  const Area& outer = base_->areas().at(static_cast<std::size_t>(area_));
  areas_.push_back(Area{outer.sheet, outer.first_row + row_offset_,
                        outer.first_column + column_offset_,
                        outer.first_row + row_offset_ + rows_ - 1,
                        outer.first_column + column_offset_ + columns_ - 1});
}

const SubRange::LaterArea& SubRange::later_area() const {
  if (!later_) {
    later_ = LaterArea();
    base_->for_each_nonblank([this](int area, int row, int column, const Value& value) {
      if (area == area_) {
        later_->cells.emplace(std::pair{row, column}, value);
        later_->last_row = std::max(later_->last_row, row);
        later_->last_column = std::max(later_->last_column, column);
      }
      return true;
    });
  }
  return *later_;
}

int SubRange::rows() const {
  int reach;
  if (area_ == 0) {
    reach = base_->rows() - row_offset_;
  } else {
    // As far as the area's last filled row, as the used range clips area 0.
    reach = later_area().last_row + 1 - row_offset_;
  }
  return std::clamp(reach, 0, rows_);
}

int SubRange::columns() const {
  int reach;
  if (area_ == 0) {
    reach = base_->columns() - column_offset_;
  } else {
    reach = later_area().last_column + 1 - column_offset_;
  }
  return std::clamp(reach, 0, columns_);
}

Value SubRange::at(int row, int column) const {
  const int base_row = row + row_offset_, base_column = column + column_offset_;
  if (area_ == 0) {
    // Past the used range everything is blank; the base is not asked.
    if (base_row >= base_->rows() || base_column >= base_->columns()) return Value();
    return base_->at(base_row, base_column);
  }
  const auto& cells = later_area().cells;
  auto it = cells.find({base_row, base_column});
  return it == cells.end() ? Value() : it->second;
}

void SubRange::for_each_nonblank(
    const std::function<bool(int, int, int, const Value&)>& visit) const {
  const int height = rows(), width = columns();
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      const Value value = at(r, c);
      if (!value.is_blank() && !visit(0, r, c, value)) return;
    }
  }
}

bool SubRange::row_hidden(int, int row) const {
  return base_->row_hidden(area_, row + row_offset_);
}

bool SubRange::row_filtered(int, int row) const {
  return base_->row_filtered(area_, row + row_offset_);
}

bool SubRange::holds_subtotal(int, int row, int column) const {
  return base_->holds_subtotal(area_, row + row_offset_, column + column_offset_);
}

std::string SubRange::cache_key() const {
  return fmt::format("{}|sub{}:{},{},{}x{}", base_->cache_key(), area_, row_offset_, column_offset_,
                     rows_, columns_);
}

}  // namespace kalvora::calc
