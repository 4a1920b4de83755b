#pragma once
// What the evaluator reads of a workbook: its worksheets and their cells
// (stored values and formula texts), tables, defined names and date system.
// The file engine implements it over the workbook it is about to save; tests
// use testing/fake_model.h.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "calc/value.h"

namespace kalvora::calc {

struct ModelCell {
  Value value;          // as stored (for a formula cell, whatever the file held)
  std::string formula;  // as stored, without "="; shared formulas expanded; empty: none
  // An array formula (entered with Ctrl+Shift+Enter, or a dynamic array)
  // stands in its anchor cell; `array_area` covers the cells it fills.
  bool array_formula = false;
  bool dynamic_array = false;  // a dynamic-array formula that may spill
  std::optional<Area> array_area;
};

struct ModelTable {
  std::string name;
  int sheet = 0;
  Area area;                          // header row, data rows and totals row
  std::vector<std::string> columns;   // column names, left to right
  int header_rows = 1;                // 0 or 1
  int totals_rows = 0;                // 0 or 1
};

struct ModelName {
  std::string name;
  std::optional<int> sheet;  // the sheet it is local to; none: the workbook's
  std::string formula;       // as stored, without "="
};

class EvaluationModel {
 public:
  virtual ~EvaluationModel() = default;
  virtual int sheet_count() const = 0;
  virtual std::string sheet_name(int sheet) const = 0;
  // Every cell that holds a formula, in any order (its `value` is not read).
  virtual void for_each_formula(
      int sheet, const std::function<void(int row, int column, const ModelCell&)>& visit) const = 0;
  // The box around every cell that holds a value or a formula: the used
  // range, where whole columns and rows stop. None for a sheet without any.
  virtual std::optional<Area> used_area(int sheet) const = 0;
  // What formulas read while they are evaluated, in place: the cells no
  // formula computes are never copied. A cell's stored value, blank where the
  // sheet holds none.
  virtual Value cell_value(int sheet, int row, int column) const = 0;
  // The cells of `area` that hold a value or a formula, row by row and left
  // to right, with their stored values; `visit` returns false to stop.
  virtual void for_each_cell_in(
      const Area& area, const std::function<bool(int row, int column, const Value&)>& visit) const = 0;
  // Hidden by a filter or by the user (SUBTOTAL 101-111 skip those).
  virtual bool row_hidden(int sheet, int row) const = 0;
  // Hidden by a filter: a hidden row among the data rows (below the header)
  // of a filter range that filters by at least one column. SUBTOTAL 1-11
  // skip those and keep the rows hidden by hand.
  virtual bool row_filtered(int sheet, int row) const = 0;
  virtual std::vector<ModelTable> tables() const = 0;
  virtual std::vector<ModelName> names() const = 0;
  virtual bool date1904() const = 0;
};

}  // namespace kalvora::calc
