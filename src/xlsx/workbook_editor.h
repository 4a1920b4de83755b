#pragma once
// Editing an xlsx workbook in memory, as a spreadsheet program would, and
// saving it as a new package. The template's bytes are read once and never
// written back; every change stays in memory until save(). Parts that no
// change touched are copied into the output as they were, compressed bytes
// included.
//
// Sheets are addressed by their position among the worksheets (from 0, in
// tab order, chart sheets not counted), as sheet_names() lists them; the tab
// calls count every sheet of the tab strip, chart sheets included. Rows
// and columns count from 1. Every fault of the file throws XlsxError naming
// it; an edit that cannot be made (no such table, an address off the grid)
// throws EditError. Not thread-safe: one thread edits one workbook.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "foundations/json.h"
#include "xlsx/error.h"

namespace kalvora::xlsx {

// The sheet part of a reference as a formula takes it: bare when a formula
// reads the name as it is, else in single quotes with an inner quote doubled
// ("'Monthly Report'").
std::string quote_sheet_name(std::string_view name);

class EditError : public std::runtime_error {
 public:
  explicit EditError(const std::string& message) : std::runtime_error(message) {}
};

// A rectangle of cells, corners included.
struct CellRect {
  int first_row = 0;
  int first_column = 0;
  int last_row = 0;
  int last_column = 0;
  int rows() const { return last_row - first_row + 1; }
  int columns() const { return last_column - first_column + 1; }
  bool operator==(const CellRect&) const = default;
};

// "A1", "$B$4", "A4:F5", "$A$1:$C$3" (either case) -> the rectangle;
// nullopt when not a single cell or a single rectangle on the grid.
std::optional<CellRect> parse_rect(std::string_view a1);
// "A4:F5", or "B4" for a single cell; with `absolute`, "$A$4:$F$5" / "$B$4".
std::string rect_address(const CellRect& rect, bool absolute = false);
// One or more areas, separated by commas as a program's address gives them
// ("$A$1:$B$2,$D$4") or by blanks as a selection stores them ("A1:B2 D4");
// nullopt when any area is not a cell or a rectangle, or there is none.
std::optional<std::vector<CellRect>> parse_areas(std::string_view text);

struct EditedTable {
  std::string name;  // as stored (the displayName Excel shows and formulas use)
  CellRect ref;
  int header_row_count = 1;
  int totals_row_count = 0;
  std::vector<std::string> columns;  // column names, left to right
};

// One tab of the tab strip. Only worksheets have cells, tables and a
// selection; a chart sheet (or an old dialog or macro sheet) has a tab alone.
struct SheetTab {
  std::string name;
  std::optional<int> worksheet;  // its worksheet position; nullopt: no cells
};

struct SheetViewEdit {
  std::string active_cell = "A1";  // "B4"
  // sqref: "B4", "A1:C3", several areas "A1:B2 D4" (commas taken too). The
  // active cell keeps the area that holds it.
  std::string selection = "A1";
  int top_row = 1;  // first visible row and column
  int left_column = 1;
  bool operator==(const SheetViewEdit&) const = default;
};

// What a cell holds, read back after edits.
struct EditedCell {
  foundations::Json value;  // null when empty; texts, numbers, booleans as written
  std::string formula;      // "=..." for a formula cell, else empty
  unsigned style = 0;       // cell format index (the "s" attribute)
};

// A cell as formulas read it, with what the editor holds after the edits.
struct StoredCell {
  enum class Kind { kEmpty, kNumber, kText, kBoolean, kError };
  int row = 0;
  int column = 0;
  Kind kind = Kind::kEmpty;
  double number = 0;
  bool boolean = false;
  std::string text;     // a text, or an error's text ("#N/A")
  std::string formula;  // without "="; a shared formula written out for the cell; empty: none
  std::optional<CellRect> array_ref;  // an array formula's range, in its anchor cell
  bool dynamic_array = false;         // an array formula that may spill
};

// Where an in-place read of cells last found its row (see
// WorkbookEditor::for_each_stored_value); row 0: none yet.
struct StoredRowHint {
  int row = 0;
  const void* found = nullptr;  // the editor's row; null: the sheet has no such row
};

// A defined name as stored.
struct StoredName {
  std::string name;
  std::optional<int> sheet;  // the worksheet it is local to; none: the workbook's
  std::string formula;       // without "="
  // Local to a sheet without cells (a chart sheet): no formula can read it.
  bool local_to_other_sheet = false;
};

// The result a formula computed, written as its cached value at save.
struct CellError {
  std::string text;  // "#DIV/0!"
  bool operator==(const CellError&) const = default;
};
using FormulaValue = std::variant<double, std::string, bool, CellError>;

// The text a number shows under a number-format code ("15/03/2024" for
// 45366 under "dd/mm/yyyy"); nullopt where it cannot apply the format.
using NumberTextFormatter =
    std::function<std::optional<std::string>(double number, std::string_view format_code)>;

class WorkbookEditor {
 public:
  // Throws XlsxError naming the file: missing, not a workbook, truncated,
  // too large once unpacked, malformed XML. Same bounds as Workbook::open.
  static WorkbookEditor open(const std::filesystem::path& path);
  static WorkbookEditor open_bytes(std::string bytes, std::string name);
  WorkbookEditor(WorkbookEditor&&) noexcept;
  WorkbookEditor& operator=(WorkbookEditor&&) noexcept;
  ~WorkbookEditor();

  std::vector<std::string> sheet_names() const;
  // nullopt when no worksheet has that exact name.
  std::optional<int> sheet_index(std::string_view name) const;
  // Whether the workbook lists a sheet of that name (regardless of ASCII
  // case) that has no part in the package, such as a legacy dialog sheet:
  // it keeps its tab and is saved as stored, but nothing on it can be edited.
  bool is_sheet_without_part(std::string_view name) const;

  // --- Tables -------------------------------------------------------------
  std::vector<EditedTable> tables(int sheet) const;
  // Redefines table `name` (exact) over `ref`, which must keep its column
  // count: its autoFilter follows (over the rows above a totals row, which
  // stays the last row), a sort state is kept inside the new range. A totals
  // row moves to the new last row with its values, formulas, styles and row
  // height, replacing what was there; its formulas follow the data as when
  // rows are inserted above it (a range over the data rows reaches the new
  // last data row, structured references stay as they are).
  void resize_table(std::string_view name, const CellRect& ref);

  // --- Workbook-level defined names --------------------------------------
  // The stored reference text ("'Monthly Report'!$A$5:$F$5"); nullopt when
  // the workbook has no workbook-level name of that name (case-insensitive,
  // as names are).
  std::optional<std::string> defined_name(std::string_view name) const;
  // Points the name at `rect` on worksheet `sheet`, the sheet name quoted
  // where a formula needs quotes.
  void set_defined_name(std::string_view name, int sheet, const CellRect& rect);

  // --- Cells --------------------------------------------------------------
  // One value into one cell: numbers as numbers, booleans as booleans, texts
  // as text (never guessed into numbers), an array or object as its compact
  // JSON text, null clears the value and keeps the style. A text holding a
  // whole date (day/month/year or year-month-day, optionally with a time)
  // becomes that date's serial number, in the workbook's date system, when
  // the cell's style has a date or time number format. A text (or JSON text)
  // longer than a cell may hold keeps its first XLSX_MAX_CELL_TEXT UTF-16
  // units, never half a character (cell_text_limit.h). The cell loses any
  // formula.
  // A cell of a table's header row, written by this, set_values or a paste,
  // renames its column after its text, made unique within the table ("Name2"),
  // and holds that name as text ("Column<k>" when it shows nothing).
  void set_value(int sheet, int row, int column, const foundations::Json& value);
  // A block of values (row-major, rows*columns) with its top-left at (row, column).
  void set_values(int sheet, int row, int column, const foundations::Json* values, int rows,
                  int columns);
  EditedCell cell(int sheet, int row, int column) const;
  // Whether the workbook counts its dates from 1904 (<workbookPr
  // date1904="1"/>), as read from the template.
  bool date1904() const;

  // Copy of `source` and paste of everything onto `destination` of the same
  // sheet, as a spreadsheet program pastes: a source that fits a whole number
  // of times into the destination is repeated over it, else pasted once at
  // its top-left. Each pasted cell gets the source cell's style, value and
  // formula (relative references moved by the offset, shared formulas written
  // out per cell, array formulas with their moved range); row heights and row
  // styles, merged ranges, hyperlinks, and conditional-formatting and
  // data-validation ranges (extension list included) follow.
  void copy_range(int sheet, const CellRect& source, const CellRect& destination);

  // --- Formulas and their results -------------------------------------
  // Every cell of the worksheet that holds a value or a formula, row by row;
  // `visit` may take the cell's texts.
  void for_each_stored_cell(int sheet, const std::function<void(StoredCell&)>& visit) const;
  // The same for the cells that hold a formula only.
  void for_each_stored_formula(int sheet, const std::function<void(StoredCell&)>& visit) const;
  // The box around the cells for_each_stored_cell visits; none without any.
  std::optional<CellRect> used_cells(int sheet) const;
  // The same for the cells inside `area` only, read in place (a lookup per
  // row), without their formulas: `formula` and `array_ref` stay empty.
  // `visit` returns false to stop. With `hint`, a read within one row that
  // the previous read with the same hint found takes it without a lookup:
  // formulas read a row's cells one after the other. A hint belongs to one
  // sheet and holds while the editor is unchanged.
  void for_each_stored_value(int sheet, const CellRect& area,
                             const std::function<bool(StoredCell&)>& visit,
                             StoredRowHint* hint = nullptr) const;
  // The rows hidden by a filter or by the user, ascending.
  std::vector<int> hidden_rows(int sheet) const;
  // The ranges (header row included) of the sheet's autoFilter and of its
  // tables' autoFilters that filter by at least one column. A hidden row
  // among the data rows of one of them is hidden by that filter; any other
  // hidden row is hidden by hand.
  std::vector<CellRect> filter_ranges(int sheet) const;
  // Every defined name, workbook-level and sheet-level, in stored order.
  std::vector<StoredName> defined_names() const;
  // The value saved as the cell's cached result: the cell's formula's
  // result, or for a cell inside an array formula's range, its part of the
  // array's result. Formula cells given none save no cached value. Meant for
  // the moment before saving, after the last edit of the cells.
  void set_formula_result(int sheet, int row, int column, FormulaValue value);
  // Forgets every result given, on every sheet.
  void clear_formula_results();

  // --- View state ---------------------------------------------------------
  // The worksheet shown, or the nearest one when a chart sheet is active.
  int active_sheet() const;
  // Only that sheet's tab ends up selected.
  void set_active_sheet(int sheet);
  // The worksheet at the start of the tab strip (the nearest one when a
  // chart sheet stands there).
  int first_visible_tab() const;
  void set_first_visible_tab(int sheet);

  // The tab strip in tab order, and the same view calls by tab position
  // (from 0), chart sheets included.
  std::vector<SheetTab> tabs() const;
  int active_tab() const;
  // Only that tab ends up selected, a chart sheet's as a worksheet's.
  void set_active_tab(int tab);
  int tab_strip_start() const;
  // Position 0 leaves the strip's start unwritten when it was: a start
  // written past a first chart sheet would hide that sheet's tab.
  void set_tab_strip_start(int tab);
  SheetViewEdit sheet_view(int sheet) const;
  // Selection and scroll; with frozen panes the selection goes in the pane
  // that holds it and the panes stay frozen.
  void set_sheet_view(int sheet, const SheetViewEdit& view);

  // --- Saving -------------------------------------------------------------
  // The whole package as it would be saved now. Every formula cell loses its
  // cached result, replaced by the one set_formula_result() gave it, and the
  // workbook asks for a full calculation on load (the calculation chain is
  // dropped); charts whose series covered exactly the
  // data rows of a grown table or name follow the new rows; pivot caches over
  // a grown source refresh on load. The editor itself is left unchanged, so
  // save() may be called again. Rebuilt chart caches of text over number
  // cells hold the numbers as `number_text` shows them through the cells'
  // formats; without it, or where it cannot, as General shows them.
  std::string save(const NumberTextFormatter& number_text = {}) const;
  // The same bytes handed to `out` piece by piece as they are made, so that
  // a large workbook can go to a file without being whole in memory. An
  // exception from `out` propagates.
  void save_in_pieces(const std::function<void(std::string_view)>& out,
                      const NumberTextFormatter& number_text = {}) const;

  struct Impl;

 private:
  explicit WorkbookEditor(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kalvora::xlsx
