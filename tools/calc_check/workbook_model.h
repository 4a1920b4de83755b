#pragma once
// The evaluation model over a workbook read from disk: stored values and
// formula texts of every worksheet, its tables, defined names and date
// system. A test tool's adapter: the reader tells neither hidden rows nor
// array formulas, so no row is hidden and every formula is entered normally.

#include <optional>
#include <string>
#include <vector>

#include "calc/model.h"
#include "xlsx/workbook.h"

namespace kalvora::calc_check {

class WorkbookModel : public calc::EvaluationModel {
 public:
  // Reads every worksheet once; throws xlsx::XlsxError for a damaged file.
  explicit WorkbookModel(const xlsx::Workbook& workbook);

  int sheet_count() const override { return static_cast<int>(sheets_.size()); }
  std::string sheet_name(int sheet) const override { return sheets_[sheet].name; }
  void for_each_formula(int sheet, const std::function<void(int row, int column,
                                                            const calc::ModelCell&)>& visit)
      const override;
  std::optional<calc::Area> used_area(int sheet) const override;
  calc::Value cell_value(int sheet, int row, int column) const override;
  void for_each_cell_in(const calc::Area& area,
                        const std::function<bool(int row, int column, const calc::Value&)>& visit)
      const override;
  bool row_hidden(int, int) const override { return false; }
  bool row_filtered(int, int) const override { return false; }
  std::vector<calc::ModelTable> tables() const override { return tables_; }
  std::vector<calc::ModelName> names() const override { return names_; }
  bool date1904() const override { return date1904_; }

 private:
  struct PlacedCell {
    int row;
    int column;
    calc::ModelCell cell;
  };
  struct SheetCells {
    std::string name;
    std::vector<PlacedCell> cells;  // row by row, left to right
  };
  // The first cell at or after (row, column).
  static std::vector<PlacedCell>::const_iterator at_or_after(const std::vector<PlacedCell>& cells,
                                                            int row, int column);
  std::vector<SheetCells> sheets_;
  std::vector<calc::ModelTable> tables_;
  std::vector<calc::ModelName> names_;
  bool date1904_ = false;
};

// The value a stored cell holds, as the evaluator reads it.
calc::Value stored_cell_value(const xlsx::Cell& cell);

}  // namespace kalvora::calc_check
