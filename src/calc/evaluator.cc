#include "calc/evaluator.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>

#include "calc/ast.h"
#include "calc/coercion.h"
#include "calc/operators.h"
#include "calc/parse_cache.h"
#include "calc/parser.h"

namespace kalvora::calc {
namespace {

// Thrown while evaluating a formula that we leave to the spreadsheet; caught
// once per formula cell.
struct LeftToSpreadsheet {
  LeftReason reason;
};

std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string bare_function_name(std::string_view name) {
  std::string key = upper_ascii(name);
  for (std::string_view prefix : {"_XLFN._XLWS.", "_XLFN."}) {
    if (key.starts_with(prefix)) return key.substr(prefix.size());
  }
  return key;
}

bool is_volatile(const std::string& bare) {
  static const std::set<std::string> names = {"TODAY", "NOW",    "RAND", "RANDBETWEEN", "RANDARRAY",
                                              "OFFSET", "INDIRECT", "CELL", "INFO"};
  return names.count(bare) > 0;
}

// Arguments that Excel evaluates as arrays even in a formula entered
// normally: every argument of SUMPRODUCT, INDEX's array, LOOKUP's vectors.
// Elsewhere an operator meeting a range takes the cell in the formula's row
// or column, as Excel does outside array formulas.
bool forces_array(const std::string& bare, std::size_t argument) {
  if (bare == "SUMPRODUCT") return true;
  if (bare == "INDEX") return argument == 0;
  if (bare == "LOOKUP") return argument >= 1;
  return false;
}

// SUBTOTAL skips the cells that hold a SUBTOTAL or AGGREGATE, read from the
// text so that it is known before the cell is parsed.
bool holds_subtotal_call(std::string_view formula) {
  const std::string upper = upper_ascii(formula);
  return upper.find("SUBTOTAL(") != std::string::npos ||
         upper.find("AGGREGATE(") != std::string::npos;
}

constexpr long long CALC_HUGE_AREA = 1 << 20;
// Largest array an operation builds; beyond it the formula is left (Excel
// itself would run out of resources).
constexpr long long CALC_MAX_ARRAY_CELLS = 1 << 24;

// What the evaluator keeps of a sheet: not its cells, which it reads from
// the model where formulas read them, but where its formulas stand.
struct SheetCells {
  int last_row = 0;
  int last_column = 0;
  // Per column: (row, formula) of every cell a formula computes, sorted by row.
  std::map<int, std::vector<std::pair<int, int>>> formula_columns;
  // The cells of array formulas' areas but their anchors, (row, column,
  // formula) in row order: a scan of a range meets them even where the sheet
  // holds no cell.
  std::vector<std::tuple<int, int, int>> array_cells;
};

// What only array formulas (and results of arrays) carry, kept apart so
// that the record of every other formula stays small.
struct ArrayPart {
  std::optional<Area> area;
  std::shared_ptr<const Array> result;
};

// One per formula cell, in 48 bytes: a table holds hundreds of thousands.
// The tree it is parsed into lives on the work stack only, and its value is
// held compactly, a text as a place in the evaluator's list of text results.
struct Formula {
  enum class Kind : unsigned char { kNone, kNumber, kText, kBoolean, kError };
  int sheet = 0, row = 0, column = 0;
  std::uint32_t text_length = 0;
  std::size_t text_at = 0;  // in the evaluator's formula texts
  union {
    double number;
    std::uint32_t text;  // in the evaluator's text results
    ErrorCode error;
    bool boolean;
  };
  std::uint32_t stack_depth = 0;  // its frame while on the work stack
  int array_part = -1;            // in the evaluator's array parts
  Kind kind = Kind::kNone;        // kNone: no value (not yet computed, or left)
  LeftReason left = LeftReason::kNone;
  enum class State : unsigned char { kNew, kOnStack, kDone } state = State::kNew;
  bool array = false;
  bool dynamic = false;
  bool subtotal = false;
  bool cyclic = false;
  Formula() : number(0) {}
  bool has_value() const { return kind != Kind::kNone; }
};

static_assert(sizeof(Formula) <= 48);

// A formula's tree while it is on the work stack: shared with the other
// cells whose formula is this one moved; the shifts move its relative
// references to this cell.
struct ParsedTree {
  std::shared_ptr<const Node> tree;
  int row_shift = 0, column_shift = 0;
};

struct Scope {
  int sheet = 0, row = 0, column = 0;
  bool array_mode = false;
  int name_depth = 0;
  // Inside a defined name, relative references count from A1 and move with
  // the cell that uses the name (Name = Sheet1!B1 read from C5 is B5).
  int row_shift = 0, column_shift = 0;
};

int shifted(int at, int shift, int limit) { return (at - 1 + shift) % limit + 1; }

Reference shift_reference(Reference r, const Scope& scope) {
  if (scope.row_shift == 0 && scope.column_shift == 0) return r;
  for (CellCorner* c : {&r.first, &r.last}) {
    if (!c->row_absolute && r.kind != ReferenceKind::kColumns) {
      c->row = shifted(c->row, scope.row_shift, CALC_MAX_ROWS);
    }
    if (!c->column_absolute && r.kind != ReferenceKind::kRows) {
      c->column = shifted(c->column, scope.column_shift, CALC_MAX_COLUMNS);
    }
  }
  return r;
}

// The stored cells of one column, copied on the first scan of a long part of
// it: reading them again from the model would find each row anew.
struct ColumnCopy {
  enum class Kind : unsigned char { kBlank, kNumber, kText, kBoolean, kError };
  struct Cell {
    int row = 0;
    Kind kind = Kind::kBlank;
    union {
      double number;
      std::uint32_t text;  // in `text_starts`
      ErrorCode error;
      bool boolean;
    };
    Cell() : number(0) {}
  };
  std::vector<Cell> cells;  // ascending rows
  std::string texts;        // the texts one after the other
  std::vector<std::size_t> text_starts{0};

  void add(int row, const Value& v) {
    Cell cell;
    cell.row = row;
    if (v.is_number()) {
      cell.kind = Kind::kNumber;
      cell.number = v.number();
    } else if (v.is_text()) {
      cell.kind = Kind::kText;
      cell.text = static_cast<std::uint32_t>(text_starts.size() - 1);
      texts += v.text();
      text_starts.push_back(texts.size());
    } else if (v.is_boolean()) {
      cell.kind = Kind::kBoolean;
      cell.boolean = v.boolean();
    } else if (v.is_error()) {
      cell.kind = Kind::kError;
      cell.error = v.error();
    }
    cells.push_back(cell);
  }
  Value value(const Cell& cell) const {
    switch (cell.kind) {
      case Kind::kBlank: break;
      case Kind::kNumber: return Value(cell.number);
      case Kind::kText:
        return Value(texts.substr(text_starts[cell.text],
                                  text_starts[cell.text + 1] - text_starts[cell.text]));
      case Kind::kBoolean: return Value(cell.boolean);
      case Kind::kError: return Value(cell.error);
    }
    return Value();
  }
};

// Scans of a single column at least this long read it from a copy.
constexpr int CALC_COPIED_COLUMN_ROWS = 256;

class Evaluator;

class SheetRange : public Range {
 public:
  SheetRange(const Evaluator& evaluator, std::vector<Area> areas);
  const std::vector<Area>& areas() const override { return areas_; }
  int rows() const override { return rows_; }
  int columns() const override { return columns_; }
  Value at(int row, int column) const override;
  void for_each_nonblank(
      const std::function<bool(int, int, int, const Value&)>& visit) const override;
  bool row_hidden(int area, int row) const override;
  bool row_filtered(int area, int row) const override;
  bool holds_subtotal(int area, int row, int column) const override;
  std::string cache_key() const override;

 private:
  const Evaluator& evaluator_;
  std::vector<Area> areas_;
  int rows_ = 0, columns_ = 0;
  mutable std::string key_;  // made on first use: most ranges are never cached
};

class Evaluator {
 public:
  Evaluator(const EvaluationModel& model, const FunctionRegistry& functions)
      : model_(model), functions_(functions), date1904_(model.date1904()) {
    load();
  }

  void run(const std::function<void(const FormulaResult&)>& sink) {
    for (std::size_t f = 0; f < formulas_.size(); ++f) {
      if (formulas_[f].state == Formula::State::kNew) visit(static_cast<int>(f));
    }
    // Where formulas stand, the functions' cache and the kept trees are no
    // longer read: let them go before the results are handed on.
    std::string().swap(formula_texts_);
    std::vector<SheetCells>().swap(sheets_);
    column_copies_.clear();
    std::vector<unsigned>().swap(seen_);
    cache_ = EvaluationCache();
    parses_ = ParseCache();
    auto before = [this](std::uint32_t a, std::uint32_t b) {
      const Formula& x = formulas_[a];
      const Formula& y = formulas_[b];
      return std::tie(x.sheet, x.row, x.column) < std::tie(y.sheet, y.row, y.column);
    };
    // Models that give their cells row by row (the file engine's does) need
    // no sort of their own.
    std::vector<std::uint32_t> order;
    bool in_order = true;
    for (std::size_t i = 1; i < formulas_.size() && in_order; ++i) {
      in_order = !before(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i - 1));
    }
    if (!in_order) {
      order.resize(formulas_.size());
      for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
      std::stable_sort(order.begin(), order.end(), before);
    }
    FormulaResult result;
    for (std::size_t i = 0; i < formulas_.size(); ++i) {
      Formula& f = formulas_[in_order ? i : order[i]];
      result.sheet = f.sheet, result.row = f.row, result.column = f.column;
      result.value.reset();
      if (f.has_value()) result.value = take_value(f);
      result.left = f.left;
      result.array.reset();
      if (result.value && f.array_part >= 0) result.array = std::move(array_parts_[f.array_part].result);
      sink(result);
    }
    std::vector<Formula>().swap(formulas_);
    std::vector<ArrayPart>().swap(array_parts_);
    std::vector<std::string>().swap(result_texts_);
  }

  Value value_of(const Formula& f) const {
    switch (f.kind) {
      case Formula::Kind::kNone: break;
      case Formula::Kind::kNumber: return Value(f.number);
      case Formula::Kind::kText: return Value(result_texts_[f.text]);
      case Formula::Kind::kBoolean: return Value(f.boolean);
      case Formula::Kind::kError: return Value(f.error);
    }
    return Value();
  }
  Value take_value(Formula& f) {
    if (f.kind == Formula::Kind::kText) return Value(std::move(result_texts_[f.text]));
    return value_of(f);
  }
  void set_value(Formula& f, const Value& v) {
    if (v.is_number()) {
      f.kind = Formula::Kind::kNumber;
      f.number = v.number();
    } else if (v.is_text()) {
      f.kind = Formula::Kind::kText;
      f.text = static_cast<std::uint32_t>(result_texts_.size());
      result_texts_.push_back(v.text());
    } else if (v.is_boolean()) {
      f.kind = Formula::Kind::kBoolean;
      f.boolean = v.boolean();
    } else if (v.is_error()) {
      f.kind = Formula::Kind::kError;
      f.error = v.error();
    } else {
      f.kind = Formula::Kind::kNumber;
      f.number = 0;
    }
  }

  // The cell's value as evaluated. A formula cell not yet evaluated is one
  // that the references written in formulas did not announce (a range built
  // by A1:INDEX(...)): left, rather than evaluated out of order.
  Value read(int sheet, int row, int column) const {
    if (row < 1 || column < 1) return Value();
    const int f = formula_at(sheet, row, column);
    if (f < 0) return model_.cell_value(sheet, row, column);
    return computed(f, row, column);
  }
  // The value formula `index` gives the cell (its own, or its part of an
  // array formula's area).
  Value computed(int index, int row, int column) const {
    const Formula& f = formulas_[index];
    if (f.state != Formula::State::kDone) throw LeftToSpreadsheet{LeftReason::kDependency};
    if (!f.has_value()) throw LeftToSpreadsheet{LeftReason::kDependency};
    if (f.row == row && f.column == column) return value_of(f);
    if (f.array_part < 0 || !array_parts_[f.array_part].result) return value_of(f);
    // Cells of an array formula's area beyond its result show #N/A; a
    // single row or column repeats across the area.
    const Array& a = *array_parts_[f.array_part].result;
    int r = row - f.row, c = column - f.column;
    if (a.rows == 1) r = 0;
    if (a.columns == 1) c = 0;
    if (r >= a.rows || c >= a.columns) return ErrorCode::kNA;
    const Value& v = a.at(r, c);
    return v.is_blank() ? Value(0.0) : v;
  }
  const EvaluationModel& model() const { return model_; }

  std::string_view text_of(const Formula& f) const {
    return std::string_view(formula_texts_).substr(f.text_at, f.text_length);
  }

  const SheetCells& sheet_cells(int sheet) const { return sheets_[sheet]; }
  // The formula that computes the cell, or -1.
  int formula_at(int sheet, int row, int column) const {
    const auto& columns = sheets_[sheet].formula_columns;
    auto line = columns.find(column);
    if (line == columns.end()) return -1;
    auto it = std::lower_bound(line->second.begin(), line->second.end(), std::make_pair(row, -1));
    if (it == line->second.end() || it->first != row) return -1;
    return it->second;
  }
  // The cells of the column a formula computes, by row; null when none.
  const std::vector<std::pair<int, int>>* formula_column(int sheet, int column) const {
    const auto& columns = sheets_[sheet].formula_columns;
    auto it = columns.find(column);
    return it == columns.end() || it->second.empty() ? nullptr : &it->second;
  }
  const ColumnCopy& column_copy(int sheet, int column) const {
    auto [it, added] = column_copies_.try_emplace({sheet, column});
    if (added) {
      model_.for_each_cell_in(Area{sheet, 1, column, CALC_MAX_ROWS, column},
                              [&copy = it->second](int row, int, const Value& v) {
                                copy.add(row, v);
                                return true;
                              });
    }
    return it->second;
  }
  bool row_hidden(int sheet, int row) const { return model_.row_hidden(sheet, row); }
  bool row_filtered(int sheet, int row) const { return model_.row_filtered(sheet, row); }
  bool holds_subtotal(int sheet, int row, int column) const {
    const int index = formula_at(sheet, row, column);
    if (index < 0) return false;
    const Formula& f = formulas_[index];
    return f.subtotal && f.row == row && f.column == column;
  }

 private:
  void load() {
    const int count = model_.sheet_count();
    sheets_.resize(count);
    for (int s = 0; s < count; ++s) {
      sheet_names_.push_back(lower_text(model_.sheet_name(s)));
      SheetCells& cells = sheets_[s];
      if (const std::optional<Area> used = model_.used_area(s)) {
        cells.last_row = std::clamp(used->last_row, 0, CALC_MAX_ROWS);
        cells.last_column = std::clamp(used->last_column, 0, CALC_MAX_COLUMNS);
      }
      std::vector<std::pair<int, int>>* line = nullptr;  // the last formula's column
      int line_column = 0;
      model_.for_each_formula(s, [&](int row, int column, const ModelCell& cell) {
        if (row < 1 || row > CALC_MAX_ROWS || column < 1 || column > CALC_MAX_COLUMNS) return;
        if (cell.formula.empty()) return;
        Formula f;
        f.sheet = s, f.row = row, f.column = column;
        f.text_at = formula_texts_.size();
        f.text_length = static_cast<std::uint32_t>(cell.formula.size());
        formula_texts_ += cell.formula;
        f.array = cell.array_formula;
        f.dynamic = cell.dynamic_array;
        if (cell.array_area) {
          f.array_part = static_cast<int>(array_parts_.size());
          array_parts_.push_back(ArrayPart{cell.array_area, nullptr});
        }
        if (line == nullptr || line_column != column) {
          line = &cells.formula_columns[column];
          line_column = column;
        }
        line->emplace_back(row, static_cast<int>(formulas_.size()));
        formulas_.push_back(std::move(f));
      });
      // Models give their cells in any order (the file engine's row by row,
      // which leaves each column in order).
      for (auto& [column, rows] : cells.formula_columns) {
        if (!std::is_sorted(rows.begin(), rows.end())) std::sort(rows.begin(), rows.end());
      }
    }
    // The other cells of an array formula's area take their values from it,
    // unless they hold a formula of their own; where areas overlap, the
    // first met computes the cell. Per sheet: (column, row, rank, formula).
    std::vector<std::vector<std::tuple<int, int, int, int>>> placed(count);
    int rank = 0;
    for (std::size_t i = 0; i < formulas_.size(); ++i) {
      const Formula& f = formulas_[i];
      if (!f.array || f.array_part < 0 || !array_parts_[f.array_part].area) continue;
      const Area& a = *array_parts_[f.array_part].area;
      SheetCells& cells = sheets_[f.sheet];
      ++rank;
      for (int r = a.first_row; r <= std::min(a.last_row, CALC_MAX_ROWS); ++r) {
        for (int c = a.first_column; c <= std::min(a.last_column, CALC_MAX_COLUMNS); ++c) {
          if (r == f.row && c == f.column) continue;
          placed[f.sheet].emplace_back(c, r, rank, static_cast<int>(i));
          cells.last_row = std::max(cells.last_row, r);
          cells.last_column = std::max(cells.last_column, c);
        }
      }
    }
    for (int s = 0; s < count; ++s) {
      auto& list = placed[s];
      if (list.empty()) continue;
      std::sort(list.begin(), list.end());
      SheetCells& cells = sheets_[s];
      for (std::size_t i = 0; i < list.size();) {
        const int column = std::get<0>(list[i]);
        std::vector<std::pair<int, int>>& own = cells.formula_columns[column];
        std::vector<std::pair<int, int>> merged;
        merged.reserve(own.size());
        std::size_t k = 0;
        for (; i < list.size() && std::get<0>(list[i]) == column; ++i) {
          const auto [c, row, rank_here, formula] = list[i];
          while (k < own.size() && own[k].first < row) merged.push_back(own[k++]);
          if (k < own.size() && own[k].first == row) continue;  // its own formula
          if (!merged.empty() && merged.back().first == row) continue;  // an earlier area's
          merged.emplace_back(row, formula);
          cells.array_cells.emplace_back(row, column, formula);
        }
        merged.insert(merged.end(), own.begin() + static_cast<std::ptrdiff_t>(k), own.end());
        own = std::move(merged);
      }
      std::sort(cells.array_cells.begin(), cells.array_cells.end());
    }
    for (Formula& f : formulas_) f.subtotal = holds_subtotal_call(text_of(f));
    tables_ = model_.tables();
    for (const ModelTable& t : tables_) {
      TableKeys keys{lower_text(t.name), {}};
      for (std::size_t i = 0; i < t.columns.size(); ++i) {
        keys.columns.emplace(lower_text(t.columns[i]), static_cast<int>(i));
      }
      table_keys_.push_back(std::move(keys));
    }
    for (const ModelName& n : model_.names()) {
      names_.push_back(NamedFormula{n, lower_text(n.name), std::nullopt, false});
    }
  }

  // ---- Dependency order -------------------------------------------------

  // The formulas whose cells the references of `f` cover, as written (the
  // areas of its references, names and tables).
  std::vector<int> precedents(const Formula& f, ParsedTree& tree) {
    std::vector<int> out;
    // Parsed when first met and dropped once evaluated, so that only the
    // formulas on the work stack hold a tree.
    ParsedFormula parsed = parses_.parse(text_of(f), f.row, f.column);
    tree.tree = std::move(parsed.tree);
    tree.row_shift = parsed.row_shift;
    tree.column_shift = parsed.column_shift;
    if (!tree.tree) return out;
    if (seen_.size() != formulas_.size()) seen_.assign(formulas_.size(), 0);
    ++epoch_;
    std::vector<Area> areas;
    std::set<std::size_t> names_seen;
    collect_areas(*tree.tree, f.sheet, f.row, f.column, areas, names_seen, tree.row_shift,
                  tree.column_shift);
    for (const Area& a : areas) {
      const SheetCells& cells = sheets_[a.sheet];
      for (auto it = cells.formula_columns.lower_bound(a.first_column);
           it != cells.formula_columns.end() && it->first <= a.last_column; ++it) {
        const auto& column = it->second;
        for (auto r = std::lower_bound(column.begin(), column.end(), std::make_pair(a.first_row, -1));
             r != column.end() && r->first <= a.last_row; ++r) {
          // Overlapping areas name a formula twice; the mark keeps one.
          if (seen_[r->second] != epoch_) {
            seen_[r->second] = epoch_;
            out.push_back(r->second);
          }
        }
      }
    }
    return out;
  }

  void collect_areas(const Node& n, int sheet, int row, int column, std::vector<Area>& areas,
                     std::set<std::size_t>& names_seen, int shift_row = 0, int shift_column = 0) {
    switch (n.kind) {
      case NodeKind::kReference: {
        const auto s = reference_sheet(n.reference.prefix, sheet);
        const Scope scope{sheet, row, column, false, 0, shift_row, shift_column};
        if (s && *s >= 0) areas.push_back(reference_area(shift_reference(n.reference, scope), *s));
        return;
      }
      case NodeKind::kName: {
        const auto index = find_name(n, sheet);
        if (!index) {
          if (const auto table = bare_table(n)) {
            const Arg part = structured(*table, Scope{sheet, row, column, false, 0, 0, 0});
            if (part.is_range()) {
              for (const Area& a : part.range->areas()) areas.push_back(a);
            }
          }
          return;
        }
        if (!names_seen.insert(*index).second) return;
        if (const Node* tree = name_tree(*index)) {
          const int name_sheet = names_[*index].model.sheet.value_or(sheet);
          collect_areas(*tree, name_sheet, row, column, areas, names_seen, row - 1, column - 1);
        }
        return;
      }
      case NodeKind::kStructured: {
        // The part of the table it names: [@Col] in a table's formula
        // column reads its own row only, which is no cycle.
        const Arg part = structured(n.structured, Scope{sheet, row, column, false, 0, 0, 0});
        if (part.is_range()) {
          for (const Area& a : part.range->areas()) areas.push_back(a);
        }
        return;
      }
      case NodeKind::kBinary:
        if (n.binary_op == BinaryOp::kRange) {
          // A1:INDEX(C:C,5) reaches cells that neither side names: the box
          // around both sides' references covers them.
          std::vector<Area> sides;
          for (const Node& c : n.children) {
            collect_areas(c, sheet, row, column, sides, names_seen, shift_row, shift_column);
          }
          if (!sides.empty()) {
            Area box = sides.front();
            bool one_sheet = true;
            for (const Area& a : sides) {
              one_sheet = one_sheet && a.sheet == box.sheet;
              box.first_row = std::min(box.first_row, a.first_row);
              box.first_column = std::min(box.first_column, a.first_column);
              box.last_row = std::max(box.last_row, a.last_row);
              box.last_column = std::max(box.last_column, a.last_column);
            }
            if (one_sheet) areas.push_back(box);
            areas.insert(areas.end(), sides.begin(), sides.end());
          }
          return;
        }
        [[fallthrough]];
      default: {
        // SUMIF(A1:A10,x,B1) reads B1:B10: the cells past the written
        // reference are precedents too.
        const bool resized = n.kind == NodeKind::kFunction && n.children.size() == 3 &&
                             resizes_sum_range(bare_function_name(n.text));
        std::size_t starts[4] = {0, 0, 0, 0};  // where each argument's areas begin
        for (std::size_t i = 0; i < n.children.size(); ++i) {
          if (resized) starts[i] = areas.size();
          collect_areas(n.children[i], sheet, row, column, areas, names_seen, shift_row, shift_column);
        }
        if (resized) {
          starts[3] = areas.size();
          if (starts[1] - starts[0] == 1 && starts[3] - starts[2] == 1) {
            areas.push_back(sum_area(areas[starts[0]], areas[starts[2]]));
          }
        }
      }
    }
  }

  static bool resizes_sum_range(const std::string& bare) {
    return bare == "SUMIF" || bare == "AVERAGEIF";
  }
  // The sum range as SUMIF reads it: from its top-left cell, in the shape of
  // the criteria range, cut at the sheet's edge.
  static Area sum_area(const Area& criteria, const Area& sum) {
    Area a = sum;
    a.last_row = std::min(sum.first_row + criteria.rows() - 1, 1'048'576);
    a.last_column = std::min(sum.first_column + criteria.columns() - 1, 16'384);
    return a;
  }

  // Depth first over precedents with a stack of our own, so that a chain of
  // 100,000 cells (A2=A1+1, ...) costs no call depth. A formula is evaluated
  // when its last precedent is done; meeting a formula still on the stack
  // closes a cycle, and every formula on the stack from it up is circular.
  void visit(int start) {
    struct Frame {
      int formula;
      std::vector<int> precedents;
      std::size_t next = 0;
      ParsedTree tree;
    };
    std::vector<Frame> stack;
    auto push = [&](int f) {
      formulas_[f].state = Formula::State::kOnStack;
      formulas_[f].stack_depth = static_cast<std::uint32_t>(stack.size());
      Frame frame{f, {}, 0, {}};
      frame.precedents = precedents(formulas_[f], frame.tree);
      stack.push_back(std::move(frame));
    };
    push(start);
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next < top.precedents.size()) {
        const int p = top.precedents[top.next++];
        Formula& pf = formulas_[p];
        if (pf.state == Formula::State::kNew) {
          push(p);
        } else if (pf.state == Formula::State::kOnStack) {
          for (std::size_t i = pf.stack_depth; i < stack.size(); ++i) {
            formulas_[stack[i].formula].cyclic = true;
          }
        }
        continue;
      }
      const int f = top.formula;
      const std::vector<int> done = std::move(top.precedents);
      const ParsedTree tree = std::move(top.tree);
      stack.pop_back();
      formulas_[f].state = Formula::State::kDone;
      evaluate_formula(f, done, tree);
    }
  }

  void evaluate_formula(int index, const std::vector<int>& precedents, const ParsedTree& tree) {
    Formula& f = formulas_[index];
    if (!tree.tree) {
      f.left = LeftReason::kSyntax;
      return;
    }
    if (f.cyclic) {
      f.left = LeftReason::kCircular;
      return;
    }
    for (int p : precedents) {
      if (p != index && !formulas_[p].has_value()) {
        f.left = LeftReason::kDependency;
        return;
      }
    }
    try {
      Scope scope{f.sheet, f.row, f.column, f.array, 0, tree.row_shift, tree.column_shift};
      Arg result = evaluate(*tree.tree, scope);
      if (result.is_range()) {
        if (f.array) {
          result = Arg::of(materialize(*result.range));
        } else {
          CallContext context = call_context(scope);
          result = Arg::of(scalar(result, context));
        }
      }
      if (result.is_array()) {
        const Array& a = *result.array;
        const bool single = a.rows == 1 && a.columns == 1;
        if (a.rows == 0 || a.columns == 0) {
          result = Arg::of(Value(ErrorCode::kValue));
        } else if ((!f.array || f.dynamic) && !single) {
          throw LeftToSpreadsheet{LeftReason::kSpill};
        } else {
          if (f.array_part < 0) {
            f.array_part = static_cast<int>(array_parts_.size());
            array_parts_.emplace_back();
          }
          array_parts_[f.array_part].result = result.array;
          result = Arg::of(a.at(0, 0));
        }
      }
      Value v = result.is_value() ? result.value : Value();
      // Excel shows an empty result as 0, and never a negative zero.
      if (v.is_blank() || (v.is_number() && v.number() == 0)) v = 0.0;
      set_value(f, v);
    } catch (const LeftToSpreadsheet& left) {
      f.kind = Formula::Kind::kNone;
      if (f.array_part >= 0) array_parts_[f.array_part].result.reset();
      f.left = left.reason;
    } catch (const CaseNotComputed&) {
      f.kind = Formula::Kind::kNone;
      if (f.array_part >= 0) array_parts_[f.array_part].result.reset();
      f.left = LeftReason::kUnsupported;
    }
  }

  // ---- Resolution --------------------------------------------------------

  // The sheet a prefix names: the formula's own without one; -1 for a sheet
  // that does not exist (#REF!); nullopt for another workbook or a 3D span.
  std::optional<int> reference_sheet(const SheetPrefix& prefix, int own) const {
    if (!prefix.present) return own;
    if (!prefix.external.empty() || !prefix.last_sheet.empty()) return std::nullopt;
    const std::string wanted = lower_text(prefix.first_sheet);
    for (std::size_t s = 0; s < sheet_names_.size(); ++s) {
      if (sheet_names_[s] == wanted) return static_cast<int>(s);
    }
    return -1;
  }

  static Area reference_area(const Reference& r, int sheet) {
    Area a{sheet, r.first.row, r.first.column, r.last.row, r.last.column};
    if (r.kind == ReferenceKind::kColumns) a.first_row = 1, a.last_row = CALC_MAX_ROWS;
    if (r.kind == ReferenceKind::kRows) a.first_column = 1, a.last_column = CALC_MAX_COLUMNS;
    if (a.first_row > a.last_row) std::swap(a.first_row, a.last_row);
    if (a.first_column > a.last_column) std::swap(a.first_column, a.last_column);
    return a;
  }

  struct NamedFormula {
    ModelName model;
    std::string lower;
    std::optional<Node> tree;
    bool parsed = false;
  };

  // The formula's sheet's own name first, then the workbook's; Sheet2!Name
  // is Sheet2's own name only.
  std::optional<std::size_t> find_name(const Node& n, int sheet) const {
    std::optional<int> scope_sheet = sheet;
    if (n.prefix.present) {
      if (!n.prefix.external.empty() || !n.prefix.last_sheet.empty()) return std::nullopt;
      scope_sheet = reference_sheet(n.prefix, sheet);
      if (!scope_sheet || *scope_sheet < 0) return std::nullopt;
    }
    const std::string wanted = lower_text(n.text);
    std::optional<std::size_t> workbook;
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (names_[i].lower != wanted) continue;
      if (names_[i].model.sheet == scope_sheet) return i;
      if (!names_[i].model.sheet && !workbook) workbook = i;
    }
    if (n.prefix.present) return std::nullopt;
    return workbook;
  }

  const Node* name_tree(std::size_t index) {
    NamedFormula& n = names_[index];
    if (!n.parsed) {
      n.parsed = true;
      try {
        std::string_view text = n.model.formula;
        if (text.starts_with('=')) text.remove_prefix(1);
        n.tree = parse_formula(text);
      } catch (const FormulaSyntaxError&) {
        n.tree.reset();
      }
    }
    return n.tree ? &*n.tree : nullptr;
  }

  // A table's name alone, where no defined name has it, stands for the
  // table's data rows, as Figures in VLOOKUP("k2",Figures,2,FALSE).
  std::optional<StructuredReference> bare_table(const Node& n) const {
    if (n.prefix.present || n.text.empty() || find_table(n.text, 0, 0) == nullptr) {
      return std::nullopt;
    }
    return StructuredReference{n.text, 0, {}, {}};
  }

  const ModelTable* find_table(const std::string& name, int sheet, int row) const {
    if (name.empty()) {
      for (const ModelTable& t : tables_) {
        if (t.sheet == sheet && row >= t.area.first_row && row <= t.area.last_row) return &t;
      }
      return nullptr;
    }
    const std::string wanted = lower_text(name);
    for (std::size_t i = 0; i < tables_.size(); ++i) {
      if (table_keys_[i].name == wanted) return &tables_[i];
    }
    return nullptr;
  }

  // Inside the table, [@Col] reads the formula's own row; a table-less
  // reference needs the formula to stand in a table's column range too.
  Arg structured(const StructuredReference& ref, const Scope& scope) const {
    const ModelTable* t = find_table(ref.table, scope.sheet, scope.row);
    if (t == nullptr || t->columns.empty()) return Arg::of(Value(ErrorCode::kRef));
    if (ref.table.empty() &&
        (scope.column < t->area.first_column || scope.column > t->area.last_column)) {
      return Arg::of(Value(ErrorCode::kRef));
    }
    int first = 0, last = static_cast<int>(t->columns.size()) - 1;
    const TableKeys& keys = table_keys_[static_cast<std::size_t>(t - tables_.data())];
    auto column_index = [&](const std::string& name) -> int {
      auto it = keys.columns.find(lower_text(name));
      return it == keys.columns.end() ? -1 : it->second;
    };
    if (!ref.first_column.empty()) {
      first = last = column_index(ref.first_column);
      if (!ref.last_column.empty()) last = column_index(ref.last_column);
      if (first < 0 || last < 0) return Arg::of(Value(ErrorCode::kRef));
      if (first > last) std::swap(first, last);
    }
    const int header_first = t->area.first_row;
    const int data_first = header_first + t->header_rows;
    const int data_last = t->area.last_row - t->totals_rows;
    int items = ref.items == 0 ? STRUCTURED_DATA : ref.items;
    int top = 0, bottom = -1;
    auto take = [&](int a, int b) {
      if (a > b) return false;
      if (bottom < top) top = a, bottom = b;
      else top = std::min(top, a), bottom = std::max(bottom, b);
      return true;
    };
    if (items & STRUCTURED_ALL) {
      take(t->area.first_row, t->area.last_row);
    } else {
      if ((items & STRUCTURED_HEADERS) && !take(header_first, data_first - 1)) {
        return Arg::of(Value(ErrorCode::kRef));
      }
      if ((items & STRUCTURED_DATA) && !take(data_first, data_last)) {
        return Arg::of(Value(ErrorCode::kRef));
      }
      if ((items & STRUCTURED_TOTALS) && !take(data_last + 1, t->area.last_row)) {
        return Arg::of(Value(ErrorCode::kRef));
      }
      if (items & STRUCTURED_THIS_ROW) {
        if (scope.sheet != t->sheet || scope.row < data_first || scope.row > data_last) {
          return Arg::of(Value(ErrorCode::kValue));
        }
        take(scope.row, scope.row);
      }
    }
    if (bottom < top) return Arg::of(Value(ErrorCode::kRef));
    const int column0 = t->area.first_column;
    return range_arg({Area{t->sheet, top, column0 + first, bottom, column0 + last}});
  }

  // ---- Evaluation --------------------------------------------------------

  Arg range_arg(std::vector<Area> areas) const {
    return Arg::of(std::shared_ptr<const Range>(std::make_shared<SheetRange>(*this, std::move(areas))));
  }

  CallContext call_context(const Scope& scope) {
    return CallContext{scope.sheet, scope.row, scope.column, date1904_, &cache_};
  }

  // A value in a scalar place; a single cell is read without building a range.
  Value evaluate_scalar(const Node& n, const Scope& scope) {
    if (n.kind == NodeKind::kReference && n.reference.kind == ReferenceKind::kCell) {
      const auto sheet = reference_sheet(n.reference.prefix, scope.sheet);
      if (!sheet) throw LeftToSpreadsheet{LeftReason::kOtherWorkbook};
      if (*sheet < 0) return ErrorCode::kRef;
      const Reference r = shift_reference(n.reference, scope);
      return read(*sheet, r.first.row, r.first.column);
    }
    const Arg a = evaluate(n, scope);
    const CallContext context{scope.sheet, scope.row, scope.column, date1904_, nullptr};
    return scalar(a, context);
  }

  Array materialize(const Range& range) const {
    Array a;
    if (range.areas().size() != 1) {
      a.rows = a.columns = 1;
      a.values.push_back(ErrorCode::kValue);
      return a;
    }
    a.rows = range.rows();
    a.columns = range.columns();
    if (static_cast<long long>(a.rows) * a.columns > CALC_MAX_ARRAY_CELLS) {
      throw LeftToSpreadsheet{LeftReason::kTooLarge};
    }
    a.values.reserve(static_cast<std::size_t>(a.rows) * a.columns);
    for (int r = 0; r < a.rows; ++r) {
      for (int c = 0; c < a.columns; ++c) a.values.push_back(range.at(r, c));
    }
    return a;
  }

  Array as_array(const Arg& a) const {
    if (a.is_array()) return *a.array;
    if (a.is_range()) return materialize(*a.range);
    Array one;
    one.rows = one.columns = 1;
    one.values.push_back(a.is_value() ? a.value : Value());
    return one;
  }

  // Element by element over arrays and ranges; a single row or column
  // stretches along the other side, cells beyond a side's size are #N/A.
  template <typename Op>
  Arg elementwise(const Arg& left, const Arg* right, Op op) const {
    const Array a = as_array(left);
    const Array b = right ? as_array(*right) : a;
    auto size = [](int x, int y) { return x == 1 ? y : y == 1 ? x : std::max(x, y); };
    Array out;
    out.rows = size(a.rows, b.rows);
    out.columns = size(a.columns, b.columns);
    if (static_cast<long long>(out.rows) * out.columns > CALC_MAX_ARRAY_CELLS) {
      throw LeftToSpreadsheet{LeftReason::kTooLarge};
    }
    out.values.reserve(static_cast<std::size_t>(out.rows) * out.columns);
    auto pick = [](const Array& x, int r, int c) -> const Value* {
      const int rr = x.rows == 1 ? 0 : r, cc = x.columns == 1 ? 0 : c;
      if (rr >= x.rows || cc >= x.columns) return nullptr;
      return &x.at(rr, cc);
    };
    for (int r = 0; r < out.rows; ++r) {
      for (int c = 0; c < out.columns; ++c) {
        const Value* x = pick(a, r, c);
        const Value* y = pick(b, r, c);
        out.values.push_back(x && y ? op(*x, *y) : Value(ErrorCode::kNA));
      }
    }
    return Arg::of(std::move(out));
  }

  Arg evaluate(const Node& n, const Scope& scope) {
    switch (n.kind) {
      case NodeKind::kNumber: return Arg::of(Value(n.number));
      case NodeKind::kText: return Arg::of(Value(n.text));
      case NodeKind::kBoolean: return Arg::of(Value(n.boolean));
      case NodeKind::kError: return Arg::of(Value(n.error));
      case NodeKind::kMissing: return Arg::missing();
      case NodeKind::kParen: return evaluate(n.children[0], scope);
      case NodeKind::kArray: {
        Array a;
        a.rows = static_cast<int>(n.array.size());
        a.columns = a.rows == 0 ? 0 : static_cast<int>(n.array[0].size());
        for (const auto& row : n.array) a.values.insert(a.values.end(), row.begin(), row.end());
        return Arg::of(std::move(a));
      }
      case NodeKind::kReference: {
        const auto sheet = reference_sheet(n.reference.prefix, scope.sheet);
        if (!sheet) throw LeftToSpreadsheet{LeftReason::kOtherWorkbook};
        if (*sheet < 0) return Arg::of(Value(ErrorCode::kRef));
        return range_arg({reference_area(shift_reference(n.reference, scope), *sheet)});
      }
      case NodeKind::kName: return name(n, scope);
      case NodeKind::kStructured: return structured(n.structured, scope);
      case NodeKind::kFunction: return call(n, scope);
      case NodeKind::kUnary:
      case NodeKind::kPercent: {
        const Node& operand = n.children[0];
        const char op = n.kind == NodeKind::kPercent ? '%' : n.op_char;
        if (scope.array_mode) {
          const Arg a = evaluate(operand, scope);
          if (a.is_range() || a.is_array()) {
            return elementwise(a, nullptr, [&](const Value& x, const Value&) {
              return apply_unary(op, x, date1904_);
            });
          }
          return Arg::of(apply_unary(op, scalar(a, call_context_const(scope)), date1904_));
        }
        return Arg::of(apply_unary(op, evaluate_scalar(operand, scope), date1904_));
      }
      case NodeKind::kBinary: return binary(n, scope);
    }
    return Arg::of(Value(ErrorCode::kValue));
  }

  CallContext call_context_const(const Scope& scope) const {
    return CallContext{scope.sheet, scope.row, scope.column, date1904_, nullptr};
  }

  Arg binary(const Node& n, const Scope& scope) {
    const BinaryOp op = n.binary_op;
    if (op == BinaryOp::kRange || op == BinaryOp::kIntersect || op == BinaryOp::kUnion) {
      const Arg a = evaluate(n.children[0], scope);
      const Arg b = evaluate(n.children[1], scope);
      for (const Arg* x : {&a, &b}) {
        if (x->is_value() && x->value.is_error()) return *x;
      }
      if (!a.is_range() || !b.is_range()) return Arg::of(Value(ErrorCode::kValue));
      const auto& la = a.range->areas();
      const auto& lb = b.range->areas();
      if (op == BinaryOp::kUnion) {
        std::vector<Area> areas = la;
        areas.insert(areas.end(), lb.begin(), lb.end());
        for (const Area& x : areas) {
          if (x.sheet != areas.front().sheet) return Arg::of(Value(ErrorCode::kValue));
        }
        return range_arg(std::move(areas));
      }
      if (op == BinaryOp::kRange) {
        Area box = la.front();
        for (const auto* list : {&la, &lb}) {
          for (const Area& x : *list) {
            if (x.sheet != box.sheet) return Arg::of(Value(ErrorCode::kValue));
            box.first_row = std::min(box.first_row, x.first_row);
            box.first_column = std::min(box.first_column, x.first_column);
            box.last_row = std::max(box.last_row, x.last_row);
            box.last_column = std::max(box.last_column, x.last_column);
          }
        }
        return range_arg({box});
      }
      std::vector<Area> common;
      for (const Area& x : la) {
        for (const Area& y : lb) {
          Area c{x.sheet, std::max(x.first_row, y.first_row), std::max(x.first_column, y.first_column),
                 std::min(x.last_row, y.last_row), std::min(x.last_column, y.last_column)};
          if (x.sheet == y.sheet && c.first_row <= c.last_row && c.first_column <= c.last_column) {
            common.push_back(c);
          }
        }
      }
      if (common.empty()) return Arg::of(Value(ErrorCode::kNull));
      return range_arg(std::move(common));
    }
    if (scope.array_mode) {
      const Arg a = evaluate(n.children[0], scope);
      const Arg b = evaluate(n.children[1], scope);
      if (a.is_range() || a.is_array() || b.is_range() || b.is_array()) {
        return elementwise(a, &b, [&](const Value& x, const Value& y) {
          return apply_binary(op, x, y, date1904_);
        });
      }
      const CallContext context = call_context_const(scope);
      return Arg::of(apply_binary(op, scalar(a, context), scalar(b, context), date1904_));
    }
    const Value left = evaluate_scalar(n.children[0], scope);
    const Value right = evaluate_scalar(n.children[1], scope);
    return Arg::of(apply_binary(op, left, right, date1904_));
  }

  Arg name(const Node& n, const Scope& scope) {
    if (n.prefix.present && (!n.prefix.external.empty() || !n.prefix.last_sheet.empty())) {
      throw LeftToSpreadsheet{LeftReason::kOtherWorkbook};
    }
    const auto index = find_name(n, scope.sheet);
    if (!index) {
      if (const auto table = bare_table(n)) return structured(*table, scope);
      return Arg::of(Value(ErrorCode::kName));
    }
    if (scope.name_depth > 16) throw LeftToSpreadsheet{LeftReason::kCircular};
    const Node* tree = name_tree(*index);
    if (tree == nullptr) throw LeftToSpreadsheet{LeftReason::kSyntax};
    Scope inner = scope;
    inner.name_depth += 1;
    inner.row_shift = scope.row - 1;
    inner.column_shift = scope.column - 1;
    // References without a sheet in a sheet's own name point into that sheet.
    if (names_[*index].model.sheet) inner.sheet = *names_[*index].model.sheet;
    return evaluate(*tree, inner);
  }

  Arg call(const Node& n, const Scope& scope) {
    const std::string bare = bare_function_name(n.text);
    if (is_volatile(bare)) throw LeftToSpreadsheet{LeftReason::kVolatile};
    const FunctionRegistry::Entry* entry = functions_.find(bare);
    if (entry == nullptr || entry->impl == nullptr) {
      throw LeftToSpreadsheet{LeftReason::kUnknownFunction};
    }
    const int count = static_cast<int>(n.children.size());
    if (count < entry->spec.min_args || (entry->spec.max_args >= 0 && count > entry->spec.max_args)) {
      throw LeftToSpreadsheet{LeftReason::kSyntax};
    }
    std::vector<Arg> args;
    args.reserve(n.children.size());
    for (std::size_t i = 0; i < n.children.size(); ++i) {
      Scope inner = scope;
      inner.array_mode = scope.array_mode || forces_array(bare, i);
      args.push_back(evaluate(n.children[i], inner));
    }
    if (args.size() == 3 && resizes_sum_range(bare) && args[0].is_range() && args[2].is_range() &&
        args[0].range->areas().size() == 1 && args[2].range->areas().size() == 1) {
      const Area& criteria = args[0].range->areas().front();
      const Area& sum = args[2].range->areas().front();
      if (sum.rows() != criteria.rows() || sum.columns() != criteria.columns()) {
        args[2] = range_arg({sum_area(criteria, sum)});
      }
    }
    CallContext context = call_context(scope);
    Arg result = entry->impl(args, context);
    if (result.is_missing()) return Arg::of(Value());
    if (result.is_value() && result.value.is_number() && !std::isfinite(result.value.number())) {
      return Arg::of(Value(ErrorCode::kNum));
    }
    return result;
  }

  const EvaluationModel& model_;
  const FunctionRegistry& functions_;
  const bool date1904_;
  std::vector<std::string> sheet_names_;  // lower case
  std::vector<SheetCells> sheets_;
  mutable std::map<std::pair<int, int>, ColumnCopy> column_copies_;  // by (sheet, column)
  std::vector<Formula> formulas_;
  std::string formula_texts_;  // every formula's text, one after the other
  std::vector<std::string> result_texts_;  // the formulas' text values
  std::vector<ArrayPart> array_parts_;
  std::vector<ModelTable> tables_;
  struct TableKeys {
    std::string name;                              // lower case
    std::unordered_map<std::string, int> columns;  // lower case -> position
  };
  std::vector<TableKeys> table_keys_;  // beside tables_
  std::vector<NamedFormula> names_;
  EvaluationCache cache_;
  ParseCache parses_;
  std::vector<unsigned> seen_;  // per formula: the epoch of the last precedents() that listed it
  unsigned epoch_ = 0;
};

SheetRange::SheetRange(const Evaluator& evaluator, std::vector<Area> areas)
    : evaluator_(evaluator), areas_(std::move(areas)) {
  const Area& a = areas_.front();
  const SheetCells& cells = evaluator_.sheet_cells(a.sheet);
  // Whole columns and rows, and any area of more than a million cells, stop
  // where the sheet's cells stop; smaller areas keep their size, as INDEX and
  // array operations read it.
  const bool huge = static_cast<long long>(a.rows()) * a.columns() > CALC_HUGE_AREA;
  int last_row = a.last_row, last_column = a.last_column;
  if (last_row == CALC_MAX_ROWS || huge) {
    last_row = std::max(std::min(last_row, cells.last_row), a.first_row - 1);
  }
  if (last_column == CALC_MAX_COLUMNS || huge) {
    last_column = std::max(std::min(last_column, cells.last_column), a.first_column - 1);
  }
  rows_ = last_row - a.first_row + 1;
  columns_ = last_column - a.first_column + 1;
}

std::string SheetRange::cache_key() const {
  if (key_.empty()) {
    for (const Area& x : areas_) {
      key_ += fmt::format("{}!{},{}:{},{};", x.sheet, x.first_row, x.first_column, x.last_row,
                          x.last_column);
    }
  }
  return key_;
}

Value SheetRange::at(int row, int column) const {
  const Area& a = areas_.front();
  return evaluator_.read(a.sheet, a.first_row + row, a.first_column + column);
}

void SheetRange::for_each_nonblank(
    const std::function<bool(int, int, int, const Value&)>& visit) const {
  for (std::size_t i = 0; i < areas_.size(); ++i) {
    const Area& a = areas_[i];
    const auto& array_cells = evaluator_.sheet_cells(a.sheet).array_cells;
    // The cells of array formulas' areas in this area, met in row order
    // beside the sheet's own cells.
    auto pending = std::lower_bound(array_cells.begin(), array_cells.end(),
                                    std::make_tuple(a.first_row, a.first_column, -1));
    bool stopped = false;
    auto give = [&](int row, int column, const Value& v) {
      if (v.is_blank()) return true;
      if (!visit(static_cast<int>(i), row - a.first_row, column - a.first_column, v)) {
        stopped = true;
      }
      return !stopped;
    };
    // Gives the array cells before (row, column); true when one stands there.
    auto give_pending = [&](int row, int column) {
      for (; pending != array_cells.end(); ++pending) {
        const auto [r, c, formula] = *pending;
        if (std::make_pair(r, c) >= std::make_pair(row, column)) {
          return r == row && c == column;
        }
        if (r > a.last_row) break;
        if (c < a.first_column || c > a.last_column) continue;
        if (!give(r, c, evaluator_.computed(formula, r, c))) return false;
      }
      return false;
    };
    if (a.first_column == a.last_column && a.rows() >= CALC_COPIED_COLUMN_ROWS) {
      // A long column, as criteria and lookups scan it again and again: read
      // from its copy, its formula cells met beside it in row order.
      const int column = a.first_column;
      const ColumnCopy& copy = evaluator_.column_copy(a.sheet, column);
      const auto* formulas = evaluator_.formula_column(a.sheet, column);
      std::size_t f = 0;
      if (formulas != nullptr) {
        f = static_cast<std::size_t>(
            std::lower_bound(formulas->begin(), formulas->end(), std::make_pair(a.first_row, -1)) -
            formulas->begin());
      }
      auto it = std::lower_bound(
          copy.cells.begin(), copy.cells.end(), a.first_row,
          [](const ColumnCopy::Cell& cell, int row) { return cell.row < row; });
      for (; it != copy.cells.end() && it->row <= a.last_row; ++it) {
        const int row = it->row;
        if (give_pending(row, column)) ++pending;
        if (stopped) return;
        while (formulas != nullptr && f < formulas->size() && (*formulas)[f].first < row) ++f;
        const bool computed =
            formulas != nullptr && f < formulas->size() && (*formulas)[f].first == row;
        if (!give(row, column,
                  computed ? evaluator_.computed((*formulas)[f].second, row, column)
                           : copy.value(*it))) {
          return;
        }
      }
    } else {
      evaluator_.model().for_each_cell_in(a, [&](int row, int column, const Value& stored) {
        if (give_pending(row, column)) ++pending;
        if (stopped) return false;
        const int formula = evaluator_.formula_at(a.sheet, row, column);
        if (formula < 0) return give(row, column, stored);
        return give(row, column, evaluator_.computed(formula, row, column));
      });
    }
    if (stopped) return;
    give_pending(a.last_row + 1, 0);
    if (stopped) return;
  }
}

bool SheetRange::row_hidden(int area, int row) const {
  const Area& a = areas_[area];
  return evaluator_.row_hidden(a.sheet, a.first_row + row);
}

bool SheetRange::row_filtered(int area, int row) const {
  const Area& a = areas_[area];
  return evaluator_.row_filtered(a.sheet, a.first_row + row);
}

bool SheetRange::holds_subtotal(int area, int row, int column) const {
  const Area& a = areas_[area];
  return evaluator_.holds_subtotal(a.sheet, a.first_row + row, a.first_column + column);
}

}  // namespace

std::string_view left_reason_text(LeftReason reason) {
  switch (reason) {
    case LeftReason::kNone: return "computed";
    case LeftReason::kSyntax: return "formula not read";
    case LeftReason::kVolatile: return "volatile function";
    case LeftReason::kUnknownFunction: return "function not implemented";
    case LeftReason::kOtherWorkbook: return "reference to another workbook or across sheets";
    case LeftReason::kSpill: return "result spills over several cells";
    case LeftReason::kCircular: return "circular reference";
    case LeftReason::kDependency: return "depends on a cell left to the spreadsheet";
    case LeftReason::kTooLarge: return "array too large";
    case LeftReason::kUnsupported: return "case not computed here";
  }
  return "unknown";
}

namespace {

bool cell_order(const FormulaResult& a, const FormulaResult& b) {
  return std::tie(a.sheet, a.row, a.column) < std::tie(b.sheet, b.row, b.column);
}

}  // namespace

EvaluationResults::EvaluationResults(std::vector<FormulaResult> results)
    : results_(std::move(results)) {
  // In cell order, so that a cell is found by halving rather than through
  // an index as large as the results.
  if (!std::is_sorted(results_.begin(), results_.end(), cell_order)) {
    std::sort(results_.begin(), results_.end(), cell_order);
  }
}

const FormulaResult* EvaluationResults::find(int sheet, int row, int column) const {
  FormulaResult wanted;
  wanted.sheet = sheet, wanted.row = row, wanted.column = column;
  auto it = std::lower_bound(results_.begin(), results_.end(), wanted, cell_order);
  if (it == results_.end() || it->sheet != sheet || it->row != row || it->column != column) {
    return nullptr;
  }
  return &*it;
}

void evaluate_workbook_to(const EvaluationModel& model,
                          const std::function<void(const FormulaResult&)>& sink,
                          const FunctionRegistry& functions) {
  Evaluator evaluator(model, functions);
  evaluator.run(sink);
}

EvaluationResults evaluate_workbook(const EvaluationModel& model, const FunctionRegistry& functions) {
  std::vector<FormulaResult> results;
  evaluate_workbook_to(
      model, [&results](const FormulaResult& r) { results.push_back(r); }, functions);
  return EvaluationResults(std::move(results));
}

}  // namespace kalvora::calc
