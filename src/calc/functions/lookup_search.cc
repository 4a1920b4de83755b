#include "calc/functions/lookup_search.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <unordered_map>
#include <utility>

#include "calc/coercion.h"

namespace kalvora::calc::lookup {
namespace {

// Below this many cells a scan costs less than building an index.
constexpr int LOOKUP_INDEX_MIN_CELLS = 64;

enum class Kind { kNumber, kText, kBoolean, kOther };

Kind kind_of(const Value& v) {
  if (v.is_number()) return Kind::kNumber;
  if (v.is_text()) return Kind::kText;
  if (v.is_boolean()) return Kind::kBoolean;
  return Kind::kOther;
}

bool comparable(const Value& cell, const Value& key) {
  const Kind k = kind_of(cell);
  return k != Kind::kOther && k == kind_of(key);
}

// Sign of cell - key for two values of one kind, in the given sort order.
int compare_in_order(const Value& cell, const Value& key, bool descending) {
  const int c = compare_values(cell, key);
  return descending ? -c : c;
}

// The first position in [from, to) whose cell has the key's kind, with
// that cell in `cell`; -1 for none.
int next_comparable(const Vector& vector, const Value& key, int from, int to, Value& cell) {
  for (int i = from; i < to; ++i) {
    cell = vector.at(i);
    if (comparable(cell, key)) return i;
  }
  return -1;
}

// A hash of a value for the exact-match index: equal values (texts in
// any case, 0 and -0) hash alike, kinds apart. Nothing for blanks and
// errors, which no key matches.
std::optional<std::uint64_t> value_hash(const Value& v) {
  if (v.is_number()) {
    const double x = v.number() == 0 ? 0.0 : v.number();
    return std::hash<std::uint64_t>{}(std::bit_cast<std::uint64_t>(x)) * 3 + 0;
  }
  if (v.is_text()) return std::hash<std::string>{}(lower_text(v.text())) * 3 + 1;
  if (v.is_boolean()) return (v.boolean() ? 1u : 0u) * 3 + 2;
  return std::nullopt;
}

bool same_value(const Value& cell, const Value& key) {
  if (cell.is_number() && key.is_number()) return cell.number() == key.number();
  if (cell.is_boolean() && key.is_boolean()) return cell.boolean() == key.boolean();
  if (cell.is_text() && key.is_text()) return lower_text(cell.text()) == lower_text(key.text());
  return false;
}

// First and last position per hash. Two different values may share a
// hash: a probe checks the cells it lands on and scans when they differ.
struct ExactIndex {
  std::unordered_map<std::uint64_t, std::pair<int, int>> first_last;
};

ExactIndex build_index(const Vector& vector) {
  ExactIndex index;
  const int size = vector.readable_size();
  index.first_last.reserve(static_cast<std::size_t>(size));
  for (int i = 0; i < size; ++i) {
    if (const auto hash = value_hash(vector.at(i))) {
      auto [it, fresh] = index.first_last.try_emplace(*hash, i, i);
      if (!fresh) it->second.second = i;
    }
  }
  return index;
}

int scan_exact(const Vector& vector, const Value& key, bool from_last) {
  // The key in lower case once, not once per cell.
  const Value wanted = key.is_text() ? Value(lower_text(key.text())) : key;
  const int size = vector.readable_size();
  for (int n = 0; n < size; ++n) {
    const int i = from_last ? size - 1 - n : n;
    const Value cell = vector.at(i);
    if (cell.is_text() ? wanted.is_text() && lower_text(cell.text()) == wanted.text()
                       : same_value(cell, wanted)) {
      return i;
    }
  }
  return -1;
}

// Length of the UTF-8 sequence that starts with `lead`; a stray byte
// counts as one character.
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

struct Token {
  enum Type { kLiteral, kOne, kAny } type;
  std::string literal;  // one character
};

std::vector<Token> compile(const std::string& lowered) {
  std::vector<Token> tokens;
  for (std::size_t i = 0; i < lowered.size();) {
    const char c = lowered[i];
    if (c == '~' && i + 1 < lowered.size()) {
      // As LibreOffice reads "~x": x itself, the tilde dropped.
      const std::size_t n = std::min(sequence_length(static_cast<unsigned char>(lowered[i + 1])),
                                     lowered.size() - i - 1);
      tokens.push_back({Token::kLiteral, lowered.substr(i + 1, n)});
      i += 1 + n;
    } else if (c == '*') {
      tokens.push_back({Token::kAny, {}});
      ++i;
    } else if (c == '?') {
      tokens.push_back({Token::kOne, {}});
      ++i;
    } else {
      const std::size_t n =
          std::min(sequence_length(static_cast<unsigned char>(c)), lowered.size() - i);
      tokens.push_back({Token::kLiteral, lowered.substr(i, n)});
      i += n;
    }
  }
  return tokens;
}

// Greedy matching with one backtrack point per star, linear in practice.
bool match_tokens(const std::vector<Token>& tokens, const std::string& text) {
  std::size_t t = 0, p = 0;
  std::optional<std::size_t> star_token, star_text;
  while (t < text.size()) {
    const std::size_t n =
        std::min(sequence_length(static_cast<unsigned char>(text[t])), text.size() - t);
    if (p < tokens.size() && tokens[p].type == Token::kAny) {
      star_token = p++;
      star_text = t;
      continue;
    }
    if (p < tokens.size() &&
        (tokens[p].type == Token::kOne || text.compare(t, n, tokens[p].literal) == 0)) {
      ++p;
      t += n;
      continue;
    }
    if (!star_token) return false;
    // Let the last star take one more character and try again.
    p = *star_token + 1;
    *star_text += std::min(sequence_length(static_cast<unsigned char>(text[*star_text])),
                           text.size() - *star_text);
    t = *star_text;
  }
  while (p < tokens.size() && tokens[p].type == Token::kAny) ++p;
  return p == tokens.size();
}

}  // namespace

std::optional<Grid> Grid::of(const Arg& arg) {
  Grid grid;
  grid.arg_ = &arg;
  switch (arg.kind) {
    case Arg::Kind::kMissing:
      return std::nullopt;
    case Arg::Kind::kValue:
      return grid;
    case Arg::Kind::kArray:
      grid.rows_ = arg.array->rows;
      grid.columns_ = arg.array->columns;
      return grid;
    case Arg::Kind::kRange: {
      if (arg.range->areas().size() != 1) return std::nullopt;
      const Area& area = arg.range->areas().front();
      grid.rows_ = area.rows();
      grid.columns_ = area.columns();
      return grid;
    }
  }
  return std::nullopt;
}

int Grid::readable_rows() const {
  return arg_->is_range() ? std::clamp(arg_->range->rows(), 0, rows_) : rows_;
}

int Grid::readable_columns() const {
  return arg_->is_range() ? std::clamp(arg_->range->columns(), 0, columns_) : columns_;
}

Value Grid::at(int row, int column) const {
  if (arg_->is_value()) return arg_->value;
  if (arg_->is_array()) return arg_->array->at(row, column);
  if (row >= readable_rows() || column >= readable_columns()) return Value();
  return arg_->range->at(row, column);
}

std::string Grid::cache_key() const {
  return arg_->is_range() ? arg_->range->cache_key() : std::string();
}

int Vector::readable_size() const {
  return vertical ? grid->readable_rows() : grid->readable_columns();
}

Value Vector::at(int i) const { return vertical ? grid->at(i, index) : grid->at(index, i); }

int Vector::full_size() const { return vertical ? grid->rows() : grid->columns(); }

bool has_wildcards(const std::string& text) {
  return text.find_first_of("*?~") != std::string::npos;
}

bool wildcard_match(const std::string& pattern, const std::string& text) {
  return match_tokens(compile(lower_text(pattern)), lower_text(text));
}

int find_exact(const Vector& vector, const Value& key, bool wildcards, bool from_last,
               CallContext& context) {
  const int size = vector.readable_size();
  if (wildcards && key.is_text() && has_wildcards(key.text())) {
    const std::vector<Token> tokens = compile(lower_text(key.text()));
    for (int n = 0; n < size; ++n) {
      const int i = from_last ? size - 1 - n : n;
      const Value cell = vector.at(i);
      if (cell.is_text() && match_tokens(tokens, lower_text(cell.text()))) return i;
    }
    return -1;
  }
  const std::optional<std::uint64_t> wanted = value_hash(key);
  if (!wanted) return -1;
  // A short vector is scanned before its key is built: most lookups in a
  // filled-down column go to small tables.
  if (size <= LOOKUP_INDEX_MIN_CELLS || context.cache == nullptr) {
    return scan_exact(vector, key, from_last);
  }
  const std::string grid_key = vector.grid->cache_key();
  if (grid_key.empty()) return scan_exact(vector, key, from_last);
  const std::string cache_key =
      fmt::format("lookup-exact|{}|{}{}", grid_key, vector.vertical ? 'c' : 'r', vector.index);
  const ExactIndex& index =
      context.cache->get<ExactIndex>(cache_key, [&] { return build_index(vector); });
  auto it = index.first_last.find(*wanted);
  if (it == index.first_last.end()) return -1;
  const int first = it->second.first, last = it->second.second;
  if (!same_value(vector.at(first), key) || (last != first && !same_value(vector.at(last), key))) {
    return scan_exact(vector, key, from_last);  // a shared hash
  }
  return from_last ? last : first;
}

int binary_last_not_past(const Vector& vector, const Value& key, bool descending) {
  // lo: a cell known not past the key (or -1); hi: everything from here on
  // is past it or of another kind.
  int lo = -1, hi = vector.readable_size();
  while (hi - lo > 1) {
    const int mid = lo + (hi - lo) / 2;
    Value cell;
    const int j = next_comparable(vector, key, mid, hi, cell);
    if (j < 0) {
      hi = mid;
    } else if (compare_in_order(cell, key, descending) <= 0) {
      lo = j;
    } else {
      hi = mid;
    }
  }
  return lo;
}

int binary_first_not_before(const Vector& vector, const Value& key, bool descending) {
  const int size = vector.readable_size();
  int lo = -1, hi = size;
  while (hi - lo > 1) {
    const int mid = lo + (hi - lo) / 2;
    Value cell;
    const int j = next_comparable(vector, key, mid, hi, cell);
    if (j < 0) {
      hi = mid;
    } else if (compare_in_order(cell, key, descending) < 0) {
      lo = j;
    } else {
      hi = j;
    }
  }
  // hi may have stopped on a run of other kinds; the answer follows it.
  Value cell;
  return next_comparable(vector, key, hi, size, cell);
}

int find_nearest(const Vector& vector, const Value& key, bool larger, bool from_last) {
  const int size = vector.readable_size();
  int best = -1;
  Value best_value;
  for (int n = 0; n < size; ++n) {
    const int i = from_last ? size - 1 - n : n;
    const Value cell = vector.at(i);
    if (!comparable(cell, key)) continue;
    const int c = compare_values(cell, key);
    if (c == 0) return i;
    if ((c > 0) != larger) continue;
    if (best < 0 ||
        (larger ? compare_values(cell, best_value) < 0 : compare_values(cell, best_value) > 0)) {
      best = i;
      best_value = cell;
    }
  }
  return best;
}

int find_blank(const Vector& vector, bool from_last) {
  const int readable = vector.readable_size(), full = vector.full_size();
  if (from_last && full > readable) return full - 1;
  for (int n = 0; n < readable; ++n) {
    const int i = from_last ? readable - 1 - n : n;
    if (vector.at(i).is_blank()) return i;
  }
  return full > readable ? readable : -1;
}

int comparable_before(const Vector& vector, const Value& key, int i) {
  for (int j = i - 1; j >= 0; --j) {
    if (comparable(vector.at(j), key)) return j;
  }
  return -1;
}

}  // namespace kalvora::calc::lookup
