#pragma once
// One parse for the formulas that differ only by their relative references:
// a formula filled down a column ("B2*2", "B3*2", ...) or along a row
// ("B2*2", "C2*2", ...), or expanded from a shared formula. The tree of the first one is kept, and a later cell whose
// text is that formula with each relative reference moved by the same rows
// and columns gets the same tree and the move, which the evaluator applies
// as it resolves references (as it does for a defined name's).

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "calc/ast.h"
#include "calc/parser.h"

namespace kalvora::calc {

struct ParsedFormula {
  std::shared_ptr<const Node> tree;  // null: the text is no formula
  // Added to the tree's relative rows and columns to give this cell's.
  int row_shift = 0;
  int column_shift = 0;
};

class ParseCache {
 public:
  // Kept trees at most; past it the cache starts afresh, so that a workbook
  // of formulas that share nothing holds no more trees than that.
  static constexpr std::size_t kMaxEntries = 4096;

  // The tree of `text` as stored in the cell at (row, column).
  ParsedFormula parse(std::string_view text, int row, int column);

  std::size_t parses() const { return parses_; }

 private:
  struct Entry {
    std::string text;
    int row = 0, column = 0;
    std::vector<ReferenceToken> tokens;
    std::shared_ptr<const Node> tree;
  };

  // The text with each word that may be a reference left out, so that
  // B2*2, B3*2 and C2*2 meet.
  static std::size_t shape_hash(std::string_view text);
  // `text` at (row, column) is the entry's text with every reference token
  // moved by (row_shift, column_shift) and nothing else changed.
  static bool moved_copy(const Entry& entry, std::string_view text, int row_shift,
                         int column_shift);

  std::unordered_map<std::size_t, std::vector<Entry>> entries_;
  std::size_t count_ = 0;
  std::size_t parses_ = 0;
  std::vector<ReferenceToken> tokens_;  // reused between parses
};

}  // namespace kalvora::calc
