#pragma once
// One worksheet part parsed for editing: the XML before the cell data, the
// rows and cells, and the XML after them (merges, conditional formats, data
// validations, hyperlinks, extension list...). serialize() writes the part
// back in the order the schema requires. Internal to the xlsx library.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundations/json.h"
#include "xlsx/chart_follow.h"
#include "xlsx/date_text.h"
#include "xlsx/workbook_editor.h"

namespace kalvora::xlsx {

class Package;
class SharedStringTable;
class CellStyles;

class SheetEditor {
 public:
  // Parses part `part_name`; throws XlsxError naming the file and the sheet
  // when it is malformed. `strings` and `styles` outlive the editor; dates
  // written as text become serial numbers of `date_system`, the workbook's.
  SheetEditor(const Package& package, std::string part_name, std::string sheet_name,
              SharedStringTable& strings, const CellStyles& styles,
              DateSystem date_system = DateSystem::k1900);
  SheetEditor(SheetEditor&&) noexcept;
  ~SheetEditor();

  const std::string& part_name() const;

  // As WorkbookEditor::set_value / cell / copy_range, on this sheet.
  void set_value(int row, int column, const foundations::Json& value);
  void set_values(int row, int column, const foundations::Json* values, int rows, int columns);
  EditedCell cell(int row, int column) const;
  void copy_range(const CellRect& source, const CellRect& destination);
  // Cut of `source` and paste at row `to_row`, same columns: what the
  // destination held is replaced, the source is left empty, each cell keeps
  // its style and value, and its formula is what `formula` makes of it. The
  // rows' attributes (height, style) go along.
  void move_rows(const CellRect& source, int to_row,
                 const std::function<std::string(std::string_view)>& formula);

  SheetViewEdit view() const;
  void set_view(const SheetViewEdit& view);
  // The sheet view's tabSelected flag.
  void set_tab_selected(bool selected);

  // As WorkbookEditor::for_each_stored_cell / hidden_rows /
  // set_formula_result, on this sheet.
  void for_each_stored_cell(const std::function<void(StoredCell&)>& visit) const;
  void for_each_stored_formula(const std::function<void(StoredCell&)>& visit) const;
  std::optional<CellRect> used_cells() const;
  void for_each_stored_value(const CellRect& area, const std::function<bool(StoredCell&)>& visit,
                             StoredRowHint* hint = nullptr) const;
  std::vector<int> hidden_rows() const;
  // The sheet's autoFilter range when it filters (active_filter_range).
  std::optional<CellRect> filter_range() const;
  void set_formula_result(int row, int column, FormulaValue value);
  void clear_formula_results();
  // What the cell will show once saved, for a chart's cached points: its
  // result when one was set, nothing for another formula cell, else its
  // value (a boolean as 1 or 0, an error as nothing).
  Shown shown_value(int row, int column) const;
  // The number-format code of the cell's format (CellStyles::format_code).
  const std::string& number_format(int row, int column) const;

  // Whether any cell holds a formula.
  bool has_formulas() const;
  // Drops every formula cell's cached result, so that the next program to
  // open the file computes it, and gives the cells with a result set theirs.
  void drop_formula_results();

  // Whether anything was changed since parsing. View edits that leave the
  // view reading as stored (a sheet activated and left again, a selection
  // put back) count as no change, and the view's XML stays as stored.
  bool modified() const;

  // Readies the sheet for a save; false when its part is to be copied as
  // stored (nothing changed, no formula holds a cached result). An edited
  // sheet's formulas lose their cached results here.
  bool prepare_save();
  // The part as saved, after prepare_save() answered true: an edited sheet
  // serialized anew; a sheet whose only change is the loss of its formulas'
  // cached results is its stored text without them, every other byte kept.
  void write_saved(const std::function<void(std::string_view)>& out) const;
  // The part's new XML: rows and cells in ascending order, the dimension
  // recomputed.
  std::string serialize() const;
  // The same text handed to `out` in pieces, never whole.
  void serialize_in_pieces(const std::function<void(std::string_view)>& out) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kalvora::xlsx
