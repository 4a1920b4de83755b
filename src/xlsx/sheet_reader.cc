#include "xlsx/sheet_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>
#include <unordered_map>

#include "xlsx/cell_ref.h"
#include "xlsx/cell_text.h"
#include "xlsx/formula_shift.h"
#include "xlsx/package.h"
#include "xlsx/xml.h"

namespace kalvora::xlsx {
namespace {

using foundations::Json;

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  auto start = text.find_first_not_of(kSpace);
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(kSpace) - start + 1);
}

class SheetParser {
 public:
  SheetParser(const Package& package, std::string_view part_name, std::string_view sheet_name,
              const std::vector<std::string>& shared_strings, ReadBudget& budget)
      : package_(package),
        part_name_(part_name),
        sheet_name_(sheet_name),
        shared_strings_(shared_strings),
        budget_(budget) {}

  SheetCells parse() {
    pugi::xml_document doc;
    parse_part(package_, part_name_, doc);
    pugi::xml_node data = child(doc.document_element(), "sheetData");
    std::size_t count = 0;
    for_each_child(data, "row", [&](pugi::xml_node row_node) {
      for_each_child(row_node, "c", [&](pugi::xml_node) { ++count; });
    });
    out_.keys.reserve(count);
    out_.cells.reserve(count);
    int row = 0;
    for_each_child(data, "row", [&](pugi::xml_node row_node) {
      row = row_number(row_node, row);
      int column = 0;
      for_each_child(row_node, "c", [&](pugi::xml_node c) { column = read_cell(c, row, column); });
    });
    resolve_shared_formulas();
    order_cells();
    return std::move(out_);
  }

 private:
  [[noreturn]] void fail(const std::string& message) const {
    package_.fail("sheet '" + std::string(sheet_name_) + "' (" + std::string(part_name_) +
                  "): " + message);
  }

  int row_number(pugi::xml_node row_node, int previous) const {
    pugi::xml_attribute r = attribute(row_node, "r");
    if (!r) {
      if (previous >= XLSX_MAX_ROW) fail("more rows than a sheet holds");
      return previous + 1;
    }
    std::string_view text = r.value();
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 1 || value > XLSX_MAX_ROW) {
      fail("row number '" + std::string(text) + "' is outside the sheet");
    }
    return value;
  }

  // Returns the cell's column, from which a following cell without a
  // reference takes its place.
  int read_cell(pugi::xml_node c, int row, int previous_column) {
    CellPosition pos{row, previous_column + 1};
    if (pugi::xml_attribute r = attribute(c, "r")) {
      auto parsed = parse_cell_reference(r.value());
      if (!parsed) {
        fail("cell reference '" + std::string(r.value()) +
             "' is not a cell of the sheet (A1 to XFD1048576)");
      }
      pos = *parsed;
    } else if (row == 0 || pos.column > XLSX_MAX_COLUMN) {
      fail("a cell without reference lies outside the sheet");
    }
    if (budget_.cells.fetch_sub(1) <= 0) fail("the workbook holds too many cells");

    Cell cell;
    read_value(c, cell, pos);
    read_formula(c, cell, pos);
    spend_text(cell.formula.size());

    out_.keys.push_back(cell_key(pos.row, pos.column));
    out_.cells.push_back(std::move(cell));
    out_.max_row = std::max(out_.max_row, pos.row);
    out_.max_column = std::max(out_.max_column, pos.column);
    return pos.column;
  }

  static std::string where(CellPosition pos) { return column_name(pos.column) + std::to_string(pos.row); }

  // Text is paid for before it is copied, so that a refused copy costs nothing.
  void read_value(pugi::xml_node c, Cell& cell, CellPosition pos) {
    std::string_view type = attribute(c, "t").value();
    pugi::xml_node v = child(c, "v");
    if (type == "inlineStr") {
      pugi::xml_node is = child(c, "is");
      if (!is && !v) return;
      std::string text = is ? string_item_text(is) : decode_escapes(v.child_value());
      spend_text(text.size());
      cell.kind = CellKind::kText;
      cell.value = std::move(text);
      return;
    }
    if (!v) return;  // no value: an empty (perhaps styled) cell, or an uncomputed formula
    std::string_view text = v.child_value();
    // openpyxl writes <v></v> for a formula it could not compute; only a
    // text result can be empty.
    if (trim(text).empty() && type != "str") return;
    if (type.empty() || type == "n") {
      auto number = parse_cell_number(text);
      if (!number) fail("cell " + where(pos) + " holds '" + std::string(text) + "', not a number");
      cell.kind = number->is_number_integer() ? CellKind::kInteger : CellKind::kNumber;
      cell.value = std::move(*number);
    } else if (type == "s") {
      std::string_view index_text = trim(text);
      std::size_t index = 0;
      auto [end, ec] = std::from_chars(index_text.data(), index_text.data() + index_text.size(), index);
      if (ec != std::errc() || end != index_text.data() + index_text.size() || index_text.empty() ||
          index >= shared_strings_.size()) {
        fail("cell " + where(pos) + " refers to shared string '" + std::string(text) + "', but there are " +
             std::to_string(shared_strings_.size()));
      }
      spend_text(shared_strings_[index].size());
      cell.kind = CellKind::kText;
      cell.value = shared_strings_[index];
    } else if (type == "str" || type == "d") {
      // "d" holds an ISO 8601 date as text; it is kept as written.
      std::string decoded = decode_escapes(text);
      spend_text(decoded.size());
      cell.kind = CellKind::kText;
      cell.value = std::move(decoded);
    } else if (type == "b") {
      std::string_view b = trim(text);
      if (b != "0" && b != "1" && b != "true" && b != "false") {
        fail("cell " + where(pos) + " holds '" + std::string(text) + "', not a boolean");
      }
      cell.kind = CellKind::kBoolean;
      cell.value = (b == "1" || b == "true");
    } else if (type == "e") {
      cell.kind = CellKind::kError;
      spend_text(text.size());
      cell.value = std::string(trim(text));
    } else {
      fail("cell " + where(pos) + " has unknown type '" + std::string(type) + "'");
    }
  }

  void read_formula(pugi::xml_node c, Cell& cell, CellPosition pos) {
    pugi::xml_node f = child(c, "f");
    if (!f) return;
    std::string_view text = f.child_value();
    std::string_view type = attribute(f, "t").value();
    if (type == "shared") {
      std::string si = attribute(f, "si").value();
      if (text.empty()) {
        dependents_.push_back({out_.cells.size(), pos, std::move(si)});
        return;
      }
      masters_.try_emplace(std::move(si), Master{pos, std::string(text)});
    }
    if (!text.empty()) cell.formula = "=" + std::string(text);
  }

  // A cell of a shared formula stores no text; it reads as the anchor's
  // formula moved by the offset between the two cells.
  void resolve_shared_formulas() {
    for (const Dependent& d : dependents_) {
      auto it = masters_.find(d.si);
      if (it == masters_.end()) continue;  // no anchor: only the cached value is known
      const Master& m = it->second;
      Cell& cell = out_.cells[d.index];
      cell.formula = "=" + shift_formula(m.text, d.pos.row - m.pos.row, d.pos.column - m.pos.column);
      spend_text(cell.formula.size());
    }
  }

  // Producers write cells in order; when one did not, sort, and let the last
  // of two cells at one place win.
  void order_cells() {
    if (std::is_sorted(out_.keys.begin(), out_.keys.end()) &&
        std::adjacent_find(out_.keys.begin(), out_.keys.end()) == out_.keys.end()) {
      return;
    }
    std::vector<std::size_t> order(out_.keys.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return out_.keys[a] < out_.keys[b]; });
    SheetCells sorted;
    sorted.max_row = out_.max_row;
    sorted.max_column = out_.max_column;
    for (std::size_t k = 0; k < order.size(); ++k) {
      std::size_t i = order[k];
      if (k + 1 < order.size() && out_.keys[order[k + 1]] == out_.keys[i]) continue;
      sorted.keys.push_back(out_.keys[i]);
      sorted.cells.push_back(std::move(out_.cells[i]));
    }
    out_ = std::move(sorted);
  }

  void spend_text(std::size_t bytes) {
    if (bytes > 0 && budget_.text_bytes.fetch_sub(static_cast<std::int64_t>(bytes)) <
                         static_cast<std::int64_t>(bytes)) {
      fail("cell text adds up to more than the reader accepts (repeated huge strings?)");
    }
  }

  struct Master {
    CellPosition pos;
    std::string text;
  };
  struct Dependent {
    std::size_t index;
    CellPosition pos;
    std::string si;
  };

  const Package& package_;
  std::string_view part_name_;
  std::string_view sheet_name_;
  const std::vector<std::string>& shared_strings_;
  ReadBudget& budget_;
  SheetCells out_;
  std::unordered_map<std::string, Master> masters_;
  std::vector<Dependent> dependents_;
};

}  // namespace

std::optional<Json> parse_cell_number(std::string_view text) {
  text = trim(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  bool whole = true;
  for (char c : text) {
    if ((c < '0' || c > '9') && c != '-' && c != '+' && c != '.' && c != 'e' && c != 'E') {
      return std::nullopt;  // also keeps out "inf" and "nan"
    }
    if (c == '.' || c == 'e' || c == 'E') whole = false;
  }
  const char* end = text.data() + text.size();
  if (whole) {
    std::int64_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec == std::errc() && ptr == end) return Json(value);
    // Too long for 64 bits: a JSON reader would fall back to a float too.
  }
  double value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
  return Json(value);
}

SheetCells read_sheet_cells(const Package& package, std::string_view part_name,
                            std::string_view sheet_name,
                            const std::vector<std::string>& shared_strings, ReadBudget& budget) {
  return SheetParser(package, part_name, sheet_name, shared_strings, budget).parse();
}

}  // namespace kalvora::xlsx
