#include "xlsx/chart_follow.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <pugixml.hpp>
#include <string_view>

#include "foundations/json.h"
#include "xlsx/cell_ref.h"
#include "xlsx/package.h"
#include "xlsx/xml.h"

namespace kalvora::xlsx {
namespace {

constexpr std::string_view CHART_CONTENT_TYPE =
    "application/vnd.openxmlformats-officedocument.drawingml.chart+xml";
constexpr std::string_view PIVOT_CACHE_CONTENT_TYPE =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.pivotCacheDefinition+xml";

bool same_name(std::string_view a, std::string_view b) { return lower_ascii(a) == lower_ascii(b); }

std::string_view trim(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// An area as written, "$B$2:$B$10" or "B2", with the rectangle it covers.
struct Area {
  std::string_view text;
  CellRect rect;
  bool single_cell = false;
};

// Only corners in reading order are taken: the end corner is the one whose
// row gets rewritten, so "B10:B2" is left as it is.
std::optional<Area> parse_area(std::string_view text) {
  auto colon = text.find(':');
  auto first = parse_cell_reference(text.substr(0, colon));
  if (!first) return std::nullopt;
  auto last = first;
  if (colon != std::string_view::npos) {
    last = parse_cell_reference(text.substr(colon + 1));
    if (!last) return std::nullopt;
  }
  if (last->row < first->row || last->column < first->column) return std::nullopt;
  return Area{
      text, {first->row, first->column, last->row, last->column}, colon == std::string_view::npos};
}

// The same area ending on row `last_row`, the "$" marks kept as written.
std::string with_last_row(const Area& area, int last_row) {
  std::string_view end = area.text.substr(area.single_cell ? 0 : area.text.find(':') + 1);
  std::size_t digits = end.size();
  while (digits > 0 && end[digits - 1] >= '0' && end[digits - 1] <= '9') --digits;
  std::string out(area.single_cell ? area.text : area.text.substr(0, area.text.find(':')));
  out += ':';
  out += end.substr(0, digits);
  out += std::to_string(last_row);
  return out;
}

// "Sheet1!$B$2:$B$10" or "'My Sheet'!B2": the sheet as named, the text up to
// and including the "!", and the area. Anything else (another workbook, a
// union, a defined name, whole columns) gives nullopt.
struct SheetArea {
  std::string sheet;
  std::string_view prefix;
  Area area;
};

std::optional<SheetArea> parse_sheet_area(std::string_view text) {
  std::string sheet;
  std::size_t bang = 0;
  if (!text.empty() && text[0] == '\'') {
    std::size_t i = 1;
    for (;; ++i) {
      if (i >= text.size()) return std::nullopt;
      if (text[i] != '\'') {
        sheet += text[i];
      } else if (i + 1 < text.size() && text[i + 1] == '\'') {
        sheet += '\'';
        ++i;
      } else {
        break;
      }
    }
    bang = i + 1;
    if (bang >= text.size() || text[bang] != '!') return std::nullopt;
  } else {
    bang = text.find('!');
    if (bang == std::string_view::npos) return std::nullopt;
    sheet = std::string(text.substr(0, bang));
  }
  // "[1]Sheet1" names a sheet of another workbook.
  if (sheet.empty() || sheet[0] == '[') return std::nullopt;
  auto area = parse_area(text.substr(bang + 1));
  if (!area) return std::nullopt;
  return SheetArea{std::move(sheet), text.substr(0, bang + 1), *area};
}

bool has_grown(const GrownRange& g) {
  return g.new_last_row > g.data_before.last_row && g.data_before.first_row >= 1 &&
         g.data_before.last_row >= g.data_before.first_row;
}

// --- Charts -------------------------------------------------------------

enum class SeriesPart { kName, kData };

// The grown range whose data rows `ref` covers exactly, within its columns.
// A values or categories reference reads one column, as a series in columns
// does; a series laid out along a row must not be stretched into a block.
// Multi-level categories read several columns side by side. A series name
// stays one cell: extending it would make the name the join of every row.
const GrownRange* covered_range(const SheetArea& ref, std::string_view ref_kind, SeriesPart part,
                                const std::vector<GrownRange>& grown) {
  const CellRect& r = ref.area.rect;
  if (part == SeriesPart::kName && r.rows() == 1 && r.columns() == 1) return nullptr;
  if (ref_kind != "multiLvlStrRef" && r.columns() != 1) return nullptr;
  for (const GrownRange& g : grown) {
    if (!has_grown(g) || !same_name(g.sheet_name, ref.sheet)) continue;
    const CellRect& d = g.data_before;
    if (r.first_row == d.first_row && r.last_row == d.last_row &&
        r.first_column >= d.first_column && r.last_column <= d.last_column) {
      return &g;
    }
  }
  return nullptr;
}

bool follow_reference(pugi::xml_node ref, SeriesPart part, const std::vector<GrownRange>& grown) {
  std::string_view kind = local_name(ref.name());
  pugi::xml_node f = child(ref, "f");
  if (!f) return false;
  auto parsed = parse_sheet_area(trim(f.text().get()));
  if (!parsed) return false;
  const GrownRange* g = covered_range(*parsed, kind, part, grown);
  if (g == nullptr) return false;
  f.text().set(
      (std::string(parsed->prefix) + with_last_row(parsed->area, g->new_last_row)).c_str());
  // The cached points describe the old rows; both programs read a reference
  // without a cache from the sheet, and the cache is optional.
  for (pugi::xml_node c = ref.first_child(); c;) {
    pugi::xml_node next = c.next_sibling();
    if (c.type() == pugi::node_element) {
      std::string_view name = local_name(c.name());
      if (name == "numCache" || name == "strCache" || name == "multiLvlStrCache")
        ref.remove_child(c);
    }
    c = next;
  }
  return true;
}

bool follow_series(pugi::xml_node ser, const std::vector<GrownRange>& grown) {
  bool changed = false;
  for (pugi::xml_node holder = ser.first_child(); holder; holder = holder.next_sibling()) {
    if (holder.type() != pugi::node_element) continue;
    std::string_view name = local_name(holder.name());
    SeriesPart part;
    if (name == "tx") {
      part = SeriesPart::kName;
    } else if (name == "cat" || name == "val" || name == "xVal" || name == "yVal" ||
               name == "bubbleSize") {
      part = SeriesPart::kData;
    } else {
      continue;
    }
    for (pugi::xml_node ref = holder.first_child(); ref; ref = ref.next_sibling()) {
      if (ref.type() != pugi::node_element) continue;
      std::string_view kind = local_name(ref.name());
      if (kind == "numRef" || kind == "strRef" || kind == "multiLvlStrRef") {
        changed |= follow_reference(ref, part, grown);
      }
    }
  }
  return changed;
}

// Series sit under the plot area's chart-type elements. Extension lists are
// not entered: the series they hold (filtered ones) keep their own forms.
bool follow_in_chart(pugi::xml_node node, const std::vector<GrownRange>& grown) {
  bool changed = false;
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    std::string_view name = local_name(c.name());
    if (name == "extLst") continue;
    if (name == "ser") {
      changed |= follow_series(c, grown);
    } else {
      changed |= follow_in_chart(c, grown);
    }
  }
  return changed;
}

bool follow_chart(pugi::xml_document& doc, const std::vector<GrownRange>& grown) {
  pugi::xml_node root = doc.document_element();
  if (local_name(root.name()) != "chartSpace") return false;
  // A pivot chart follows its pivot table, which refreshes itself.
  if (child(root, "pivotSource")) return false;
  return follow_in_chart(root, grown);
}

// --- Pivot caches ---------------------------------------------------------

// A source reference that reads a grown range: it ends on the range's last
// data row, starts on its header row (or its first data row when the range
// has none above), and its columns hold the range's or lie within them.
const GrownRange* source_range(std::string_view sheet, const CellRect& r,
                               const std::vector<GrownRange>& grown) {
  for (const GrownRange& g : grown) {
    if (!has_grown(g) || !same_name(g.sheet_name, sheet)) continue;
    const CellRect& d = g.data_before;
    bool rows =
        r.last_row == d.last_row && (r.first_row == d.first_row - 1 || r.first_row == d.first_row);
    bool holds = r.first_column <= d.first_column && r.last_column >= d.last_column;
    bool within = r.first_column >= d.first_column && r.last_column <= d.last_column;
    if (rows && (holds || within)) return &g;
  }
  return nullptr;
}

bool follow_pivot_cache(pugi::xml_document& doc, const std::vector<GrownRange>& grown) {
  pugi::xml_node root = doc.document_element();
  if (local_name(root.name()) != "pivotCacheDefinition") return false;
  pugi::xml_node source = child(root, "cacheSource");
  if (std::string_view(attribute(source, "type").value()) != "worksheet") return false;
  pugi::xml_node ws = child(source, "worksheetSource");
  // A relationship id points at another workbook.
  if (!ws || !std::string_view(attribute(ws, "id").value()).empty()) return false;

  bool follows = false;
  bool changed = false;
  std::string_view name = attribute(ws, "name").value();
  if (!name.empty()) {
    // A named source grows with its table or name; only the cache is stale.
    follows = std::any_of(grown.begin(), grown.end(), [&](const GrownRange& g) {
      return has_grown(g) && same_name(g.name, name);
    });
  } else {
    pugi::xml_attribute ref = attribute(ws, "ref");
    auto area = parse_area(trim(ref.value()));
    if (!area) return false;
    const GrownRange* g = source_range(attribute(ws, "sheet").value(), area->rect, grown);
    if (g == nullptr) return false;
    ref.set_value(with_last_row(*area, g->new_last_row).c_str());
    follows = changed = true;
  }
  if (!follows) return false;
  pugi::xml_attribute refresh = attribute(root, "refreshOnLoad");
  if (!refresh) refresh = root.append_attribute("refreshOnLoad");
  if (std::string_view(refresh.value()) != "1" && std::string_view(refresh.value()) != "true") {
    refresh.set_value("1");
    changed = true;
  }
  return changed;
}

// --- Writing a changed part -------------------------------------------------

struct StringWriter : pugi::xml_writer {
  std::string out;
  void write(const void* data, std::size_t size) override {
    out.append(static_cast<const char*>(data), size);
  }
};

// Where the root element starts, past the declaration, comments and
// processing instructions; npos when the bytes are not plain UTF-8 text.
std::size_t root_start(std::string_view bytes) {
  std::size_t pos = 0;
  while (true) {
    pos = bytes.find('<', pos);
    if (pos == std::string_view::npos || pos + 1 >= bytes.size()) return std::string_view::npos;
    std::string_view rest = bytes.substr(pos);
    std::size_t end;
    if (rest.starts_with("<?")) {
      end = bytes.find("?>", pos);
    } else if (rest.starts_with("<!--")) {
      end = bytes.find("-->", pos);
    } else if (rest[1] == '!') {
      end = bytes.find('>', pos);
    } else {
      break;
    }
    if (end == std::string_view::npos) return std::string_view::npos;
    pos = end + 1;
  }
  // The tree is written back as UTF-8 after the original prolog, which only
  // fits a part that was UTF-8 to begin with (as Office writes them all).
  std::string_view prolog = bytes.substr(0, pos + 2);
  if (prolog.find('\0') != std::string_view::npos || prolog.starts_with("\xFF\xFE") ||
      prolog.starts_with("\xFE\xFF")) {
    return std::string_view::npos;
  }
  if (auto at = prolog.find("encoding="); at != std::string_view::npos) {
    std::string encoding = lower_ascii(prolog.substr(at + 10, 6));  // past the quote
    if (!encoding.starts_with("utf-8") && !encoding.starts_with("utf8")) {
      return std::string_view::npos;
    }
  }
  return pos;
}

// The edited tree written back with the original prolog (declaration and
// all) and trailing blanks, so that only the edited elements differ.
std::optional<std::string> serialize(std::string_view original, const pugi::xml_document& doc) {
  std::size_t start = root_start(original);
  if (start == std::string_view::npos) return std::nullopt;
  StringWriter writer;
  writer.out.reserve(original.size());
  writer.out.append(original.substr(0, start));
  doc.document_element().print(writer, "", pugi::format_raw, pugi::encoding_utf8);
  std::size_t tail = original.find_last_of('>');
  if (tail != std::string_view::npos && trim(original.substr(tail + 1)).empty()) {
    writer.out.append(original.substr(tail + 1));
  }
  return std::move(writer.out);
}

template <typename Follow>
void follow_part(const Package& package, const std::string& part_name,
                 const std::vector<GrownRange>& grown, Follow follow,
                 std::map<std::string, std::string>& changed) {
  // The checked parse finds malformed or hostile XML; a part that needs
  // no change ends there.
  pugi::xml_document probe;
  parse_part(package, part_name, probe);
  if (!follow(probe, grown)) return;
  // Edited again on a tree that keeps blanks, comments and attribute text
  // as written, so that the rest of the part reads as before.
  const std::string& bytes = package.part(part_name);
  pugi::xml_document doc;
  constexpr unsigned kKeepAll = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol |
                                pugi::parse_ws_pcdata | pugi::parse_comments | pugi::parse_pi;
  if (!doc.load_buffer(bytes.data(), bytes.size(), kKeepAll)) return;
  if (!follow(doc, grown)) return;
  if (auto out = serialize(bytes, doc)) changed.emplace(part_name, std::move(*out));
}

// --- Cached points ----------------------------------------------------------

// Numbers as a spreadsheet's General format writes them into a cache.
std::string point_text(double number) {
  if (std::trunc(number) == number && std::fabs(number) < 1e15) {
    return std::to_string(static_cast<long long>(number));
  }
  return foundations::format_float(number);
}

struct Point {
  int index;
  std::string text;
  bool operator==(const Point&) const = default;
};

// A number in a category or series name, as its cell shows it: through the
// cell's own format where that is known and can be applied, as the
// spreadsheet writes such a cache; else as General shows it. General itself
// keeps the cache's own text of the number (up to 15 digits, as the
// spreadsheet writes it).
std::string shown_number_text(double number, std::string_view sheet, int row, int column,
                              const NumberFormatLookup& format,
                              const NumberTextFormatter& number_text) {
  if (format && number_text) {
    const std::string code = format(sheet, row, column);
    if (!code.empty() && lower_ascii(trim(code)) != "general") {
      if (std::optional<std::string> text = number_text(number, code)) return std::move(*text);
    }
  }
  return point_text(number);
}

// The points a cache holds: (idx, value text), in order.
std::vector<Point> cached_points(pugi::xml_node cache, int* count) {
  std::vector<Point> out;
  *count = -1;
  for (pugi::xml_node c = cache.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    std::string_view name = local_name(c.name());
    if (name == "ptCount") {
      *count = attribute(c, "val").as_int(-1);
    } else if (name == "pt") {
      out.push_back(Point{attribute(c, "idx").as_int(-1),
                          std::string(trim(child(c, "v").text().get()))});
    }
  }
  return out;
}

bool same_points(const std::vector<Point>& a, const std::vector<Point>& b, bool numeric) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].index != b[i].index) return false;
    if (a[i].text == b[i].text) continue;
    if (!numeric) return false;
    char* end = nullptr;
    const double x = std::strtod(a[i].text.c_str(), &end);
    if (end == a[i].text.c_str() || *end != '\0') return false;
    const double y = std::strtod(b[i].text.c_str(), &end);
    if (end == b[i].text.c_str() || *end != '\0' || x != y) return false;
  }
  return true;
}

// Rebuilds the cache of one numRef or strRef; whether anything changed.
bool refresh_reference(pugi::xml_node ref, const ShownValueLookup& shown,
                       const NumberFormatLookup& format, const NumberTextFormatter& number_text) {
  const std::string_view kind = local_name(ref.name());
  const bool numeric = kind == "numRef";
  pugi::xml_node f = child(ref, "f");
  if (!f) return false;
  auto parsed = parse_sheet_area(trim(f.text().get()));
  if (!parsed) return false;
  const CellRect& r = parsed->area.rect;
  // A reference beyond reason (a whole column) keeps what it has.
  if (static_cast<long long>(r.rows()) * r.columns() > 1'000'000) return false;
  std::vector<Point> points;
  // The numbers of a text cache, shown through their cells' formats once
  // the cache is known to be rebuilt: (point, row, column, number).
  struct Formatted {
    std::size_t point;
    int row, column;
    double number;
  };
  std::vector<Formatted> formatted;
  int index = 0;
  bool fresh = false;
  for (int row = r.first_row; row <= r.last_row; ++row) {
    for (int column = r.first_column; column <= r.last_column; ++column, ++index) {
      Shown cell = shown(parsed->sheet, row, column);
      fresh = fresh || cell.fresh;
      const ShownValue& v = cell.value;
      if (const double* d = std::get_if<double>(&v)) {
        // A boolean shows no format's text.
        if (!numeric && !cell.boolean) formatted.push_back({points.size(), row, column, *d});
        points.push_back(Point{index, point_text(*d)});
      } else if (const std::string* text = std::get_if<std::string>(&v)) {
        // A value axis has no point for a text; a category shows it.
        if (!numeric) points.push_back(Point{index, *text});
      }
    }
  }
  const std::string cache_name = numeric ? "numCache" : "strCache";
  pugi::xml_node cache = child(ref, cache_name);
  if (!fresh) return false;
  for (const Formatted& n : formatted) {
    points[n.point].text =
        shown_number_text(n.number, parsed->sheet, n.row, n.column, format, number_text);
  }
  if (cache) {
    int count = -1;
    std::vector<Point> stored = cached_points(cache, &count);
    if (count == index && same_points(stored, points, numeric)) return false;
  }
  const std::string prefix = prefix_of(ref.name());
  std::string format_code;
  if (cache) {
    if (pugi::xml_node code = child(cache, "formatCode")) format_code = code.text().get();
    ref.remove_child(cache);
  }
  if (numeric && format) {
    std::string cells_format = format(parsed->sheet, r.first_row, r.first_column);
    if (!cells_format.empty()) format_code = std::move(cells_format);
  }
  if (numeric && format_code.empty()) format_code = "General";
  cache = ref.insert_child_after((prefix + cache_name).c_str(), f);
  if (numeric) {
    cache.append_child((prefix + "formatCode").c_str()).text().set(format_code.c_str());
  }
  cache.append_child((prefix + "ptCount").c_str()).append_attribute("val") = index;
  for (const Point& p : points) {
    pugi::xml_node pt = cache.append_child((prefix + "pt").c_str());
    pt.append_attribute("idx") = p.index;
    pt.append_child((prefix + "v").c_str()).text().set(p.text.c_str());
  }
  return true;
}

bool refresh_in_chart(pugi::xml_node node, const ShownValueLookup& shown,
                      const NumberFormatLookup& format, const NumberTextFormatter& number_text) {
  bool changed = false;
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    std::string_view name = local_name(c.name());
    if (name == "extLst") continue;
    if (name == "numRef" || name == "strRef") {
      changed |= refresh_reference(c, shown, format, number_text);
    } else if (name != "multiLvlStrRef") {
      changed |= refresh_in_chart(c, shown, format, number_text);
    }
  }
  return changed;
}

}  // namespace

std::map<std::string, std::string> refresh_chart_caches(
    const Package& package, const std::map<std::string, std::string>& current,
    const ShownValueLookup& shown, const NumberFormatLookup& format,
    const NumberTextFormatter& number_text) {
  std::map<std::string, std::string> changed;
  for (const PackageEntry& entry : package.entries()) {
    if (entry.is_directory) continue;
    std::string part_name = "/" + entry.name;
    if (package.content_type(part_name) != CHART_CONTENT_TYPE) continue;
    auto now = current.find(part_name);
    std::string_view bytes;
    if (now != current.end()) {
      bytes = now->second;
    } else {
      // The checked parse finds malformed or hostile XML first.
      pugi::xml_document probe;
      parse_part(package, part_name, probe);
      bytes = package.part(part_name);
    }
    pugi::xml_document doc;
    constexpr unsigned kKeepAll = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol |
                                  pugi::parse_ws_pcdata | pugi::parse_comments | pugi::parse_pi;
    if (!doc.load_buffer(bytes.data(), bytes.size(), kKeepAll)) continue;
    pugi::xml_node root = doc.document_element();
    if (local_name(root.name()) != "chartSpace" || child(root, "pivotSource")) continue;
    if (!refresh_in_chart(root, shown, format, number_text)) continue;
    if (auto out = serialize(bytes, doc)) changed.emplace(part_name, std::move(*out));
  }
  return changed;
}

std::map<std::string, std::string> follow_grown_ranges(const Package& package,
                                                       const std::vector<GrownRange>& grown) {
  std::map<std::string, std::string> changed;
  if (std::none_of(grown.begin(), grown.end(), has_grown)) return changed;
  for (const PackageEntry& entry : package.entries()) {
    if (entry.is_directory) continue;
    std::string part_name = "/" + entry.name;
    std::string type = package.content_type(part_name);
    if (type == CHART_CONTENT_TYPE) {
      follow_part(package, part_name, grown, follow_chart, changed);
    } else if (type == PIVOT_CACHE_CONTENT_TYPE) {
      follow_part(package, part_name, grown, follow_pivot_cache, changed);
    }
  }
  return changed;
}

}  // namespace kalvora::xlsx
