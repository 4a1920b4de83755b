#include "xlsx/sheet_tail.h"

#include <algorithm>
#include <array>
#include <vector>

#include "xlsx/cell_ref.h"
#include "xlsx/xml.h"

namespace kalvora::xlsx::sheet {
namespace {

constexpr std::array<std::string_view, 39> kOrder = {"sheetPr",
                                                     "dimension",
                                                     "sheetViews",
                                                     "sheetFormatPr",
                                                     "cols",
                                                     "sheetData",
                                                     "sheetCalcPr",
                                                     "sheetProtection",
                                                     "protectedRanges",
                                                     "scenarios",
                                                     "autoFilter",
                                                     "sortState",
                                                     "dataConsolidate",
                                                     "customSheetViews",
                                                     "mergeCells",
                                                     "phoneticPr",
                                                     "conditionalFormatting",
                                                     "dataValidations",
                                                     "hyperlinks",
                                                     "printOptions",
                                                     "pageMargins",
                                                     "pageSetup",
                                                     "headerFooter",
                                                     "rowBreaks",
                                                     "colBreaks",
                                                     "customProperties",
                                                     "cellWatches",
                                                     "ignoredErrors",
                                                     "smartTags",
                                                     "drawing",
                                                     "legacyDrawing",
                                                     "legacyDrawingHF",
                                                     "drawingHF",
                                                     "picture",
                                                     "oleObjects",
                                                     "controls",
                                                     "webPublishItems",
                                                     "tableParts",
                                                     "extLst"};

int rank_of(std::string_view local) {
  auto it = std::find(kOrder.begin(), kOrder.end(), local);
  return it == kOrder.end() ? -1 : static_cast<int>(it - kOrder.begin());
}

CellRect moved(const CellRect& r, int rows, int columns) {
  return {r.first_row + rows, r.first_column + columns, r.last_row + rows, r.last_column + columns};
}

// The spans, along one axis, that the copies of [first, last] (inside the
// source span [s_first, s_last]) take over `tiles` tiles starting at `start`.
std::vector<std::pair<int, int>> spans(int first, int last, int s_first, int s_last, int start,
                                       int tiles) {
  int size = s_last - s_first + 1;
  if (first == s_first && last == s_last) return {{start, start + tiles * size - 1}};
  std::vector<std::pair<int, int>> out;
  for (int t = 0; t < tiles; ++t) {
    int offset = start + t * size - s_first;
    out.emplace_back(first + offset, last + offset);
  }
  return out;
}

bool touch(int a1, int a2, int b1, int b2) { return a1 <= b2 + 1 && b1 <= a2 + 1; }

// Joins rectangles that lie in line and touch, and drops those inside another.
void coalesce(std::vector<CellRect>& rects) {
  if (rects.size() > 2000) return;  // only a pathological list is this long; leave it as is
  bool changed = true;
  while (changed) {
    changed = false;
    for (std::size_t i = 0; i < rects.size() && !changed; ++i) {
      for (std::size_t j = 0; j < rects.size() && !changed; ++j) {
        if (i == j) continue;
        CellRect& a = rects[i];
        const CellRect& b = rects[j];
        if (inside(b, a)) {
        } else if (a.first_column == b.first_column && a.last_column == b.last_column &&
                   touch(a.first_row, a.last_row, b.first_row, b.last_row)) {
          a.first_row = std::min(a.first_row, b.first_row);
          a.last_row = std::max(a.last_row, b.last_row);
        } else if (a.first_row == b.first_row && a.last_row == b.last_row &&
                   touch(a.first_column, a.last_column, b.first_column, b.last_column)) {
          a.first_column = std::min(a.first_column, b.first_column);
          a.last_column = std::max(a.last_column, b.last_column);
        } else {
          continue;
        }
        rects.erase(rects.begin() + static_cast<std::ptrdiff_t>(j));
        changed = true;
      }
    }
  }
}

void set_count(pugi::xml_node parent, std::string_view local) {
  int count = 0;
  for_each_child(parent, local, [&](pugi::xml_node) { ++count; });
  if (pugi::xml_attribute a = attribute(parent, "count")) a.set_value(count);
}

// Removes the children `local` of `parent` whose "ref" the paste overwrites,
// and returns copies of those inside the source, to repeat.
std::vector<pugi::xml_node> split_by_paste(pugi::xml_node parent, std::string_view local,
                                           const Paste& paste) {
  std::vector<pugi::xml_node> in_source;
  std::vector<pugi::xml_node> doomed;
  for_each_child(parent, local, [&](pugi::xml_node n) {
    auto ref = parse_range(attribute(n, "ref").value());
    if (!ref) return;
    if (inside(*ref, paste.source)) {
      in_source.push_back(n);
    } else if (intersect(*ref, paste.area)) {
      doomed.push_back(n);
    }
  });
  for (pugi::xml_node n : doomed) parent.remove_child(n);
  return in_source;
}

// Adds one copy of `original` per tile, "ref" moved; skips the tile that
// is the source itself.
void repeat(pugi::xml_node parent, pugi::xml_node original, const Paste& paste) {
  auto ref = parse_range(attribute(original, "ref").value());
  for (int i = 0; i < paste.tile_rows; ++i) {
    for (int j = 0; j < paste.tile_columns; ++j) {
      int dr = paste.row_offset(i), dc = paste.column_offset(j);
      if (dr == 0 && dc == 0) continue;
      pugi::xml_node copy = parent.append_copy(original);
      attribute(copy, "ref").set_value(range_text(moved(*ref, dr, dc)).c_str());
      // A unique id copied would no longer be unique.
      for (pugi::xml_attribute a = copy.first_attribute(); a;) {
        pugi::xml_attribute next = a.next_attribute();
        if (local_name(a.name()) == "uid") copy.remove_attribute(a);
        a = next;
      }
    }
  }
}

void paste_children(pugi::xml_node worksheet, std::string_view container, std::string_view local,
                    const Paste& paste) {
  pugi::xml_node parent = child(worksheet, container);
  if (!parent) return;
  std::vector<pugi::xml_node> in_source = split_by_paste(parent, local, paste);
  for (pugi::xml_node n : in_source) repeat(parent, n, paste);
  if (!child(parent, local)) {
    worksheet.remove_child(parent);
    return;
  }
  set_count(parent, local);
}

}  // namespace

std::optional<CellRect> parse_range(std::string_view text) {
  auto colon = text.find(':');
  auto first = parse_cell_reference(text.substr(0, colon));
  if (!first) return std::nullopt;
  if (colon == std::string_view::npos)
    return CellRect{first->row, first->column, first->row, first->column};
  auto last = parse_cell_reference(text.substr(colon + 1));
  if (!last) return std::nullopt;
  return CellRect{std::min(first->row, last->row), std::min(first->column, last->column),
                  std::max(first->row, last->row), std::max(first->column, last->column)};
}

std::optional<CellRect> active_filter_range(pugi::xml_node auto_filter) {
  if (!auto_filter) return std::nullopt;
  bool filters = false;
  for_each_child(auto_filter, "filterColumn", [&filters](pugi::xml_node column) {
    for (pugi::xml_node c = column.first_child(); c; c = c.next_sibling()) {
      if (c.type() == pugi::node_element) filters = true;
    }
  });
  if (!filters) return std::nullopt;
  return parse_range(attribute(auto_filter, "ref").value());
}

std::string range_text(const CellRect& r) {
  std::string out = column_name(r.first_column) + std::to_string(r.first_row);
  if (r.rows() == 1 && r.columns() == 1) return out;
  return out + ":" + column_name(r.last_column) + std::to_string(r.last_row);
}

std::optional<CellRect> intersect(const CellRect& a, const CellRect& b) {
  CellRect r{std::max(a.first_row, b.first_row), std::max(a.first_column, b.first_column),
             std::min(a.last_row, b.last_row), std::min(a.last_column, b.last_column)};
  if (r.first_row > r.last_row || r.first_column > r.last_column) return std::nullopt;
  return r;
}

std::string extend_sqref(std::string_view sqref, const Paste& paste) {
  std::vector<std::string_view> others;
  std::vector<CellRect> rects;
  bool grown = false;
  std::size_t pos = 0;
  while (pos < sqref.size()) {
    std::size_t start = sqref.find_first_not_of(" \t\r\n", pos);
    if (start == std::string_view::npos) break;
    std::size_t end = sqref.find_first_of(" \t\r\n", start);
    if (end == std::string_view::npos) end = sqref.size();
    std::string_view token = sqref.substr(start, end - start);
    pos = end;
    auto rect = parse_range(token);
    if (!rect) {
      others.push_back(token);
      continue;
    }
    rects.push_back(*rect);
    auto covered = intersect(*rect, paste.source);
    if (!covered) continue;
    const CellRect& s = paste.source;
    auto rows = spans(covered->first_row, covered->last_row, s.first_row, s.last_row,
                      paste.area.first_row, paste.tile_rows);
    auto columns = spans(covered->first_column, covered->last_column, s.first_column, s.last_column,
                         paste.area.first_column, paste.tile_columns);
    for (const auto& [r1, r2] : rows) {
      for (const auto& [c1, c2] : columns) rects.push_back({r1, c1, r2, c2});
    }
    grown = true;
  }
  if (!grown) return std::string(sqref);
  coalesce(rects);
  std::string out;
  for (const CellRect& r : rects) {
    if (!out.empty()) out += ' ';
    out += range_text(r);
  }
  for (std::string_view t : others) {
    if (!out.empty()) out += ' ';
    out += t;
  }
  return out;
}

void paste_merges(pugi::xml_node worksheet, const Paste& paste) {
  paste_children(worksheet, "mergeCells", "mergeCell", paste);
}

void paste_hyperlinks(pugi::xml_node worksheet, const Paste& paste) {
  paste_children(worksheet, "hyperlinks", "hyperlink", paste);
}

void extend_formatting_ranges(pugi::xml_node worksheet, const Paste& paste) {
  struct Walker : pugi::xml_tree_walker {
    const Paste& paste;
    explicit Walker(const Paste& p) : paste(p) {}
    bool for_each(pugi::xml_node& n) override {
      if (n.type() != pugi::node_element) return true;
      std::string_view name = local_name(n.name());
      if (name == "conditionalFormatting" || name == "dataValidation") {
        if (pugi::xml_attribute a = attribute(n, "sqref")) {
          a.set_value(extend_sqref(a.value(), paste).c_str());
        }
      } else if (name == "sqref") {
        std::string_view parent = local_name(n.parent().name());
        if (parent == "conditionalFormatting" || parent == "dataValidation") {
          n.text().set(extend_sqref(n.text().get(), paste).c_str());
        }
      }
      return true;
    }
  };
  Walker walker(paste);
  worksheet.traverse(walker);
}

pugi::xml_node insert_in_order(pugi::xml_node worksheet, std::string_view local,
                               std::string_view prefix) {
  std::string name = std::string(prefix) + std::string(local);
  int rank = rank_of(local);
  for (pugi::xml_node n = worksheet.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_element && rank_of(local_name(n.name())) > rank) {
      return worksheet.insert_child_before(name.c_str(), n);
    }
  }
  return worksheet.append_child(name.c_str());
}

void order_children(pugi::xml_node worksheet) {
  std::vector<std::pair<int, pugi::xml_node>> ranked;
  int last = -1;
  bool sorted = true;
  for (pugi::xml_node n = worksheet.first_child(); n; n = n.next_sibling()) {
    int rank = n.type() == pugi::node_element ? rank_of(local_name(n.name())) : -1;
    if (rank < 0) rank = last;
    if (rank < last) sorted = false;
    last = rank;
    ranked.emplace_back(rank, n);
  }
  if (sorted) return;
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [rank, n] : ranked) worksheet.append_move(n);
}

}  // namespace kalvora::xlsx::sheet
