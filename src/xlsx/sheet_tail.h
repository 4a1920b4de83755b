#pragma once
// What a paste does to the worksheet XML around the cells: merged ranges,
// hyperlinks, conditional-formatting and data-validation ranges; and the
// order of the worksheet's elements. Internal to the xlsx library.

#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>

#include "xlsx/workbook_editor.h"

namespace kalvora::xlsx::sheet {

// "B4", "$A$1:C3" -> the rectangle; nullopt for anything else (whole
// columns, names, text).
std::optional<CellRect> parse_range(std::string_view text);
// "B4" for one cell, "A1:C3" otherwise.
std::string range_text(const CellRect& rect);
std::optional<CellRect> intersect(const CellRect& a, const CellRect& b);
inline bool inside(const CellRect& inner, const CellRect& outer) {
  return inner.first_row >= outer.first_row && inner.last_row <= outer.last_row &&
         inner.first_column >= outer.first_column && inner.last_column <= outer.last_column;
}

// A paste of `source` repeated tile_rows x tile_columns times over `area`,
// whose top-left tile starts at area's top-left corner.
struct Paste {
  CellRect source;
  CellRect area;
  int tile_rows = 1;
  int tile_columns = 1;
  int row_offset(int tile) const {
    return area.first_row + tile * source.rows() - source.first_row;
  }
  int column_offset(int tile) const {
    return area.first_column + tile * source.columns() - source.first_column;
  }
};

// A space-separated range list with the ranges that cover source cells
// extended over the pasted tiles, merged where they touch. Tokens that are
// not ranges are kept as they are.
std::string extend_sqref(std::string_view sqref, const Paste& paste);

// Merged ranges inside the source repeated on every tile; merges the paste
// overwrites removed. Nothing to repeat when the sheet has none.
void paste_merges(pugi::xml_node worksheet, const Paste& paste);
// Hyperlinks of source cells repeated on every tile (the same target);
// hyperlinks the paste overwrites removed.
void paste_hyperlinks(pugi::xml_node worksheet, const Paste& paste);
// Conditional-formatting and data-validation ranges, those of the extension
// list included, extended over the paste.
void extend_formatting_ranges(pugi::xml_node worksheet, const Paste& paste);

// A new child `prefix`+`local` of the worksheet element, placed where the
// schema orders it.
pugi::xml_node insert_in_order(pugi::xml_node worksheet, std::string_view local,
                               std::string_view prefix);
// The range of an <autoFilter> (a sheet's or a table's) when it filters by
// at least one column: a <filterColumn> holding a criterion. A filter
// button alone hides nothing, so its hidden rows are hidden by hand.
std::optional<CellRect> active_filter_range(pugi::xml_node auto_filter);

// Puts the worksheet's children in schema order when a producer did not;
// elements the order does not know stay behind the one before them.
void order_children(pugi::xml_node worksheet);

}  // namespace kalvora::xlsx::sheet
