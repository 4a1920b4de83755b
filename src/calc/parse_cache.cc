#include "calc/parse_cache.h"

#include "calc/a1_text.h"

namespace kalvora::calc {
namespace {

// Candidates kept per shape: formulas that differ by a constant share one.
constexpr std::size_t CALC_CANDIDATES_PER_SHAPE = 4;

bool move_part(int& at, bool absolute, int shift, int limit) {
  if (absolute) return true;
  at += shift;
  return at >= 1 && at <= limit;
}

// The corner of `token` moved as the evaluator moves a relative reference.
bool moved_corner(const ReferenceToken& token, int row_shift, int column_shift,
                  CellCorner& out) {
  out = token.corner;
  if (token.part != ReferenceToken::Part::kColumn &&
      !move_part(out.row, out.row_absolute, row_shift, CALC_MAX_ROWS)) {
    return false;
  }
  if (token.part != ReferenceToken::Part::kRow &&
      !move_part(out.column, out.column_absolute, column_shift, CALC_MAX_COLUMNS)) {
    return false;
  }
  return true;
}

std::optional<CellCorner> read_part(ReferenceToken::Part part, std::string_view word) {
  switch (part) {
    case ReferenceToken::Part::kCell: return a1::cell_part(word);
    case ReferenceToken::Part::kRow: return a1::row_part(word);
    case ReferenceToken::Part::kColumn: return a1::column_part(word);
  }
  return std::nullopt;
}

}  // namespace

std::size_t ParseCache::shape_hash(std::string_view text) {
  // FNV-1a over the text, each word that could hold a reference (B2, $C$5,
  // AB, 12, a name) counted as one mark, so that a formula filled down a
  // column or along a row keeps its shape. Words before "(" (functions) or
  // "!" (sheets) are hashed as spelled: they never move, and keeping them
  // apart keeps the few candidates of a shape for formulas that could match.
  std::size_t h = 1469598103934665603ULL;
  const auto mix = [&h](char c) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ULL;
  };
  std::size_t i = 0;
  while (i < text.size()) {
    if (!a1::is_word_char(text[i])) {
      mix(text[i++]);
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && a1::is_word_char(text[i])) ++i;
    if (i < text.size() && (text[i] == '(' || text[i] == '!')) {
      for (std::size_t k = start; k < i; ++k) mix(text[k]);
    } else {
      mix('\x01');
    }
  }
  return h;
}

bool ParseCache::moved_copy(const Entry& entry, std::string_view text, int row_shift,
                            int column_shift) {
  const std::string_view from = entry.text;
  std::size_t at_from = 0, at_text = 0;
  for (const ReferenceToken& token : entry.tokens) {
    // The text between two tokens is the same, character for character.
    const std::size_t same = token.start - at_from;
    if (text.substr(at_text, same) != from.substr(at_from, same)) return false;
    at_text += same;
    // A token is a whole word in both texts: the character after it (the
    // same in both) ends a word.
    std::size_t end = at_text;
    while (end < text.size() && a1::is_word_char(text[end])) ++end;
    const auto read = read_part(token.part, text.substr(at_text, end - at_text));
    CellCorner expected;
    if (!read || !moved_corner(token, row_shift, column_shift, expected) || !(*read == expected)) {
      return false;
    }
    at_text = end;
    at_from = token.start + token.length;
  }
  return text.substr(at_text) == from.substr(at_from);
}

ParsedFormula ParseCache::parse(std::string_view text, int row, int column) {
  const std::size_t hash = shape_hash(text);
  auto found = entries_.find(hash);
  if (found != entries_.end()) {
    for (const Entry& e : found->second) {
      const int row_shift = row - e.row, column_shift = column - e.column;
      if (moved_copy(e, text, row_shift, column_shift)) {
        return ParsedFormula{e.tree, row_shift, column_shift};
      }
    }
  }
  ++parses_;
  std::shared_ptr<const Node> tree;
  try {
    tree = std::make_shared<const Node>(parse_formula(text, tokens_));
  } catch (const FormulaSyntaxError&) {
    return ParsedFormula{};
  }
  if (count_ >= kMaxEntries) {
    entries_.clear();
    count_ = 0;
  }
  std::vector<Entry>& candidates = entries_[hash];
  if (candidates.size() >= CALC_CANDIDATES_PER_SHAPE) {
    candidates.erase(candidates.begin());
    --count_;
  }
  candidates.push_back(Entry{std::string(text), row, column, tokens_, tree});
  ++count_;
  return ParsedFormula{std::move(tree), 0, 0};
}

}  // namespace kalvora::calc
