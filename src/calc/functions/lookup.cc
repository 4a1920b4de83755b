// VLOOKUP, HLOOKUP, XLOOKUP, LOOKUP, MATCH, XMATCH, INDEX and the
// reference measures ROW, ROWS, COLUMN, COLUMNS.
#include <algorithm>
#include <memory>
#include <optional>

#include "calc/coercion.h"
#include "calc/function.h"
#include "calc/functions/elementwise.h"
#include "calc/functions/lookup_search.h"
#include "calc/sub_range.h"

namespace kalvora::calc {
namespace {

using lookup::Grid;
using lookup::Vector;

// Beyond this many rows ROW() of a reference in an array place lists only
// the rows the used range reaches: a whole column would be a million values.
constexpr int LOOKUP_ROW_ARRAY_MAX = 65536;

bool given(std::span<const Arg> args, std::size_t i) {
  return args.size() > i && !args[i].is_missing();
}

// An index or mode argument: its number truncated toward zero, or the error
// it gives (a text that reads as no number gives #VALUE!).
WholeNumber whole_arg(const Arg& arg, const CallContext& context) {
  return whole_number(scalar(arg, context), context.date1904);
}

Arg error(ErrorCode code) { return Arg::of(Value(code)); }

// An error given where a range or array belongs (VLOOKUP(1,#REF!,2))
// passes on as it is.
bool is_error(const Arg& arg) { return arg.is_value() && arg.value.is_error(); }

// The cells `rows` x `columns` at (row, column) of an argument's first
// area, as a reference when it is one, else as values.
Arg part_of(const Arg& arg, const Grid& grid, int row, int column, int rows, int columns) {
  if (arg.is_range()) {
    return Arg::of(std::shared_ptr<const Range>(
        std::make_shared<SubRange>(arg.range, 0, row, column, rows, columns)));
  }
  if (rows == 1 && columns == 1) return Arg::of(grid.at(row, column));
  Array part;
  part.rows = rows;
  part.columns = columns;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) part.values.push_back(grid.at(row + r, column + c));
  }
  return Arg::of(std::move(part));
}

// VLOOKUP (vertical) and HLOOKUP.
Arg table_lookup(std::span<const Arg> args, CallContext& context, bool vertical) {
  const Value key = scalar(args[0], context);
  if (key.is_error()) return Arg::of(key);
  if (is_error(args[1])) return args[1];
  const std::optional<Grid> table = Grid::of(args[1]);
  if (!table) return error(ErrorCode::kRef);
  const WholeNumber index = whole_arg(args[2], context);
  if (index.error) return error(*index.error);
  if (index.number < 1) return error(ErrorCode::kValue);
  if (index.number > (vertical ? table->columns() : table->rows())) return error(ErrorCode::kRef);
  // Left out, the match is approximate; left empty (VLOOKUP(a,b,2,)) it is
  // FALSE, as every empty argument.
  bool approximate = args.size() < 4;
  if (given(args, 3)) {
    const Value flag = to_boolean(scalar(args[3], context));
    if (flag.is_error()) return Arg::of(flag);
    approximate = flag.boolean();
  }
  const Vector keys{&*table, vertical, 0};
  const int found = approximate ? lookup::binary_last_not_past(keys, key, false)
                                : lookup::find_exact(keys, key, true, false, context);
  if (found < 0) return error(ErrorCode::kNA);
  const int offset = static_cast<int>(index.number) - 1;
  return Arg::of(vertical ? table->at(found, offset) : table->at(offset, found));
}

Arg vlookup(std::span<const Arg> args, CallContext& context) {
  return table_lookup(args, context, true);
}
Arg hlookup(std::span<const Arg> args, CallContext& context) {
  return table_lookup(args, context, false);
}

// The one row or column of a MATCH-like argument; a 1x1 one reads as a column.
std::optional<Vector> line_of(const Grid& grid) {
  if (grid.rows() > 1 && grid.columns() > 1) return std::nullopt;
  return Vector{&grid, grid.columns() == 1, 0};
}

Arg match(std::span<const Arg> args, CallContext& context) {
  const Value key = scalar(args[0], context);
  if (key.is_error()) return Arg::of(key);
  if (is_error(args[1])) return args[1];
  const std::optional<Grid> grid = Grid::of(args[1]);
  if (!grid) return error(ErrorCode::kNA);
  const std::optional<Vector> line = line_of(*grid);
  if (!line) return error(ErrorCode::kNA);
  double type = 1;
  if (args.size() > 2) {
    // Left empty, MATCH(a,b,) is an exact match: an empty argument is 0.
    // Only the sign counts: 0.5 is 1.
    const Value mode =
        given(args, 2) ? to_number(scalar(args[2], context), context.date1904) : Value(0.0);
    if (mode.is_error()) return Arg::of(mode);
    type = mode.number();
  }
  const int found = type == 0 ? lookup::find_exact(*line, key, true, false, context)
                              : lookup::binary_last_not_past(*line, key, type < 0);
  if (found < 0) return error(ErrorCode::kNA);
  return Arg::of(Value(found + 1.0));
}

// XLOOKUP's and XMATCH's search, after their modes are read: the position
// found, -1 for none.
int x_search(const Vector& line, const Value& key, int match_mode, int search_mode,
             CallContext& context) {
  if (search_mode == 1 || search_mode == -1) {
    const bool from_last = search_mode == -1;
    // Unlike the older lookups, an empty key finds an empty cell.
    if (key.is_blank()) return match_mode == 0 ? lookup::find_blank(line, from_last) : -1;
    if (match_mode == 0 || match_mode == 2) {
      return lookup::find_exact(line, key, match_mode == 2, from_last, context);
    }
    return lookup::find_nearest(line, key, match_mode == 1, from_last);
  }
  if (match_mode == 2) {
    // A wildcard has no place in a sort order: the pattern is searched for
    // in a scan, as the halving could skip its matches.
    return lookup::find_exact(line, key, true, false, context);
  }
  const bool descending = search_mode == -2;
  const int i = lookup::binary_first_not_before(line, key, descending);
  const bool equal = i >= 0 && compare_values(line.at(i), key) == 0;
  if (equal) return i;
  if (match_mode == 0) return -1;
  // i is the first cell past the key in the sort order: the next larger one
  // ascending, the next smaller one descending; the other is just before.
  const bool past_is_larger = !descending;
  if ((match_mode == 1) == past_is_larger) return i;
  return lookup::comparable_before(line, key, i < 0 ? line.readable_size() : i);
}

struct Modes {
  int match_mode = 0;
  int search_mode = 1;
  std::optional<ErrorCode> error;
};

Modes x_modes(std::span<const Arg> args, std::size_t first, const CallContext& context) {
  Modes modes;
  if (given(args, first)) {
    const WholeNumber m = whole_arg(args[first], context);
    if (m.error) return {0, 0, m.error};
    if (m.number < -1 || m.number > 2) return {0, 0, ErrorCode::kValue};
    modes.match_mode = static_cast<int>(m.number);
  }
  if (given(args, first + 1)) {
    const WholeNumber s = whole_arg(args[first + 1], context);
    if (s.error) return {0, 0, s.error};
    if (s.number != 1 && s.number != -1 && s.number != 2 && s.number != -2) {
      return {0, 0, ErrorCode::kValue};
    }
    modes.search_mode = static_cast<int>(s.number);
  }
  return modes;
}

Arg xlookup(std::span<const Arg> args, CallContext& context) {
  const Value key = scalar(args[0], context);
  if (key.is_error()) return Arg::of(key);
  if (is_error(args[1])) return args[1];
  if (is_error(args[2])) return args[2];
  const std::optional<Grid> keys = Grid::of(args[1]);
  const std::optional<Grid> results = Grid::of(args[2]);
  if (!keys || !results) return error(ErrorCode::kValue);
  if (keys->rows() > 1 && keys->columns() > 1) return error(ErrorCode::kValue);
  // A one-cell lookup array goes with a return array of one row, or else of
  // one column.
  const bool vertical = keys->rows() > 1 || (keys->columns() == 1 && results->rows() == 1);
  if (vertical ? results->rows() != keys->rows() : results->columns() != keys->columns()) {
    return error(ErrorCode::kValue);
  }
  const Modes modes = x_modes(args, 4, context);
  if (modes.error) return error(*modes.error);
  const Vector line{&*keys, vertical, 0};
  const int found = x_search(line, key, modes.match_mode, modes.search_mode, context);
  if (found < 0) return given(args, 3) ? args[3] : error(ErrorCode::kNA);
  return vertical ? part_of(args[2], *results, found, 0, 1, results->columns())
                  : part_of(args[2], *results, 0, found, results->rows(), 1);
}

Arg xmatch(std::span<const Arg> args, CallContext& context) {
  const Value key = scalar(args[0], context);
  if (key.is_error()) return Arg::of(key);
  if (is_error(args[1])) return args[1];
  const std::optional<Grid> grid = Grid::of(args[1]);
  if (!grid) return error(ErrorCode::kNA);
  const std::optional<Vector> line = line_of(*grid);
  if (!line) return error(ErrorCode::kNA);
  const Modes modes = x_modes(args, 2, context);
  if (modes.error) return error(*modes.error);
  const int found = x_search(*line, key, modes.match_mode, modes.search_mode, context);
  if (found < 0) return error(ErrorCode::kNA);
  return Arg::of(Value(found + 1.0));
}

// LOOKUP: always approximate. The vector form reads the result from its
// third argument; the array form searches the first row of an array wider
// than tall (else its first column) and answers from the last row (column).
Arg lookup_function(std::span<const Arg> args, CallContext& context) {
  const Value key = scalar(args[0], context);
  if (key.is_error()) return Arg::of(key);
  if (is_error(args[1])) return args[1];
  const std::optional<Grid> keys = Grid::of(args[1]);
  if (!keys) return error(ErrorCode::kNA);
  const bool vertical = keys->rows() >= keys->columns();
  const Vector line{&*keys, vertical, 0};
  const int found = lookup::binary_last_not_past(line, key, false);
  if (found < 0) return error(ErrorCode::kNA);
  if (!given(args, 2)) {
    return Arg::of(vertical ? keys->at(found, keys->columns() - 1)
                            : keys->at(keys->rows() - 1, found));
  }
  if (is_error(args[2])) return args[2];
  const std::optional<Grid> results = Grid::of(args[2]);
  if (!results) return error(ErrorCode::kNA);
  const std::optional<Vector> result_line = line_of(*results);
  if (!result_line) return error(ErrorCode::kNA);
  const int length = result_line->vertical ? results->rows() : results->columns();
  if (found >= length) return error(ErrorCode::kNA);
  return Arg::of(result_line->at(found));
}

// INDEX(reference or array, row, [column], [area]). Row or column 0 (or
// left empty) takes the whole column or row; with one number only, a
// single-row argument reads it as the column. The answer over a reference
// is a reference.
Arg index(std::span<const Arg> args, CallContext& context) {
  const Arg& source = args[0];
  int area = 0;
  if (given(args, 3)) {
    const WholeNumber a = whole_arg(args[3], context);
    if (a.error) return error(*a.error);
    if (a.number < 1) return error(ErrorCode::kValue);
    const long long areas =
        source.is_range() ? static_cast<long long>(source.range->areas().size()) : 1;
    if (a.number > areas) return error(ErrorCode::kRef);
    area = static_cast<int>(a.number) - 1;
  }
  if (is_error(source)) return source;
  int rows = 1, columns = 1;
  if (source.is_range()) {
    const Area& a = source.range->areas()[static_cast<std::size_t>(area)];
    rows = a.rows();
    columns = a.columns();
  } else if (source.is_array()) {
    rows = source.array->rows;
    columns = source.array->columns;
  } else if (source.is_missing()) {
    return error(ErrorCode::kValue);
  }
  long long row = 0, column = 0;
  if (given(args, 1)) {
    const WholeNumber r = whole_arg(args[1], context);
    if (r.error) return error(*r.error);
    row = r.number;
  }
  if (given(args, 2)) {
    const WholeNumber c = whole_arg(args[2], context);
    if (c.error) return error(*c.error);
    column = c.number;
  } else if (rows == 1 && columns > 1) {
    column = row;
    row = 0;
  }
  if (row < 0 || column < 0) return error(ErrorCode::kValue);
  if (row > rows || column > columns) return error(ErrorCode::kRef);
  const int first_row = row == 0 ? 0 : static_cast<int>(row) - 1;
  const int first_column = column == 0 ? 0 : static_cast<int>(column) - 1;
  const int height = row == 0 ? rows : 1;
  const int width = column == 0 ? columns : 1;
  if (source.is_range()) {
    return Arg::of(std::shared_ptr<const Range>(
        std::make_shared<SubRange>(source.range, area, first_row, first_column, height, width)));
  }
  if (source.is_value()) return Arg::of(source.value);
  const std::optional<Grid> grid = Grid::of(source);
  return part_of(source, *grid, first_row, first_column, height, width);
}

// ROW and COLUMN: of the formula's own cell without an argument; of a
// reference its first row (column) in a scalar place, every row (column)
// as an array elsewhere.
Arg position(std::span<const Arg> args, CallContext& context, bool of_rows) {
  if (!given(args, 0))
    return Arg::of(Value(static_cast<double>(of_rows ? context.row : context.column)));
  const Arg& reference = args[0];
  if (is_error(reference)) return reference;
  if (!reference.is_range()) return error(ErrorCode::kValue);
  if (reference.range->areas().size() != 1) return error(ErrorCode::kRef);
  const Area& area = reference.range->areas().front();
  const int first = of_rows ? area.first_row : area.first_column;
  int count = of_rows ? area.rows() : area.columns();
  if (count == 1) return Arg::of(Value(static_cast<double>(first)));
  if (of_rows && count > LOOKUP_ROW_ARRAY_MAX)
    count = std::clamp(reference.range->rows(), 1, count);
  Array positions;
  positions.rows = of_rows ? count : 1;
  positions.columns = of_rows ? 1 : count;
  for (int i = 0; i < count; ++i) positions.values.emplace_back(static_cast<double>(first + i));
  return Arg::of(std::move(positions));
}

Arg row_function(std::span<const Arg> args, CallContext& context) {
  return position(args, context, true);
}
Arg column_function(std::span<const Arg> args, CallContext& context) {
  return position(args, context, false);
}

// ROWS and COLUMNS: the full size (ROWS(A:A) is 1048576).
Arg extent(std::span<const Arg> args, bool of_rows) {
  const Arg& arg = args[0];
  switch (arg.kind) {
    case Arg::Kind::kRange: {
      if (arg.range->areas().size() != 1) return error(ErrorCode::kRef);
      const Area& area = arg.range->areas().front();
      return Arg::of(Value(static_cast<double>(of_rows ? area.rows() : area.columns())));
    }
    case Arg::Kind::kArray:
      return Arg::of(Value(static_cast<double>(of_rows ? arg.array->rows : arg.array->columns)));
    case Arg::Kind::kValue:
      return arg.value.is_error() ? arg : Arg::of(Value(1.0));
    case Arg::Kind::kMissing:
      break;
  }
  return error(ErrorCode::kValue);
}

Arg rows_function(std::span<const Arg> args, CallContext&) { return extent(args, true); }
Arg columns_function(std::span<const Arg> args, CallContext&) { return extent(args, false); }

}  // namespace

void register_lookup_functions(FunctionRegistry& registry) {
  registry.add({"VLOOKUP", 3, 4}, vlookup);
  registry.add({"HLOOKUP", 3, 4}, hlookup);
  registry.add({"XLOOKUP", 3, 6}, xlookup);
  registry.add({"LOOKUP", 2, 3}, lookup_function);
  registry.add({"MATCH", 2, 3}, match);
  registry.add({"XMATCH", 2, 4}, xmatch);
  registry.add({"INDEX", 2, 4}, index);
  registry.add({"ROW", 0, 1}, row_function);
  registry.add({"COLUMN", 0, 1}, column_function);
  registry.add({"ROWS", 1, 1}, rows_function);
  registry.add({"COLUMNS", 1, 1}, columns_function);
}

}  // namespace kalvora::calc
