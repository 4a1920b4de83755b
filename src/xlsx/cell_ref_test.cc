#include "xlsx/cell_ref.h"

#include <gtest/gtest.h>

namespace kalvora::xlsx {
namespace {

TEST(ParseCellReference, ReadsRowAndColumnWithinTheSheetGrid) {
  struct Case {
    std::string_view text;
    int row, column;  // 0, 0: not a cell reference
  };
  const Case cases[] = {
      {"A1", 1, 1},        {"b12", 12, 2},     {"$C$3", 3, 3},
      {"AA10", 10, 27},    {"XFD1048576", 1048576, 16384},
      {"XFE1", 0, 0},      {"A1048577", 0, 0}, {"A0", 0, 0},
      {"AAAA1", 0, 0},     {"A", 0, 0},        {"1", 0, 0},
      {"", 0, 0},          {"A1B", 0, 0},      {"A99999999999", 0, 0},
      {"A-1", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto pos = parse_cell_reference(c.text);
    if (c.row == 0) {
      EXPECT_FALSE(pos.has_value());
    } else {
      ASSERT_TRUE(pos.has_value());
      EXPECT_EQ(pos->row, c.row);
      EXPECT_EQ(pos->column, c.column);
    }
  }
}

TEST(ColumnName, IsBijectiveBase26) {
  const std::pair<int, std::string_view> cases[] = {
      {1, "A"}, {26, "Z"}, {27, "AA"}, {52, "AZ"}, {53, "BA"}, {702, "ZZ"}, {703, "AAA"}, {16384, "XFD"}};
  for (const auto& [column, name] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(column_name(column), name);
    EXPECT_EQ(parse_cell_reference(std::string(name) + "1")->column, column);
  }
}

}  // namespace
}  // namespace kalvora::xlsx
