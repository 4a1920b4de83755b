#pragma once
// The workbook being saved as the formula evaluator reads it, and the
// computed results written back as the formulas' cached values, so that
// readers showing stored values (previews, data_only readers) show them.

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "calc/evaluator.h"
#include "calc/model.h"
#include "xlsx/workbook_editor.h"

namespace kalvora::workbook_automation {

// The editor's worksheets, cells (as they stand after the edits), tables,
// defined names, hidden rows (and which of them a filter hides) and date
// system. Reads the editor on each call (a cell where a formula reads it,
// not a copy of the sheet); the editor must outlive it and stay unchanged
// while it is read.
class EditorModel : public calc::EvaluationModel {
 public:
  explicit EditorModel(const xlsx::WorkbookEditor& editor);

  int sheet_count() const override;
  std::string sheet_name(int sheet) const override;
  void for_each_formula(int sheet, const std::function<void(int row, int column,
                                                            const calc::ModelCell&)>& visit)
      const override;
  std::optional<calc::Area> used_area(int sheet) const override;
  calc::Value cell_value(int sheet, int row, int column) const override;
  void for_each_cell_in(const calc::Area& area,
                        const std::function<bool(int row, int column, const calc::Value&)>& visit)
      const override;
  bool row_hidden(int sheet, int row) const override;
  bool row_filtered(int sheet, int row) const override;
  std::vector<calc::ModelTable> tables() const override;
  std::vector<calc::ModelName> names() const override;
  bool date1904() const override;

  // The range of each array formula met so far, by its anchor (sheet, row,
  // column).
  const std::map<std::tuple<int, int, int>, xlsx::CellRect>& array_ranges() const {
    return array_ranges_;
  }

 private:
  const xlsx::WorkbookEditor& editor_;
  std::vector<std::string> sheet_names_;
  std::vector<std::vector<int>> hidden_;    // per sheet, ascending
  std::vector<std::vector<int>> filtered_;  // per sheet, ascending: those of hidden_ a filter hides
  mutable std::vector<xlsx::StoredRowHint> row_hints_;  // per sheet, for reads of one cell
  mutable std::map<std::tuple<int, int, int>, xlsx::CellRect> array_ranges_;
};

struct ComputedFormulas {
  int computed = 0;  // formula cells given a value
  int left = 0;      // formula cells left to the spreadsheet
  // Set when the computation itself failed: no formula then keeps a value,
  // and the workbook is saved for the spreadsheet to compute.
  std::string failure;
};

// Evaluates every formula of the workbook and gives each formula cell that
// got a value (and each cell of an array formula's range) its result, to be
// saved as its cached value. Cells left to the spreadsheet get none: the
// workbook asks for a full calculation on opening in every case, so a fault
// of the computation costs the cached values, never the workbook. A damaged
// workbook part (XlsxError, EditError) is thrown, as any save would.
ComputedFormulas compute_formula_results(
    xlsx::WorkbookEditor& editor, const calc::FunctionRegistry& functions = calc::builtin_functions());

// The value as the editor saves it: a blank result shows 0.
xlsx::FormulaValue saved_value(const calc::Value& value);

}  // namespace kalvora::workbook_automation
