#include "calc/parse_cache.h"

#include <gtest/gtest.h>

#include <string>

namespace kalvora::calc {
namespace {

// The tree with its relative references moved, as the evaluator reads it.
Node moved(Node n, int rows, int columns) {
  if (n.kind == NodeKind::kReference) {
    Reference& r = n.reference;
    for (CellCorner* c : {&r.first, &r.last}) {
      if (!c->row_absolute && r.kind != ReferenceKind::kColumns) c->row += rows;
      if (!c->column_absolute && r.kind != ReferenceKind::kRows) c->column += columns;
    }
  }
  for (Node& child : n.children) child = moved(std::move(child), rows, columns);
  return n;
}

// A second cell's formula after a first one's: shared only when it is the
// first with its relative references moved as far as the cell moved, and
// then the shared tree, moved, is the second text's own.
TEST(ParseCache, SharesTheTreeOfAFormulaMovedWithItsCell) {
  struct Case {
    std::string first;
    int first_row, first_column;
    std::string second;
    int row, column;
    bool shared;
  };
  const Case cases[] = {
      {"B2*2", 2, 3, "B3*2", 3, 3, true},
      {"B2*2", 2, 3, "B1*2", 1, 3, true},             // moved up
      {"B2*2", 2, 3, "C2*2", 2, 4, true},             // along a row
      {"B2*2", 2, 3, "C3*2", 3, 4, true},             // and both
      {"Z2*2", 2, 3, "AA2*2", 2, 4, true},            // a longer column name
      {"B2*2", 2, 3, "C2*2", 2, 5, false},            // moved two columns, the cell one
      {"B$2/$A2", 2, 2, "C$2/$A2", 2, 3, true},
      {"B$2/$A2", 2, 2, "C$2/$B2", 2, 3, false},      // an absolute column moved
      {"SUM(B:B)", 2, 3, "SUM(C:C)", 2, 4, true},
      {"SUM(B2)", 2, 3, "MAX(B3)", 3, 3, false},      // another function
      {"B2*2", 2, 3, "B3*3", 3, 3, false},            // a constant differs
      {"B2*2", 2, 3, "B4*2", 3, 3, false},            // moved two rows, the cell one
      {"B2*2", 2, 3, "B2*2", 3, 3, false},            // the same text one row down reads B2 still
      {"A1+1", 1, 2, "A1+1", 1, 3, false},            // and one column right
      {"b2 * 2", 2, 3, "b3 * 2", 3, 3, true},         // references in any case
      {"$B$2+B2", 2, 3, "$B$2+B3", 3, 3, true},
      {"$B$2+B2", 2, 3, "$B$3+B3", 3, 3, false},      // an absolute row moved
      {"B$2+$B2", 2, 3, "B$2+$B3", 3, 3, true},
      {"SUM(A$1:A2)", 2, 2, "SUM(A$1:A3)", 3, 2, true},
      {"SUM(A1:A2)", 2, 2, "SUM(A1:A3)", 3, 2, false},  // only one corner moved
      {"SUM(2:2)", 2, 5, "SUM(3:3)", 3, 5, true},      // whole rows
      {"SUM($2:2)", 2, 5, "SUM($2:3)", 3, 5, true},
      {"SUM(B:B)", 2, 3, "SUM(B:B)", 3, 3, true},       // whole columns stay put down a column
      {"SUM(B:B)", 2, 3, "SUM(B:B)", 2, 4, false},      // but move along a row
      {"SUM($B:$B)", 2, 3, "SUM($B:$B)", 2, 4, true},
      {"LOG10(A2)", 2, 2, "LOG10(A3)", 3, 2, true},     // digits of a function name are no row
      {"LOG10(A2)", 2, 2, "LOG11(A3)", 3, 2, false},
      {"\"B2\"&B2", 2, 3, "\"B3\"&B3", 3, 3, false},   // nor those of a text
      {"\"B2\"&B2", 2, 3, "\"B2\"&B3", 3, 3, true},
      {"Data!B2+Sheet2!B2", 2, 3, "Data!B3+Sheet2!B3", 3, 3, true},
      {"Sheet2!B2", 2, 3, "Sheet3!B3", 3, 3, false},   // nor those of a sheet name
      {"'Sheet 2'!B2", 2, 3, "'Sheet 2'!B3", 3, 3, true},
      {"Rate2*B2", 2, 3, "Rate3*B3", 3, 3, false},     // nor those of a name
      {"[@Qty]*[@Price]", 2, 4, "[@Qty]*[@Price]", 3, 4, true},
      {"T[[#This Row],[Col 2]]*B2", 2, 4, "T[[#This Row],[Col 3]]*B3", 3, 4, false},
      {"IF(J5=\"\",\"\",YEAR(J5))", 5, 11, "IF(J6=\"\",\"\",YEAR(J6))", 6, 11, true},
      {"B9+1", 9, 3, "B10+1", 10, 3, true},            // a longer row number
      {"B10+1", 10, 3, "B9+1", 9, 3, true},
      {"B2+1E2", 2, 3, "B3+1E3", 3, 3, false},         // an exponent is no row
      {"B2+1.5", 2, 3, "B3+2.5", 3, 3, false},
      {"B2", 2, 3, "B3+0", 3, 3, false},               // more text after the last reference
      {"B2+0", 2, 3, "B3", 3, 3, false},
      {"B2", 2, 3, "B3C", 3, 3, false},                // a longer word is no such reference
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first + " then " + c.second);
    ParseCache cache;
    const ParsedFormula first = cache.parse(c.first, c.first_row, c.first_column);
    ASSERT_NE(first.tree, nullptr);
    EXPECT_EQ(first.row_shift, 0);
    EXPECT_EQ(first.column_shift, 0);
    const ParsedFormula second = cache.parse(c.second, c.row, c.column);
    ASSERT_NE(second.tree, nullptr);
    EXPECT_EQ(second.tree == first.tree, c.shared);
    EXPECT_EQ(cache.parses(), c.shared ? 1u : 2u);
    // Shared or not, the tree as read in its cell is the text's own.
    EXPECT_EQ(moved(*second.tree, second.row_shift, second.column_shift),
              parse_formula(c.second));
  }
}

// A text that is no formula gives no tree, and is not kept: the next one of
// the same shape is read on its own.
TEST(ParseCache, GivesNoTreeForATextThatIsNoFormula) {
  ParseCache cache;
  EXPECT_EQ(cache.parse("B2*", 2, 3).tree, nullptr);
  EXPECT_EQ(cache.parse("B3*", 3, 3).tree, nullptr);
  const ParsedFormula good = cache.parse("B4*2", 4, 3);
  ASSERT_NE(good.tree, nullptr);
  EXPECT_EQ(*good.tree, parse_formula("B4*2"));
}

// A column of formulas filled down, or a row filled along, is read once, and formulas of the same
// shape but other constants each keep their own tree beside it; past the
// cache's size it starts again without losing a result.
TEST(ParseCache, ReadsAFilledColumnOnceAndStaysBounded) {
  ParseCache cache;
  for (int row = 1; row <= 1000; ++row) {
    const std::string r = std::to_string(row);
    const ParsedFormula p = cache.parse("B" + r + "*2+C" + r, row, 4);
    ASSERT_NE(p.tree, nullptr);
    EXPECT_EQ(p.row_shift, row - 1);
  }
  EXPECT_EQ(cache.parses(), 1u);

  // And a row filled along, past column Z (to AZ).
  ParseCache along;
  for (int column = 2; column <= 52; ++column) {
    const std::string letters = column <= 26 ? std::string(1, static_cast<char>('A' + column - 1))
                                             : std::string{'A', static_cast<char>('A' + column - 27)};
    const ParsedFormula p = along.parse(letters + "3/$A3+" + letters + "$1", 3, column);
    ASSERT_NE(p.tree, nullptr);
    EXPECT_EQ(p.column_shift, column - 2);
  }
  EXPECT_EQ(along.parses(), 1u);

  ParseCache distinct;
  const std::size_t count = ParseCache::kMaxEntries * 2 + 10;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string text = "A1+" + std::to_string(i);
    const ParsedFormula p = distinct.parse(text, 1, 2);
    ASSERT_NE(p.tree, nullptr);
    EXPECT_EQ(*p.tree, parse_formula(text));
  }
  EXPECT_EQ(distinct.parses(), count);
  // The same constants again hit the few kept of that shape, or are read anew:
  // either way each gets its own tree.
  for (std::size_t i = 0; i < 10; ++i) {
    const std::string text = "A1+" + std::to_string(i);
    EXPECT_EQ(*distinct.parse(text, 1, 2).tree, parse_formula(text));
  }
}

}  // namespace
}  // namespace kalvora::calc
