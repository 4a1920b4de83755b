#include "workbook_automation/calc_model.h"

#include <algorithm>

namespace kalvora::workbook_automation {
namespace {

calc::Value model_value(xlsx::StoredCell& cell) {
  using Kind = xlsx::StoredCell::Kind;
  switch (cell.kind) {
    case Kind::kNumber:
      return calc::Value(cell.number);
    case Kind::kText:
      return calc::Value(std::move(cell.text));
    case Kind::kBoolean:
      return calc::Value(cell.boolean);
    case Kind::kError:
      if (auto code = calc::error_from_text(cell.text)) return calc::Value(*code);
      return calc::Value(cell.text);
    case Kind::kEmpty:
      break;
  }
  return calc::Value();
}

calc::Area area_of(int sheet, const xlsx::CellRect& rect) {
  return calc::Area{sheet, rect.first_row, rect.first_column, rect.last_row, rect.last_column};
}

}  // namespace

EditorModel::EditorModel(const xlsx::WorkbookEditor& editor)
    : editor_(editor), sheet_names_(editor.sheet_names()) {
  for (int sheet = 0; sheet < static_cast<int>(sheet_names_.size()); ++sheet) {
    hidden_.push_back(editor.hidden_rows(sheet));
    // Both kinds are stored alike; a hidden row below the header of a
    // filter that filters is the filter's, as the spreadsheet reads it.
    const std::vector<xlsx::CellRect> filters = editor.filter_ranges(sheet);
    std::vector<int>& filtered = filtered_.emplace_back();
    for (int row : hidden_.back()) {
      if (std::any_of(filters.begin(), filters.end(), [row](const xlsx::CellRect& f) {
            return row > f.first_row && row <= f.last_row;
          })) {
        filtered.push_back(row);
      }
    }
  }
  row_hints_.resize(sheet_names_.size());
}

int EditorModel::sheet_count() const { return static_cast<int>(sheet_names_.size()); }

std::string EditorModel::sheet_name(int sheet) const {
  return sheet_names_[static_cast<std::size_t>(sheet)];
}

void EditorModel::for_each_formula(
    int sheet, const std::function<void(int, int, const calc::ModelCell&)>& visit) const {
  calc::ModelCell cell;
  editor_.for_each_stored_formula(sheet, [&](xlsx::StoredCell& stored) {
    cell.value = model_value(stored);
    cell.formula = std::move(stored.formula);
    cell.array_formula = stored.array_ref.has_value();
    cell.dynamic_array = stored.dynamic_array;
    cell.array_area.reset();
    if (stored.array_ref) {
      cell.array_area = area_of(sheet, *stored.array_ref);
      array_ranges_[{sheet, stored.row, stored.column}] = *stored.array_ref;
    }
    visit(stored.row, stored.column, cell);
  });
}

std::optional<calc::Area> EditorModel::used_area(int sheet) const {
  const std::optional<xlsx::CellRect> box = editor_.used_cells(sheet);
  if (!box) return std::nullopt;
  return area_of(sheet, *box);
}

calc::Value EditorModel::cell_value(int sheet, int row, int column) const {
  calc::Value out;
  editor_.for_each_stored_value(sheet, xlsx::CellRect{row, column, row, column},
                                [&out](xlsx::StoredCell& stored) {
                                  out = model_value(stored);
                                  return false;
                                },
                                &row_hints_[static_cast<std::size_t>(sheet)]);
  return out;
}

void EditorModel::for_each_cell_in(
    const calc::Area& area, const std::function<bool(int, int, const calc::Value&)>& visit) const {
  editor_.for_each_stored_value(
      area.sheet, xlsx::CellRect{area.first_row, area.first_column, area.last_row, area.last_column},
      [&visit](xlsx::StoredCell& stored) {
        return visit(stored.row, stored.column, model_value(stored));
      });
}

bool EditorModel::row_hidden(int sheet, int row) const {
  const std::vector<int>& rows = hidden_[static_cast<std::size_t>(sheet)];
  return std::binary_search(rows.begin(), rows.end(), row);
}

bool EditorModel::row_filtered(int sheet, int row) const {
  const std::vector<int>& rows = filtered_[static_cast<std::size_t>(sheet)];
  return std::binary_search(rows.begin(), rows.end(), row);
}

std::vector<calc::ModelTable> EditorModel::tables() const {
  std::vector<calc::ModelTable> out;
  for (int sheet = 0; sheet < sheet_count(); ++sheet) {
    for (xlsx::EditedTable& t : editor_.tables(sheet)) {
      out.push_back(calc::ModelTable{std::move(t.name), sheet, area_of(sheet, t.ref),
                                     std::move(t.columns), t.header_row_count,
                                     t.totals_row_count});
    }
  }
  return out;
}

std::vector<calc::ModelName> EditorModel::names() const {
  std::vector<calc::ModelName> out;
  for (xlsx::StoredName& n : editor_.defined_names()) {
    // A name local to a chart sheet is read by no formula of a worksheet.
    if (n.local_to_other_sheet) continue;
    out.push_back(calc::ModelName{std::move(n.name), n.sheet, std::move(n.formula)});
  }
  return out;
}

bool EditorModel::date1904() const { return editor_.date1904(); }

xlsx::FormulaValue saved_value(const calc::Value& value) {
  if (value.is_number()) return value.number();
  if (value.is_text()) return value.text();
  if (value.is_boolean()) return value.boolean();
  if (value.is_error()) return xlsx::CellError{std::string(calc::error_text(value.error()))};
  return 0.0;
}

namespace {

// The computation proper; faults of the workbook and of the evaluator both
// propagate to the caller.
ComputedFormulas compute_with(xlsx::WorkbookEditor& editor, const calc::FunctionRegistry& functions) {
  EditorModel model(editor);
  ComputedFormulas out;
  // Each result goes to the editor as it is handed on: no list of them all
  // is held beside the evaluator's records. The editor's cells, which the
  // evaluator reads, do not change by this.
  calc::evaluate_workbook_to(model, [&](const calc::FormulaResult& r) {
    if (!r.value) {
      ++out.left;
      return;
    }
    ++out.computed;
    editor.set_formula_result(r.sheet, r.row, r.column, saved_value(*r.value));
    if (!r.array) return;
    auto range = model.array_ranges().find({r.sheet, r.row, r.column});
    if (range == model.array_ranges().end()) return;
    // The other cells of the range show the element at their offset; a
    // single row or column repeats across the range, and cells beyond the
    // result show #N/A, as in the spreadsheet.
    const calc::Array& a = *r.array;
    const xlsx::CellRect& rect = range->second;
    for (int row = rect.first_row; row <= rect.last_row; ++row) {
      for (int column = rect.first_column; column <= rect.last_column; ++column) {
        if (row == r.row && column == r.column) continue;
        int i = row - rect.first_row, j = column - rect.first_column;
        if (a.rows == 1) i = 0;
        if (a.columns == 1) j = 0;
        const calc::Value element =
            i < a.rows && j < a.columns ? a.at(i, j) : calc::Value(calc::ErrorCode::kNA);
        editor.set_formula_result(r.sheet, row, column, saved_value(element));
      }
    }
  }, functions);
  return out;
}

}  // namespace

ComputedFormulas compute_formula_results(xlsx::WorkbookEditor& editor,
                                         const calc::FunctionRegistry& functions) {
  editor.clear_formula_results();
  try {
    return compute_with(editor, functions);
  } catch (const xlsx::XlsxError&) {
    throw;
  } catch (const xlsx::EditError&) {
    throw;
  } catch (const std::exception& e) {
    editor.clear_formula_results();
    ComputedFormulas out;
    out.failure = e.what();
    return out;
  }
}

}  // namespace kalvora::workbook_automation
