#include "xlsx/sheet_editor.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <unordered_map>

#include "xlsx/cell_ref.h"
#include "xlsx/cell_styles.h"
#include "xlsx/cell_text.h"
#include "xlsx/cell_text_limit.h"
#include "xlsx/date_text.h"
#include "xlsx/formula_results.h"
#include "xlsx/formula_shift.h"
#include "xlsx/package.h"
#include "xlsx/shared_string_table.h"
#include "xlsx/sheet_reader.h"
#include "xlsx/sheet_rows.h"
#include "xlsx/sheet_tail.h"
#include "xlsx/xml.h"

namespace kalvora::xlsx {
namespace {

using foundations::Json;
using sheet::FormulaType;
using sheet::Row;
using sheet::ValueType;

// Stands in <sheetData> for the rows while the rest of the part is a tree;
// comments are not kept when parts are read, so it cannot clash.
constexpr std::string_view kRowsMark = "kalvora-rows";

struct StringWriter : pugi::xml_writer {
  std::string& out;
  explicit StringWriter(std::string& o) : out(o) {}
  void write(const void* data, std::size_t size) override {
    out.append(static_cast<const char*>(data), size);
  }
};

template <typename T>
std::string number_text(T value) {
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, end);
}

std::uint32_t parse_style(std::string_view text) {
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() ? value : 0;
}

std::string cell_name(int row, int column) { return column_name(column) + std::to_string(row); }

bool on_grid(int row, int column) {
  return row >= 1 && row <= XLSX_MAX_ROW && column >= 1 && column <= XLSX_MAX_COLUMN;
}

bool on_grid(const CellRect& r) {
  return on_grid(r.first_row, r.first_column) && on_grid(r.last_row, r.last_column) &&
         r.first_row <= r.last_row && r.first_column <= r.last_column;
}

// A source cell of a paste, its formula already its own (a shared group's
// member holds the group's formula moved to it).
struct Copied {
  int row_offset;  // inside the source
  sheet::Cell cell;
};

std::uint64_t result_key(int row, int column) {
  return (static_cast<std::uint64_t>(row) << 16) | static_cast<std::uint64_t>(column);
}

// A cell's other children without an inline text (<is>...</is>).
std::string drop_inline_text(const std::string& children) {
  pugi::xml_document fragment;
  if (!fragment.load_buffer(children.data(), children.size(),
                            pugi::parse_default | pugi::parse_ws_pcdata_single)) {
    return children;
  }
  std::vector<pugi::xml_node> doomed;
  for (pugi::xml_node n = fragment.first_child(); n; n = n.next_sibling()) {
    if (local_name(n.name()) == "is") doomed.push_back(n);
  }
  if (doomed.empty()) return children;
  for (pugi::xml_node n : doomed) fragment.remove_child(n);
  std::string out;
  StringWriter w(out);
  fragment.save(w, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  return out;
}

}  // namespace

struct SheetEditor::Impl {
  Impl(const Package& p, std::string part, std::string sheet, SharedStringTable& s,
       const CellStyles& st, DateSystem ds)
      : package(p),
        part_name(std::move(part)),
        sheet_name(std::move(sheet)),
        strings(s),
        styles(st),
        date_system(ds) {}

  const Package& package;
  std::string part_name;
  std::string sheet_name;
  SharedStringTable& strings;
  const CellStyles& styles;
  DateSystem date_system;
  // Everything but the rows; <sheetData> holds only the mark.
  std::unique_ptr<pugi::xml_document> doc = std::make_unique<pugi::xml_document>();
  pugi::xml_node root;
  std::string prefix;
  sheet::Rows rows;
  struct ColumnStyle {
    int min, max;
    std::uint32_t style;
  };
  std::vector<ColumnStyle> column_styles;
  // Shared-formula group -> its first cell (the one holding the text).
  std::unordered_map<std::int64_t, CellPosition> shared_masters;
  bool modified = false;  // cells or the XML around them
  // The view as stored: a capture that activates every sheet and a restore
  // that puts each selection back edit the view and leave it as it was; the
  // stored element then comes back whole, and the sheet counts as untouched.
  pugi::xml_document stored_views;  // a copy of <sheetViews>, or empty
  SheetViewEdit stored_view;
  bool stored_tab_selected = false;
  bool view_modified = false;
  bool results_dropped = false;
  bool save_whole = false;  // as prepare_save() decided
  // Results to save as cached values, by cell (result_key).
  std::unordered_map<std::uint64_t, FormulaValue> results;

  [[noreturn]] void fail(const std::string& message) const {
    package.fail("sheet '" + sheet_name + "' (" + part_name + "): " + message);
  }

  void load() {
    parse_part(package, part_name, *doc);
    root = doc->document_element();
    std::string_view root_name = root.name();
    if (local_name(root.name()) != "worksheet") fail("is not a worksheet");
    if (auto colon = root_name.rfind(':'); colon != std::string_view::npos) {
      prefix = std::string(root_name.substr(0, colon + 1));
    }
    pugi::xml_node data = child(root, "sheetData");
    if (data) {
      sheet::read_rows(data, rows, [this](const std::string& m) { fail(m); });
      while (data.first_child()) data.remove_child(data.first_child());
      // Parse what is left once more, so that the text of the rows does not
      // stay in memory under the tree.
      std::string rest;
      StringWriter w(rest);
      doc->save(w, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
      doc = std::make_unique<pugi::xml_document>();
      parse_xml(package, rest, part_name, *doc);
      root = doc->document_element();
      data = child(root, "sheetData");
    } else {
      data = sheet::insert_in_order(root, "sheetData", prefix);
    }
    data.append_child(pugi::node_comment).set_value(std::string(kRowsMark).c_str());
    sheet::order_children(root);
    if (pugi::xml_node views = child(root, "sheetViews")) stored_views.append_copy(views);
    stored_view = read_view();
    stored_tab_selected = read_tab_selected();

    for_each_child(child(root, "cols"), "col", [&](pugi::xml_node c) {
      std::uint32_t style = parse_style(attribute(c, "style").value());
      int min = static_cast<int>(parse_style(attribute(c, "min").value()));
      int max = static_cast<int>(parse_style(attribute(c, "max").value()));
      if (style != 0 && min >= 1 && max >= min) column_styles.push_back({min, max, style});
    });
    for (const auto& [number, row] : rows) {
      for (const sheet::Cell& c : row.cells) {
        if (c.formula && c.formula->type == FormulaType::kShared && !c.formula->text.empty() &&
            c.formula->si >= 0) {
          shared_masters.try_emplace(c.formula->si, CellPosition{number, c.column});
        }
      }
    }
  }

  // ----- cells -------------------------------------------------------------

  std::uint32_t default_style(const Row& row, int column) const {
    if (sheet::attribute_in(row.attrs, "customFormat") == "1" ||
        sheet::attribute_in(row.attrs, "customFormat") == "true") {
      return parse_style(sheet::attribute_in(row.attrs, "s"));
    }
    for (const ColumnStyle& c : column_styles) {
      if (column >= c.min && column <= c.max) return c.style;
    }
    return 0;
  }

  // The cell format a cell shows: its own, else its row's or column's.
  std::uint32_t style_at(int row, int column) const {
    auto it = rows.find(row);
    if (it != rows.end()) {
      if (const sheet::Cell* c = sheet::find_cell(it->second, column)) return c->style;
      return default_style(it->second, column);
    }
    for (const ColumnStyle& c : column_styles) {
      if (column >= c.min && column <= c.max) return c.style;
    }
    return 0;
  }

  sheet::Cell& cell_for_write(Row& row, int column) {
    auto it = std::lower_bound(row.cells.begin(), row.cells.end(), column,
                               [](const sheet::Cell& c, int col) { return c.column < col; });
    if (it != row.cells.end() && it->column == column) return *it;
    sheet::Cell cell;
    cell.column = static_cast<std::uint16_t>(column);
    cell.style = default_style(row, column);
    return *row.cells.insert(it, std::move(cell));
  }

  const sheet::Cell* find(int row, int column) const {
    auto it = rows.find(row);
    return it == rows.end() ? nullptr : sheet::find_cell(it->second, column);
  }

  // The formula the cell shows, without "="; empty when it has none.
  std::string own_formula(int row, const sheet::Cell& cell) const {
    if (!cell.formula) return {};
    const sheet::Formula& f = *cell.formula;
    if (f.type != FormulaType::kShared || !f.text.empty()) return f.text;
    auto it = shared_masters.find(f.si);
    if (it == shared_masters.end()) return {};
    const sheet::Cell* master = find(it->second.row, it->second.column);
    if (!master || !master->formula) return {};
    return shift_formula(master->formula->text, row - it->second.row,
                         cell.column - it->second.column);
  }

  // Before the first cell of a shared group loses its formula, the other
  // cells of the group get theirs written out.
  void detach_shared_master(const sheet::Cell& cell) {
    if (!cell.formula || cell.formula->type != FormulaType::kShared || cell.formula->text.empty())
      return;
    const sheet::Formula& f = *cell.formula;
    auto it = shared_masters.find(f.si);
    if (it == shared_masters.end()) return;
    CellPosition at = it->second;
    shared_masters.erase(it);
    auto ref = sheet::parse_range(f.ref());
    if (!ref) return;
    for (auto r = rows.lower_bound(ref->first_row); r != rows.end() && r->first <= ref->last_row;
         ++r) {
      for (sheet::Cell& c : r->second.cells) {
        if (c.column < ref->first_column || c.column > ref->last_column || !c.formula) continue;
        sheet::Formula& g = *c.formula;
        if (g.type != FormulaType::kShared || g.si != f.si || !g.text.empty()) continue;
        g.text = shift_formula(f.text, r->first - at.row, c.column - at.column);
        g.type = FormulaType::kNormal;
        g.si = -1;
        g.set_ref({});
      }
    }
  }

  void assign_text(sheet::Cell& cell, std::string_view text) {
    // Whoever hands over a longer text has been told (the fill warns); the
    // file itself never carries one that Excel would have to repair.
    cell.set_small(ValueType::kShared, strings.add(cut_to_cell_limit(text)));
  }

  void assign(sheet::Cell& cell, const Json& value) {
    cell.formula.reset();
    cell.raw.reset();  // inline text, value metadata: all belonged to the old value
    cell.clear_value();
    switch (value.type()) {
      case Json::value_t::null:
      case Json::value_t::discarded:
        return;
      case Json::value_t::boolean:
        return cell.set_small(ValueType::kBoolean, value.get<bool>() ? 1 : 0);
      case Json::value_t::number_integer:
        return cell.set_int(value.get<std::int64_t>());
      case Json::value_t::number_unsigned: {
        auto u = value.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(INT64_MAX))
          return cell.set_int(static_cast<std::int64_t>(u));
        return cell.set_text(ValueType::kNumber, number_text(u));
      }
      case Json::value_t::number_float: {
        double d = value.get<double>();
        // A sheet cannot hold NaN or infinity as a number; they stay
        // visible as their text.
        if (!std::isfinite(d)) return assign_text(cell, foundations::format_float(d));
        return cell.set_double(d);
      }
      case Json::value_t::string: {
        const std::string& text = value.get_ref<const std::string&>();
        if (styles.is_date_style(cell.style)) {
          if (auto serial = parse_date_text(text, date_system)) {
            if (*serial == std::floor(*serial))
              return cell.set_int(static_cast<std::int64_t>(*serial));
            return cell.set_double(*serial);
          }
        }
        return assign_text(cell, text);
      }
      default:
        return assign_text(cell, value.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
  }

  void set(Row& row, int column, const Json& value) {
    if (value.is_null()) {
      sheet::Cell* cell = sheet::find_cell(row, column);
      if (!cell) return;
      detach_shared_master(*cell);
      assign(*cell, value);
    } else {
      sheet::Cell& cell = cell_for_write(row, column);
      detach_shared_master(cell);
      assign(cell, value);
    }
    modified = true;
  }

  Json read_value(int row, const sheet::Cell& cell) const {
    switch (cell.type) {
      case ValueType::kNumber: {
        if (cell.flags & sheet::Cell::kInt) return static_cast<std::int64_t>(cell.bits);
        if (cell.flags & sheet::Cell::kDouble) {
          double d;
          std::memcpy(&d, &cell.bits, sizeof d);
          return d;
        }
        auto n = parse_cell_number(cell.value_text());
        return n ? *n : Json(nullptr);
      }
      case ValueType::kShared: {
        std::string text = cell.value_text();
        std::uint32_t index = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), index);
        if (ec != std::errc()) return nullptr;
        return strings.text(index);
      }
      case ValueType::kBoolean: {
        std::string text = cell.value_text();
        return text == "1" || text == "true";
      }
      case ValueType::kError:
      case ValueType::kDate:
        return cell.value_text();
      case ValueType::kText:
        return decode_escapes(cell.value_text());
      case ValueType::kInline: {
        if (!cell.raw) return nullptr;
        pugi::xml_document fragment;
        if (!fragment.load_buffer(cell.raw->children.data(), cell.raw->children.size(),
                                  pugi::parse_default | pugi::parse_ws_pcdata_single)) {
          return nullptr;
        }
        for (pugi::xml_node n = fragment.first_child(); n; n = n.next_sibling()) {
          if (local_name(n.name()) == "is") return string_item_text(n);
        }
        return nullptr;
      }
      default:
        (void)row;
        return nullptr;
    }
  }

  // ----- paste -------------------------------------------------------------

  // Removes the cells of `area`, as a paste of empty cells would leave them.
  void clear(const CellRect& area) {
    for (auto r = rows.lower_bound(area.first_row); r != rows.end() && r->first <= area.last_row;
         ++r) {
      auto& cells = r->second.cells;
      auto first = std::lower_bound(cells.begin(), cells.end(), area.first_column,
                                    [](const sheet::Cell& c, int col) { return c.column < col; });
      auto last = first;
      while (last != cells.end() && last->column <= area.last_column) detach_shared_master(*last++);
      cells.erase(first, last);
    }
  }

  void copy_range(const CellRect& source, const CellRect& destination) {
    if (!on_grid(source) || !on_grid(destination)) throw EditError("range is off the sheet");
    sheet::Paste paste;
    paste.source = source;
    if (destination.rows() % source.rows() == 0 && destination.columns() % source.columns() == 0) {
      paste.tile_rows = destination.rows() / source.rows();
      paste.tile_columns = destination.columns() / source.columns();
    }
    paste.area = {destination.first_row, destination.first_column,
                  destination.first_row + paste.tile_rows * source.rows() - 1,
                  destination.first_column + paste.tile_columns * source.columns() - 1};
    if (!on_grid(paste.area))
      throw EditError("the paste would reach past the sheet's last row or column");

    // The source, taken before the paste can overwrite it.
    std::vector<Copied> copied;
    std::vector<const std::string*> row_attrs(static_cast<std::size_t>(source.rows()), nullptr);
    std::vector<std::string> attrs_copy(static_cast<std::size_t>(source.rows()));
    for (auto r = rows.lower_bound(source.first_row);
         r != rows.end() && r->first <= source.last_row; ++r) {
      auto offset = static_cast<std::size_t>(r->first - source.first_row);
      attrs_copy[offset] = r->second.attrs;
      row_attrs[offset] = &attrs_copy[offset];
      for (const sheet::Cell& c : r->second.cells) {
        if (c.column < source.first_column || c.column > source.last_column) continue;
        Copied item{r->first - source.first_row, c.clone()};
        if (item.cell.formula && item.cell.formula->type == FormulaType::kShared) {
          sheet::Formula& f = *item.cell.formula;
          f.text = own_formula(r->first, c);
          f.type = FormulaType::kNormal;
          f.si = -1;
          f.set_ref({});
          if (f.text.empty()) item.cell.formula.reset();
        }
        copied.push_back(std::move(item));
      }
    }

    clear(paste.area);

    for (int ti = 0; ti < paste.tile_rows; ++ti) {
      int dr = paste.row_offset(ti);
      auto hint = rows.end();
      std::size_t next = 0;
      for (int offset = 0; offset < source.rows(); ++offset) {
        int number = source.first_row + offset + dr;
        hint = rows.try_emplace(hint, number);
        Row& row = hint->second;
        ++hint;
        if (row_attrs[static_cast<std::size_t>(offset)]) {
          row.attrs = *row_attrs[static_cast<std::size_t>(offset)];
        } else {
          row.attrs.clear();
        }
        std::size_t begin = next;
        while (next < copied.size() && copied[next].row_offset == offset) ++next;
        if (begin == next) continue;
        // One allocation for the row's cells, with room for the whole width
        // of the paste: a block is pasted to be filled, and the values
        // written into it then find their place without the row being
        // reallocated column group after column group.
        std::size_t adding = static_cast<std::size_t>(paste.area.columns());
        if (row.cells.capacity() < row.cells.size() + adding)
          row.cells.reserve(row.cells.size() + adding);
        for (int tj = 0; tj < paste.tile_columns; ++tj) {
          int dc = paste.column_offset(tj);
          int first_column = copied[begin].cell.column + dc;
          auto at = std::lower_bound(row.cells.begin(), row.cells.end(), first_column,
                                     [](const sheet::Cell& c, int col) { return c.column < col; });
          if (at == row.cells.end()) {
            for (std::size_t k = begin; k < next; ++k)
              row.cells.push_back(moved_copy(copied[k].cell, dr, dc));
          } else {
            std::vector<sheet::Cell> fresh;
            fresh.reserve(next - begin);
            for (std::size_t k = begin; k < next; ++k)
              fresh.push_back(moved_copy(copied[k].cell, dr, dc));
            row.cells.insert(at, std::make_move_iterator(fresh.begin()),
                             std::make_move_iterator(fresh.end()));
          }
        }
      }
    }

    sheet::paste_merges(root, paste);
    sheet::paste_hyperlinks(root, paste);
    sheet::extend_formatting_ranges(root, paste);
    modified = true;
  }

  static sheet::Cell moved_copy(const sheet::Cell& from, int dr, int dc) {
    if (!from.formula || (dr == 0 && dc == 0)) {
      sheet::Cell c = from.clone();
      c.column = static_cast<std::uint16_t>(from.column + dc);
      return c;
    }
    // The formula is built moved, not copied and then replaced.
    sheet::Cell c;
    c.bits = from.bits;
    if (from.raw) c.raw = std::make_unique<sheet::CellRaw>(*from.raw);
    c.style = from.style;
    c.column = static_cast<std::uint16_t>(from.column + dc);
    c.type = from.type;
    c.flags = from.flags;
    c.formula = std::make_unique<sheet::Formula>();
    {
      sheet::Formula& f = *c.formula;
      const sheet::Formula& g = *from.formula;
      f.text = shift_formula(g.text, dr, dc);
      if (g.rare) f.rare = std::make_unique<sheet::Formula::Rare>(*g.rare);
      f.si = g.si;
      f.type = g.type;
      if (!f.ref().empty()) {
        if (auto ref = sheet::parse_range(f.ref())) {
          f.set_ref(sheet::range_text({ref->first_row + dr, ref->first_column + dc,
                                       ref->last_row + dr, ref->last_column + dc}));
        }
      }
    }
    return c;
  }

  void move_rows(const CellRect& source, int to_row,
                 const std::function<std::string(std::string_view)>& formula) {
    const CellRect destination{to_row, source.first_column, to_row + source.rows() - 1,
                               source.last_column};
    if (!on_grid(source) || !on_grid(destination)) throw EditError("range is off the sheet");
    if (to_row == source.first_row) return;
    struct Moved {
      int row_offset;
      sheet::Cell cell;
    };
    std::vector<Moved> cells;
    std::map<int, std::string> row_attrs;
    for (auto r = rows.lower_bound(source.first_row);
         r != rows.end() && r->first <= source.last_row; ++r) {
      const int offset = r->first - source.first_row;
      row_attrs[offset] = r->second.attrs;
      for (const sheet::Cell& c : r->second.cells) {
        if (c.column < source.first_column || c.column > source.last_column) continue;
        sheet::Cell copy = c.clone();
        if (copy.formula) {
          sheet::Formula& f = *copy.formula;
          f.text = formula(own_formula(r->first, c));
          if (f.type == FormulaType::kShared) {
            f.type = FormulaType::kNormal;
            f.si = -1;
            f.set_ref({});
          } else if (auto ref = sheet::parse_range(f.ref())) {
            const int dr = to_row - source.first_row;
            f.set_ref(sheet::range_text(
                {ref->first_row + dr, ref->first_column, ref->last_row + dr, ref->last_column}));
          }
          if (f.text.empty()) copy.formula.reset();
        }
        cells.push_back({offset, std::move(copy)});
      }
    }
    clear(source);
    clear(destination);
    // The rows left behind lose the moved rows' height; an empty one goes.
    for (const auto& [offset, attrs] : row_attrs) {
      const int number = source.first_row + offset;
      if (number >= destination.first_row && number <= destination.last_row) continue;
      auto r = rows.find(number);
      if (r->second.cells.empty() && r->second.children.empty()) {
        rows.erase(r);
      } else {
        r->second.attrs.clear();
      }
    }
    for (auto& [offset, attrs] : row_attrs) rows[to_row + offset].attrs = attrs;
    for (Moved& m : cells) {
      Row& row = rows[to_row + m.row_offset];
      auto at = std::lower_bound(row.cells.begin(), row.cells.end(), m.cell.column,
                                 [](const sheet::Cell& c, int col) { return c.column < col; });
      row.cells.insert(at, std::move(m.cell));
    }
    modified = true;
  }

  // ----- view --------------------------------------------------------------

  pugi::xml_node sheet_view(bool create) {
    pugi::xml_node views = child(root, "sheetViews");
    if (!views) {
      if (!create) return {};
      views = sheet::insert_in_order(root, "sheetViews", prefix);
    }
    pugi::xml_node view = child(views, "sheetView");
    if (!view && create) {
      view = views.prepend_child((prefix + "sheetView").c_str());
      view.append_attribute("workbookViewId").set_value("0");
    }
    return view;
  }

  // The pane that holds the selection, "" when the view has no panes.
  static std::string active_pane(pugi::xml_node view) {
    pugi::xml_node pane = child(view, "pane");
    if (!pane) return {};
    std::string name = attribute(pane, "activePane").value();
    return name.empty() ? "topLeft" : name;
  }

  static pugi::xml_node selection_of(pugi::xml_node view, const std::string& pane) {
    pugi::xml_node found;
    for_each_child(view, "selection", [&](pugi::xml_node s) {
      if (found) return;
      std::string name = attribute(s, "pane").value();
      if (name.empty()) name = "topLeft";
      if (pane.empty() || name == pane) found = s;
    });
    return found;
  }

  SheetViewEdit read_view() const {
    SheetViewEdit out;
    pugi::xml_node view = child(child(root, "sheetViews"), "sheetView");
    if (!view) return out;
    std::string pane_name = active_pane(view);
    if (pugi::xml_node s = selection_of(view, pane_name)) {
      if (pugi::xml_attribute a = attribute(s, "activeCell")) out.active_cell = a.value();
      if (pugi::xml_attribute a = attribute(s, "sqref")) {
        out.selection = a.value();
      } else {
        out.selection = out.active_cell;
      }
    }
    pugi::xml_node pane = child(view, "pane");
    std::string_view top_left =
        pane ? attribute(pane, "topLeftCell").value() : attribute(view, "topLeftCell").value();
    if (auto pos = parse_cell_reference(top_left)) {
      out.top_row = pos->row;
      out.left_column = pos->column;
    }
    return out;
  }

  bool read_tab_selected() const {
    pugi::xml_attribute a = attribute(child(child(root, "sheetViews"), "sheetView"), "tabSelected");
    return a && (std::string_view(a.value()) == "1" || std::string_view(a.value()) == "true");
  }

  // After a view edit: back to the stored element when the view reads as
  // stored again, else the sheet's view has changed.
  void settle_view() {
    if (read_view() != stored_view || read_tab_selected() != stored_tab_selected) {
      view_modified = true;
      return;
    }
    pugi::xml_node current = child(root, "sheetViews");
    pugi::xml_node stored = stored_views.first_child();
    if (stored) {
      // In the stored element's place, which an empty one marks when it went.
      if (!current) current = sheet::insert_in_order(root, "sheetViews", prefix);
      root.insert_copy_before(stored, current);
    }
    if (current) root.remove_child(current);
    view_modified = false;
  }

  StoredCell stored_cell(int row, const sheet::Cell& cell, bool with_formula = true) const {
    StoredCell out;
    out.row = row;
    out.column = cell.column;
    using Kind = StoredCell::Kind;
    if (cell.type == ValueType::kNumber && (cell.flags & sheet::Cell::kInt)) {
      out.kind = Kind::kNumber;
      out.number = static_cast<double>(static_cast<std::int64_t>(cell.bits));
    } else if (cell.type == ValueType::kNumber && (cell.flags & sheet::Cell::kDouble)) {
      out.kind = Kind::kNumber;
      std::memcpy(&out.number, &cell.bits, sizeof out.number);
    } else if (cell.type == ValueType::kError) {
      out.kind = Kind::kError;
      out.text = cell.value_text();
    } else if (cell.type == ValueType::kShared && !(cell.flags & sheet::Cell::kTextValue)) {
      out.kind = Kind::kText;
      out.text = strings.text(static_cast<std::uint32_t>(cell.bits));
    } else if (cell.type != ValueType::kNone) {
      Json value = read_value(row, cell);
      if (value.is_number()) {
        out.kind = Kind::kNumber;
        out.number = value.get<double>();
      } else if (value.is_boolean()) {
        out.kind = Kind::kBoolean;
        out.boolean = value.get<bool>();
      } else if (value.is_string()) {
        out.kind = Kind::kText;
        out.text = value.get<std::string>();
      }
    }
    if (cell.formula && with_formula) {
      out.formula = own_formula(row, cell);
      const sheet::Formula& f = *cell.formula;
      if (f.type == FormulaType::kArray) {
        if (auto ref = sheet::parse_range(f.ref())) {
          out.array_ref = CellRect{ref->first_row, ref->first_column, ref->last_row,
                                   ref->last_column};
        } else {
          out.array_ref = CellRect{row, cell.column, row, cell.column};
        }
        // Excel marks a dynamic array by the cell's metadata.
        out.dynamic_array = cell.raw && !sheet::attribute_in(cell.raw->attrs, "cm").empty();
      }
    }
    return out;
  }

  // Every cell holding a value or a formula, or with `formulas_only` a
  // formula, row by row.
  void visit_stored(bool formulas_only, const std::function<void(StoredCell&)>& visit) const {
    for (const auto& [number, row] : rows) {
      for (const sheet::Cell& c : row.cells) {
        if (!c.formula && (formulas_only || c.type == ValueType::kNone)) continue;
        StoredCell cell = stored_cell(number, c);
        visit(cell);
      }
    }
  }

  // Gives the cell its result, or none when it holds a formula.
  bool apply_result(int row, sheet::Cell& cell) const {
    auto it = results.find(result_key(row, cell.column));
    if (it == results.end()) {
      if (!cell.formula || (!cell.has_v() && cell.type == ValueType::kNone)) return false;
      cell.clear_value();
      return true;
    }
    std::visit(
        [&cell](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, double>) {
            if (std::trunc(v) == v && std::fabs(v) < 9007199254740992.0) {
              cell.set_int(static_cast<std::int64_t>(v));
            } else {
              cell.set_double(v);
            }
          } else if constexpr (std::is_same_v<T, std::string>) {
            cell.set_text(ValueType::kText, encode_escapes(v));
          } else if constexpr (std::is_same_v<T, bool>) {
            cell.set_small(ValueType::kBoolean, v ? 1 : 0);
          } else {
            cell.set_text(ValueType::kError, v.text);
          }
        },
        it->second);
    // A text result held inline goes with the value it replaces.
    if (cell.raw && cell.raw->children.find("is") != std::string::npos) {
      cell.raw->children = drop_inline_text(cell.raw->children);
    }
    return true;
  }

  bool has_formula_results() const {
    for (const auto& [number, row] : rows) {
      for (const sheet::Cell& c : row.cells) {
        if (c.formula && (c.has_v() || c.type != ValueType::kNone)) return true;
      }
    }
    return false;
  }

  static bool is_frozen(pugi::xml_node pane) {
    std::string_view state = attribute(pane, "state").value();
    return state == "frozen" || state == "frozenSplit";
  }
};

SheetEditor::SheetEditor(const Package& package, std::string part_name, std::string sheet_name,
                         SharedStringTable& strings, const CellStyles& styles,
                         DateSystem date_system)
    : impl_(std::make_unique<Impl>(package, std::move(part_name), std::move(sheet_name), strings,
                                   styles, date_system)) {
  impl_->load();
}

SheetEditor::SheetEditor(SheetEditor&&) noexcept = default;
SheetEditor::~SheetEditor() = default;

const std::string& SheetEditor::part_name() const { return impl_->part_name; }

void SheetEditor::set_value(int row, int column, const foundations::Json& value) {
  set_values(row, column, &value, 1, 1);
}

void SheetEditor::set_values(int row, int column, const foundations::Json* values, int rows,
                             int columns) {
  if (rows <= 0 || columns <= 0) return;
  if (!on_grid(row, column) || !on_grid(row + rows - 1, column + columns - 1)) {
    throw EditError("cell " +
                    (on_grid(row, column) ? cell_name(row, column) : std::string("range")) +
                    " is off the sheet");
  }
  auto hint = impl_->rows.end();
  for (int i = 0; i < rows; ++i) {
    const foundations::Json* line = values + static_cast<std::ptrdiff_t>(i) * columns;
    bool all_null =
        std::all_of(line, line + columns, [](const foundations::Json& v) { return v.is_null(); });
    if (all_null) {
      auto it = impl_->rows.find(row + i);
      if (it == impl_->rows.end()) continue;  // nothing to clear
      hint = it;
    } else {
      hint = impl_->rows.try_emplace(hint, row + i);
    }
    Row& target = hint->second;
    ++hint;
    if (!all_null) {
      // Room for the cells the row lacks, made once rather than cell by cell.
      auto& cells = target.cells;
      auto first = std::lower_bound(cells.begin(), cells.end(), column,
                                    [](const sheet::Cell& c, int col) { return c.column < col; });
      auto last = std::lower_bound(first, cells.end(), column + columns,
                                   [](const sheet::Cell& c, int col) { return c.column < col; });
      std::size_t missing =
          static_cast<std::size_t>(columns) - static_cast<std::size_t>(last - first);
      if (missing > 0 && cells.capacity() < cells.size() + missing)
        cells.reserve(std::max(cells.size() + missing, cells.size() + cells.size() / 2));
    }
    for (int j = 0; j < columns; ++j) impl_->set(target, column + j, line[j]);
  }
}

EditedCell SheetEditor::cell(int row, int column) const {
  EditedCell out;
  const sheet::Cell* c = impl_->find(row, column);
  if (!c) return out;
  out.style = c->style;
  out.value = impl_->read_value(row, *c);
  std::string formula = impl_->own_formula(row, *c);
  if (!formula.empty()) out.formula = "=" + formula;
  return out;
}

void SheetEditor::copy_range(const CellRect& source, const CellRect& destination) {
  impl_->copy_range(source, destination);
}

void SheetEditor::move_rows(const CellRect& source, int to_row,
                            const std::function<std::string(std::string_view)>& formula) {
  impl_->move_rows(source, to_row, formula);
}

SheetViewEdit SheetEditor::view() const { return impl_->read_view(); }

void SheetEditor::set_view(const SheetViewEdit& edit) {
  auto active = parse_cell_reference(edit.active_cell);
  if (!active) throw EditError("'" + edit.active_cell + "' is not a cell");
  bool any = false;
  int area = 0;
  int active_area = -1;  // the first area that holds the active cell
  for (std::size_t pos = 0; pos < edit.selection.size();) {
    std::size_t end = std::min(edit.selection.find(' ', pos), edit.selection.size());
    if (end > pos) {
      auto range = sheet::parse_range(std::string_view(edit.selection).substr(pos, end - pos));
      if (!range) throw EditError("'" + edit.selection + "' is not a range");
      if (active_area < 0 && range->first_row <= active->row && active->row <= range->last_row &&
          range->first_column <= active->column && active->column <= range->last_column) {
        active_area = area;
      }
      ++area;
      any = true;
    }
    pos = end + 1;
  }
  if (!any) throw EditError("'" + edit.selection + "' is not a range");
  if (!on_grid(edit.top_row, edit.left_column)) throw EditError("scroll position is off the sheet");

  pugi::xml_node view = impl_->sheet_view(true);
  std::string pane_name = Impl::active_pane(view);
  pugi::xml_node selection = Impl::selection_of(view, pane_name);
  if (!selection) {
    // After the pane and any other selections, before pivot selections.
    pugi::xml_node after;
    for (pugi::xml_node n = view.first_child(); n; n = n.next_sibling()) {
      std::string_view name = local_name(n.name());
      if (n.type() == pugi::node_element && (name == "pane" || name == "selection")) after = n;
    }
    std::string name = impl_->prefix + "selection";
    selection =
        after ? view.insert_child_after(name.c_str(), after) : view.prepend_child(name.c_str());
    if (!pane_name.empty()) selection.append_attribute("pane").set_value(pane_name.c_str());
  }
  auto set_attr = [](pugi::xml_node n, const char* name, const std::string& value) {
    pugi::xml_attribute a = attribute(n, name);
    if (!a) a = n.append_attribute(name);
    a.set_value(value.c_str());
  };
  set_attr(selection, "activeCell", cell_name(active->row, active->column));
  // Which area holds the active cell; the first one needs no mention.
  if (active_area > 0) {
    set_attr(selection, "activeCellId", std::to_string(active_area));
  } else if (pugi::xml_attribute id = attribute(selection, "activeCellId")) {
    selection.remove_attribute(id);
  }
  set_attr(selection, "sqref", edit.selection);

  // Scrolling moves the part of the sheet that scrolls: with panes, the
  // bottom-right pane (which starts below and right of frozen rows and
  // columns); without, the window.
  std::string top_left = cell_name(edit.top_row, edit.left_column);
  if (pugi::xml_node pane = child(view, "pane")) {
    int row = edit.top_row, column = edit.left_column;
    if (Impl::is_frozen(pane)) {
      auto origin =
          parse_cell_reference(attribute(view, "topLeftCell").value()).value_or(CellPosition{1, 1});
      int y = static_cast<int>(attribute(pane, "ySplit").as_double());
      int x = static_cast<int>(attribute(pane, "xSplit").as_double());
      row = std::max(row, origin.row + y);
      column = std::max(column, origin.column + x);
    }
    set_attr(pane, "topLeftCell", cell_name(row, column));
  } else if (attribute(view, "topLeftCell") || top_left != "A1") {
    set_attr(view, "topLeftCell", top_left);
  }
  impl_->settle_view();
}

void SheetEditor::set_tab_selected(bool selected) {
  pugi::xml_node view = impl_->sheet_view(selected);
  if (!view) return;
  pugi::xml_attribute a = attribute(view, "tabSelected");
  bool now = a && (std::string_view(a.value()) == "1" || std::string_view(a.value()) == "true");
  if (now == selected) return;
  if (selected) {
    if (!a) a = view.append_attribute("tabSelected");
    a.set_value("1");
  } else {
    view.remove_attribute(a);
  }
  impl_->settle_view();
}

bool SheetEditor::has_formulas() const {
  for (const auto& [number, row] : impl_->rows) {
    for (const sheet::Cell& c : row.cells) {
      if (c.formula) return true;
    }
  }
  return false;
}

void SheetEditor::drop_formula_results() {
  for (auto& [number, row] : impl_->rows) {
    for (sheet::Cell& c : row.cells) {
      if (impl_->apply_result(number, c)) impl_->results_dropped = true;
    }
  }
}

void SheetEditor::for_each_stored_cell(
    const std::function<void(StoredCell&)>& visit) const {
  impl_->visit_stored(false, visit);
}

void SheetEditor::for_each_stored_formula(const std::function<void(StoredCell&)>& visit) const {
  impl_->visit_stored(true, visit);
}

std::optional<CellRect> SheetEditor::used_cells() const {
  std::optional<CellRect> box;
  for (const auto& [number, row] : impl_->rows) {
    for (const sheet::Cell& c : row.cells) {
      if (c.type == ValueType::kNone && !c.formula) continue;
      if (!box) box = CellRect{number, c.column, number, c.column};
      box->first_column = std::min<int>(box->first_column, c.column);
      box->last_row = number;
      box->last_column = std::max<int>(box->last_column, c.column);
    }
  }
  return box;
}

void SheetEditor::for_each_stored_value(const CellRect& area,
                                        const std::function<bool(StoredCell&)>& visit,
                                        StoredRowHint* hint) const {
  // Gives the row's cells in the area's columns; false once `visit` stops.
  auto give = [&](int number, const sheet::Row& row) {
    const std::vector<sheet::Cell>& cells = row.cells;
    auto c = std::lower_bound(
        cells.begin(), cells.end(), area.first_column,
        [](const sheet::Cell& cell, int column) { return cell.column < column; });
    for (; c != cells.end() && c->column <= area.last_column; ++c) {
      if (c->type == ValueType::kNone && !c->formula) continue;
      StoredCell cell = impl_->stored_cell(number, *c, false);
      if (!visit(cell)) return false;
    }
    return true;
  };
  const sheet::Rows& rows = impl_->rows;
  if (hint != nullptr && area.first_row == area.last_row) {
    if (hint->row != area.first_row) {
      auto it = rows.find(area.first_row);
      hint->row = area.first_row;
      hint->found = it == rows.end() ? nullptr : &it->second;
    }
    if (hint->found != nullptr) give(area.first_row, *static_cast<const sheet::Row*>(hint->found));
    return;
  }
  for (auto it = rows.lower_bound(area.first_row); it != rows.end() && it->first <= area.last_row;
       ++it) {
    if (!give(it->first, it->second)) return;
  }
}

std::vector<int> SheetEditor::hidden_rows() const {
  std::vector<int> out;
  for (const auto& [number, row] : impl_->rows) {
    std::string_view hidden = sheet::attribute_in(row.attrs, "hidden");
    if (hidden == "1" || hidden == "true") out.push_back(number);
  }
  return out;
}

const std::string& SheetEditor::number_format(int row, int column) const {
  return impl_->styles.format_code(impl_->style_at(row, column));
}

std::optional<CellRect> SheetEditor::filter_range() const {
  return sheet::active_filter_range(child(impl_->root, "autoFilter"));
}

void SheetEditor::clear_formula_results() { impl_->results.clear(); }

Shown SheetEditor::shown_value(int row, int column) const {
  auto result = impl_->results.find(result_key(row, column));
  if (result != impl_->results.end()) {
    const FormulaValue& v = result->second;
    if (const double* d = std::get_if<double>(&v)) return {*d, true};
    if (const std::string* text = std::get_if<std::string>(&v)) return {*text, true};
    if (const bool* b = std::get_if<bool>(&v)) return {*b ? 1.0 : 0.0, true, true};
    return {std::monostate{}, true};
  }
  const bool fresh = impl_->modified;
  const sheet::Cell* c = impl_->find(row, column);
  if (c == nullptr || c->formula || c->type == ValueType::kError) return {std::monostate{}, fresh};
  Json value = impl_->read_value(row, *c);
  if (value.is_number()) return {value.get<double>(), fresh};
  if (value.is_boolean()) return {value.get<bool>() ? 1.0 : 0.0, fresh, true};
  if (value.is_string()) return {value.get<std::string>(), fresh};
  return {std::monostate{}, fresh};
}

void SheetEditor::set_formula_result(int row, int column, FormulaValue value) {
  impl_->results[result_key(row, column)] = std::move(value);
}

bool SheetEditor::modified() const {
  return impl_->modified || impl_->view_modified || impl_->results_dropped;
}

bool SheetEditor::prepare_save() {
  Impl& m = *impl_;
  const std::string& stored = m.package.part(m.part_name);
  m.save_whole = m.modified || m.view_modified || !xml_is_byte_text(stored);
  if (m.save_whole) {
    drop_formula_results();
    return modified();
  }
  if (!m.results_dropped && !m.has_formula_results() && m.results.empty()) return false;
  // Results equal to those stored (a template saved with the values the
  // engine computes) leave the part as it was: it is copied, compressed
  // bytes included.
  struct Differs {};
  std::size_t at = 0;
  try {
    write_saved([&](std::string_view piece) {
      if (stored.compare(at, piece.size(), piece) != 0) throw Differs{};
      at += piece.size();
    });
  } catch (const Differs&) {
    return true;
  }
  return at != stored.size();
}

void SheetEditor::write_saved(const std::function<void(std::string_view)>& out) const {
  if (impl_->save_whole) return serialize_in_pieces(out);
  const auto& results = impl_->results;
  replace_formula_results(
      impl_->package.part(impl_->part_name),
      [&results](int row, int column) -> const FormulaValue* {
        auto it = results.find(result_key(row, column));
        return it == results.end() ? nullptr : &it->second;
      },
      out);
}

std::string SheetEditor::serialize() const {
  std::string out;
  out.reserve(sheet::estimate_rows_size(impl_->rows) + (1 << 12));
  serialize_in_pieces([&out](std::string_view piece) { out.append(piece); });
  return out;
}

void SheetEditor::serialize_in_pieces(const std::function<void(std::string_view)>& sink) const {
  const Impl& m = *impl_;
  int min_row = 0, max_row = 0, min_column = XLSX_MAX_COLUMN + 1, max_column = 0;
  for (const auto& [number, row] : m.rows) {
    if (row.cells.empty()) continue;
    if (min_row == 0) min_row = number;
    max_row = number;
    min_column = std::min<int>(min_column, row.cells.front().column);
    max_column = std::max<int>(max_column, row.cells.back().column);
  }
  std::string dimension =
      min_row == 0 ? "A1" : sheet::range_text({min_row, min_column, max_row, max_column});
  pugi::xml_node dim = child(m.root, "dimension");
  if (!dim) dim = sheet::insert_in_order(m.root, "dimension", m.prefix);
  pugi::xml_attribute ref = attribute(dim, "ref");
  if (!ref) ref = dim.append_attribute("ref");
  ref.set_value(dimension.c_str());

  std::string around;
  StringWriter w(around);
  m.doc->save(w, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  const std::string mark = "<!--" + std::string(kRowsMark) + "-->";
  std::size_t at = around.find(mark);

  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
  out.reserve(out.size() + at + (1 << 19));
  out.append(around, 0, at);
  sheet::write_rows(m.rows, m.prefix, out, &sink);
  out.append(around, at + mark.size());
  sink(out);
}

}  // namespace kalvora::xlsx
