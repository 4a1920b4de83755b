// Tests of the reference to a rectangle inside another range.
#include "calc/sub_range.h"

#include <gtest/gtest.h>

#include "calc/testing/fake_range.h"
#include "calc/testing/shaped_ranges.h"

namespace kalvora::calc {
namespace {

using testing::ClippedRange;
using testing::FakeRange;
using testing::UnionRange;

std::vector<std::vector<Value>> cells_of(const Range& range) {
  std::vector<std::vector<Value>> out(static_cast<std::size_t>(range.rows()));
  for (int r = 0; r < range.rows(); ++r) {
    for (int c = 0; c < range.columns(); ++c) out[r].push_back(range.at(r, c));
  }
  return out;
}

TEST(SubRange, ReadsTheBaseCellsOfItsRectangle) {
  auto base = std::make_shared<FakeRange>(
      std::vector<std::vector<Value>>{{1.0, 2.0, 3.0}, {4.0, 5.0, 6.0}, {7.0, 8.0, 9.0}}, 3, 2);
  struct Case {
    const char* name;
    int row, column, rows, columns;
    Area area;
    std::vector<std::vector<Value>> cells;
  };
  const Case cases[] = {
      {"second column", 0, 1, 3, 1, Area{0, 3, 3, 5, 3}, {{2.0}, {5.0}, {8.0}}},
      {"last row", 2, 0, 1, 3, Area{0, 5, 2, 5, 4}, {{7.0, 8.0, 9.0}}},
      {"one cell", 1, 2, 1, 1, Area{0, 4, 4, 4, 4}, {{6.0}}},
      {"whole",
       0,
       0,
       3,
       3,
       Area{0, 3, 2, 5, 4},
       {{1.0, 2.0, 3.0}, {4.0, 5.0, 6.0}, {7.0, 8.0, 9.0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SubRange sub(base, 0, c.row, c.column, c.rows, c.columns);
    ASSERT_EQ(sub.areas().size(), 1u);
    EXPECT_EQ(sub.areas()[0], c.area);
    EXPECT_EQ(cells_of(sub), c.cells);
  }
}

TEST(SubRange, StopsAtTheUsedPartOfAWholeColumn) {
  // B:B of A:C over a sheet whose used part is three rows.
  auto base = std::make_shared<ClippedRange>(
      std::vector<std::vector<Value>>{{1.0, "x", 3.0}, {4.0, Value(), 6.0}, {7.0, "z", 9.0}},
      Area{0, 1, 1, 1048576, 3});
  const SubRange column(base, 0, 0, 1, 1048576, 1);
  EXPECT_EQ(column.areas()[0], (Area{0, 1, 2, 1048576, 2}));
  EXPECT_EQ(column.rows(), 3);
  EXPECT_EQ(column.columns(), 1);
  EXPECT_EQ(column.at(500000, 0), Value());

  std::vector<std::pair<int, Value>> visited;
  column.for_each_nonblank([&](int area, int row, int col, const Value& value) {
    EXPECT_EQ(area, 0);
    EXPECT_EQ(col, 0);
    visited.emplace_back(row, value);
    return true;
  });
  EXPECT_EQ(visited, (std::vector<std::pair<int, Value>>{{0, "x"}, {2, "z"}}));

  // A rectangle wholly below the used part holds nothing.
  const SubRange below(base, 0, 10, 0, 5, 3);
  EXPECT_EQ(below.rows(), 0);
}

TEST(SubRange, ReadsALaterAreaOfAUnion) {
  auto base = std::make_shared<UnionRange>();
  const SubRange second(base, 1, 0, 0, 2, 2);
  EXPECT_EQ(second.areas()[0], (Area{0, 5, 4, 6, 5}));
  EXPECT_EQ(cells_of(second), (std::vector<std::vector<Value>>{{"a", Value()}, {Value(), "d"}}));
  const SubRange corner(base, 1, 1, 1, 1, 1);
  EXPECT_EQ(corner.at(0, 0), Value("d"));
  EXPECT_TRUE(corner.row_hidden(0, 0));
  EXPECT_FALSE(second.row_hidden(0, 0));
}

TEST(SubRange, PassesHiddenRowsAndSubtotalsOnAtItsOffset) {
  FakeRange fake({{1.0, 2.0}, {3.0, 4.0}, {5.0, 6.0}});
  fake.hide_row(2).filter_row(1).mark_subtotal(1, 1).key("T");
  auto base = std::make_shared<FakeRange>(fake);
  const SubRange lower(base, 0, 1, 1, 2, 1);
  EXPECT_TRUE(lower.row_hidden(0, 0));
  EXPECT_TRUE(lower.row_filtered(0, 0));
  EXPECT_TRUE(lower.row_hidden(0, 1));
  EXPECT_FALSE(lower.row_filtered(0, 1));
  EXPECT_TRUE(lower.holds_subtotal(0, 0, 0));
  EXPECT_FALSE(lower.holds_subtotal(0, 1, 0));
}

TEST(SubRange, KeysDifferPerRectangleAndRepeatForTheSameOne) {
  auto base = std::make_shared<FakeRange>(std::vector<std::vector<Value>>{{1.0, 2.0}});
  const SubRange a(base, 0, 0, 0, 1, 1), b(base, 0, 0, 1, 1, 1), a_again(base, 0, 0, 0, 1, 1);
  EXPECT_NE(a.cache_key(), b.cache_key());
  EXPECT_EQ(a.cache_key(), a_again.cache_key());
  EXPECT_NE(a.cache_key(), base->cache_key());
}

}  // namespace
}  // namespace kalvora::calc
