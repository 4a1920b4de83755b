#include "xlsx/workbook_editor.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <map>
#include <set>
#include <span>
#include <system_error>
#include <utility>

#include "xlsx/cell_ref.h"
#include "xlsx/cell_styles.h"
#include "xlsx/chart_follow.h"
#include "xlsx/formula_shift.h"
#include "xlsx/package.h"
#include "xlsx/package_writer.h"
#include "xlsx/shared_string_table.h"
#include "xlsx/sheet_editor.h"
#include "xlsx/sheet_tail.h"
#include "xlsx/table_columns.h"
#include "xlsx/workbook_parts.h"
#include "xlsx/xml.h"

namespace kalvora::xlsx {
namespace {

// As for the reader: a zip holds its parts at best stored as they are, so an
// archive larger than the unpacked bound can only be refused.

constexpr std::string_view kSharedStringsType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml";
constexpr std::string_view kTransitionalRelationships =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
constexpr std::string_view kStrictRelationships =
    "http://purl.oclc.org/ooxml/officeDocument/relationships/";

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "AB12" (whatever the grid's bounds: a quote too many costs nothing).
bool looks_like_a1(std::string_view s) {
  std::size_t letters = 0;
  while (letters < s.size() && is_ascii_letter(s[letters])) ++letters;
  if (letters == 0 || letters > 3 || letters == s.size()) return false;
  return std::all_of(s.begin() + static_cast<std::ptrdiff_t>(letters), s.end(), is_digit);
}

// "R", "C", "R1", "C3", "RC", "R1C1": what a formula in R1C1 notation reads
// as a row, a column or a cell.
bool looks_like_r1c1(std::string_view s) {
  std::size_t i = 0;
  auto digits = [&] {
    while (i < s.size() && is_digit(s[i])) ++i;
  };
  bool any = false;
  if (i < s.size() && (s[i] == 'R' || s[i] == 'r')) {
    ++i;
    digits();
    any = true;
  }
  if (i < s.size() && (s[i] == 'C' || s[i] == 'c')) {
    ++i;
    digits();
    any = true;
  }
  return any && i == s.size();
}

bool needs_quotes(std::string_view name) {
  if (name.empty() || is_digit(name.front())) return true;
  for (char c : name) {
    // Letters beyond ASCII are quoted too: quotes are always accepted, and
    // which of them a formula takes bare differs between programs.
    if (!is_ascii_letter(c) && !is_digit(c) && c != '_' && c != '.') return true;
  }
  std::string lower = lower_ascii(name);
  return looks_like_a1(name) || looks_like_r1c1(name) || lower == "true" || lower == "false";
}

struct SheetReference {
  std::string sheet;
  CellRect rect;
};

// "'Monthly Report'!$B$10:$H$10" -> that sheet and rectangle; nullopt for
// anything else (a formula, several areas, a whole column).
std::optional<SheetReference> split_sheet_reference(std::string_view text) {
  SheetReference out;
  std::size_t at = 0;
  if (text.starts_with('\'')) {
    for (at = 1; at < text.size(); ++at) {
      if (text[at] != '\'') {
        out.sheet.push_back(text[at]);
      } else if (at + 1 < text.size() && text[at + 1] == '\'') {
        out.sheet.push_back('\'');
        ++at;
      } else {
        break;
      }
    }
    if (at >= text.size() || at + 1 >= text.size() || text[at + 1] != '!') return std::nullopt;
    at += 2;
  } else {
    auto bang = text.find('!');
    if (bang == std::string_view::npos) return std::nullopt;
    out.sheet = std::string(text.substr(0, bang));
    at = bang + 1;
  }
  auto rect = parse_rect(text.substr(at));
  if (!rect) return std::nullopt;
  out.rect = *rect;
  return out;
}

std::optional<int> parse_count(std::string_view text) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0 || value > XLSX_MAX_ROW) {
    return std::nullopt;
  }
  return value;
}

bool on_grid(const CellRect& r) {
  return r.first_row >= 1 && r.first_column >= 1 && r.first_row <= r.last_row &&
         r.first_column <= r.last_column && r.last_row <= XLSX_MAX_ROW &&
         r.last_column <= XLSX_MAX_COLUMN;
}

bool intersects(const CellRect& a, const CellRect& b) {
  return a.first_row <= b.last_row && b.first_row <= a.last_row &&
         a.first_column <= b.last_column && b.first_column <= a.last_column;
}

// The child `local`, created before the first sibling that the schema puts
// after it when it is missing.
pugi::xml_node ensure_child(pugi::xml_node parent, std::string_view local,
                            std::span<const std::string_view> following) {
  if (pugi::xml_node c = child(parent, local)) return c;
  std::string name = prefix_of(parent.name()) + std::string(local);
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    if (std::find(following.begin(), following.end(), local_name(c.name())) != following.end()) {
      return parent.insert_child_before(name.c_str(), c);
    }
  }
  return parent.append_child(name.c_str());
}

void set_attribute(pugi::xml_node node, std::string_view local, const std::string& value) {
  pugi::xml_attribute a = attribute(node, local);
  if (!a) a = node.append_attribute(std::string(local).c_str());
  a.set_value(value.c_str());
}

std::string serialize(const pugi::xml_document& doc) {
  struct Writer final : pugi::xml_writer {
    std::string out;
    void write(const void* data, std::size_t size) override {
      out.append(static_cast<const char*>(data), size);
    }
  } writer;
  writer.out = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";
  doc.save(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  return std::move(writer.out);
}

// Whether a part's XML, before its cell data, marks its tab selected; read
// from the text so that an untouched sheet is not parsed for it.
bool text_marks_tab_selected(std::string_view xml) {
  auto end = xml.find("sheetData");
  std::string_view head = xml.substr(0, end);
  for (auto at = head.find("tabSelected"); at != std::string_view::npos;
       at = head.find("tabSelected", at + 1)) {
    auto quote = head.find_first_of("\"'", at);
    if (quote != std::string_view::npos && quote + 1 < head.size() &&
        (head[quote + 1] == '1' || head[quote + 1] == 't')) {
      return true;
    }
  }
  return false;
}

// Printable ASCII but for the characters a part name may not hold: names
// from the package's own relationships are written back as zip entry names.
bool valid_part_name(std::string_view name) {
  if (name.size() < 2 || name.front() != '/' || name.back() == '/') return false;
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F || c == '\\' || c == '?' || c == '#' || c == '"' || c == '<' ||
        c == '>' || c == '|' || c == '*' || c == ':') {
      return false;
    }
  }
  return true;
}

std::string folder_of(std::string_view part_name) {
  auto slash = part_name.rfind('/');
  return std::string(part_name.substr(0, slash == std::string_view::npos ? 0 : slash));
}

std::string rels_part_of(std::string_view part_name) {
  auto slash = part_name.rfind('/');
  return std::string(part_name.substr(0, slash)) + "/_rels/" +
         std::string(part_name.substr(slash + 1)) + ".rels";
}

// Elements the workbook schema puts after bookViews and after calcPr.
constexpr std::string_view kAfterBookViews[] = {
    "sheets",        "functionGroups",      "externalReferences", "definedNames", "calcPr",
    "oleSize",       "customWorkbookViews", "pivotCaches",        "smartTagPr",   "smartTagTypes",
    "webPublishing", "fileRecoveryPr",      "webPublishObjects",  "extLst"};
constexpr std::string_view kAfterCalcPr[] = {
    "oleSize",       "customWorkbookViews", "pivotCaches",       "smartTagPr", "smartTagTypes",
    "webPublishing", "fileRecoveryPr",      "webPublishObjects", "extLst"};

struct TableState {
  int sheet = 0;
  std::string part_name;
  std::unique_ptr<pugi::xml_document> doc;
  std::string name;  // displayName
  std::string internal_name;
  CellRect ref;
  CellRect original_ref;
  int header_rows = 1;
  int totals_rows = 0;
  bool modified = false;

  CellRect data_rows(const CellRect& r) const {
    return {r.first_row + header_rows, r.first_column, r.last_row - totals_rows, r.last_column};
  }
};

}  // namespace

std::string quote_sheet_name(std::string_view name) {
  if (!needs_quotes(name)) return std::string(name);
  std::string out = "'";
  for (char c : name) {
    out.push_back(c);
    if (c == '\'') out.push_back('\'');
  }
  out.push_back('\'');
  return out;
}

std::optional<CellRect> parse_rect(std::string_view a1) {
  auto colon = a1.find(':');
  auto first = parse_cell_reference(a1.substr(0, colon));
  if (!first) return std::nullopt;
  CellPosition last = *first;
  if (colon != std::string_view::npos) {
    auto second = parse_cell_reference(a1.substr(colon + 1));
    if (!second) return std::nullopt;
    last = *second;
  }
  return CellRect{std::min(first->row, last.row), std::min(first->column, last.column),
                  std::max(first->row, last.row), std::max(first->column, last.column)};
}

std::optional<std::vector<CellRect>> parse_areas(std::string_view text) {
  std::vector<CellRect> out;
  for (std::size_t start = 0;;) {
    std::size_t comma = std::min(text.find(',', start), text.size());
    // Between commas, blanks separate areas as a stored selection does.
    std::size_t before = out.size();
    std::string_view piece = text.substr(start, comma - start);
    for (std::size_t at = 0; at <= piece.size();) {
      std::size_t blank = std::min(piece.find(' ', at), piece.size());
      if (blank > at) {
        std::optional<CellRect> rect = parse_rect(piece.substr(at, blank - at));
        if (!rect) return std::nullopt;
        out.push_back(*rect);
      }
      at = blank + 1;
    }
    if (out.size() == before) return std::nullopt;  // ",A1", "A1,", "A1,,B2"
    if (comma == text.size()) break;
    start = comma + 1;
  }
  return out;
}

std::string rect_address(const CellRect& rect, bool absolute) {
  auto cell = [absolute](int row, int column) {
    std::string d = absolute ? "$" : "";
    return d + column_name(column) + d + std::to_string(row);
  };
  std::string out = cell(rect.first_row, rect.first_column);
  if (rect.last_row != rect.first_row || rect.last_column != rect.first_column) {
    out += ':' + cell(rect.last_row, rect.last_column);
  }
  return out;
}

struct WorkbookEditor::Impl {
  explicit Impl(Package p) : package(std::move(p)) {}

  Package package;
  WorkbookPart wb;
  pugi::xml_document workbook;
  std::string styles_part;
  std::vector<std::size_t> positions;  // worksheet -> position among all sheets
  std::unique_ptr<SharedStringTable> strings;
  std::unique_ptr<CellStyles> styles;
  std::vector<std::unique_ptr<SheetEditor>> sheets;
  std::vector<bool> tab_selected;  // per worksheet, as last written
  std::vector<TableState> tables;
  std::vector<GrownRange> grown;
  std::map<std::string, std::string> original_names;     // lower-cased name -> text in the template
  std::map<std::string, std::string> chart_sheet_parts;  // rewritten chart sheets
  // Per sheet without cells (index into wb.sheets): its tab selected, as
  // stored and as it stands now.
  std::map<std::size_t, std::pair<bool, bool>> other_tab_selected;
  bool workbook_modified = false;

  void load();
  void load_tables(int sheet);

  void check_sheet(int sheet) const {
    if (sheet < 0 || sheet >= static_cast<int>(sheets.size())) {
      throw EditError("the workbook has no worksheet number " + std::to_string(sheet + 1));
    }
  }
  static void check_cell(int row, int column) {
    if (row < 1 || column < 1 || row > XLSX_MAX_ROW || column > XLSX_MAX_COLUMN) {
      throw EditError("row " + std::to_string(row) + ", column " + std::to_string(column) +
                      " is off the sheet");
    }
  }
  static void check_rect(const CellRect& r) {
    if (!on_grid(r)) {
      throw EditError("range (" + std::to_string(r.first_row) + "," +
                      std::to_string(r.first_column) + ")-(" + std::to_string(r.last_row) + "," +
                      std::to_string(r.last_column) + ") is not a range of the sheet");
    }
  }

  pugi::xml_node root() const { return workbook.document_element(); }
  pugi::xml_node workbook_view() const { return child(child(root(), "bookViews"), "workbookView"); }
  pugi::xml_node ensure_workbook_view() {
    pugi::xml_node views = ensure_child(root(), "bookViews", kAfterBookViews);
    if (pugi::xml_node v = child(views, "workbookView")) return v;
    return views.append_child((prefix_of(root().name()) + "workbookView").c_str());
  }
  int view_index(std::string_view attr) const {
    auto value = parse_count(attribute(workbook_view(), attr).value());
    return value.value_or(0);
  }
  // A position among all sheets -> the worksheet shown there, or the nearest
  // one when a chart sheet stands there.
  int worksheet_at(int position) const {
    int before = -1;
    for (std::size_t i = 0; i < positions.size(); ++i) {
      if (static_cast<int>(positions[i]) >= position) return static_cast<int>(i);
      before = static_cast<int>(i);
    }
    return std::max(before, 0);
  }

  pugi::xml_node workbook_name(std::string_view name) const {
    std::string wanted = lower_ascii(name);
    pugi::xml_node found;
    for_each_child(child(root(), "definedNames"), "definedName", [&](pugi::xml_node n) {
      if (!found && !attribute(n, "localSheetId") &&
          lower_ascii(attribute(n, "name").value()) == wanted) {
        found = n;
      }
    });
    return found;
  }

  void record_growth(std::string sheet_name, std::string name, const CellRect& before,
                     const CellRect& now);
  void adjust_sort_state(pugi::xml_node sort, const TableState& t, const CellRect& ref);
  void select_other_tabs(std::optional<std::size_t> selected);
  void check_tab(int tab) const {
    if (tab < 0 || tab >= static_cast<int>(wb.sheets.size())) {
      throw EditError("the workbook has no sheet at tab " + std::to_string(tab + 1));
    }
  }
  // activeTab and firstSheet as stored, within the tab strip.
  int tab_index(std::string_view attr) const {
    int value = view_index(attr);
    return std::clamp(value, 0, std::max(static_cast<int>(wb.sheets.size()) - 1, 0));
  }
  void follow_header_cells(int sheet, const CellRect& changed);
};

void WorkbookEditor::Impl::load() {
  wb = read_workbook_part(package);
  parse_part(package, wb.part_name, workbook);
  for (const Relationship& rel : package.relationships(wb.part_name)) {
    if (relationship_kind(rel.type) == "styles" && !rel.external) {
      styles_part = rel.target;
      break;
    }
  }
  if (!styles_part.empty() && package.find(styles_part) == nullptr) styles_part.clear();
  std::string strings_part = wb.shared_strings_part;
  if (!strings_part.empty() && package.find(strings_part) == nullptr) {
    // A declared but missing table is created at save under its declared
    // name, which must then be one a zip entry can carry.
    if (!valid_part_name(strings_part)) {
      package.fail("the shared-strings part name is not a valid part name");
    }
    strings_part.clear();
  }
  strings = std::make_unique<SharedStringTable>(package, strings_part);
  styles = std::make_unique<CellStyles>(package, styles_part);
  // Every worksheet is parsed now, so that a damaged one fails the opening
  // rather than a later edit or the save.
  std::set<std::string> sheet_parts;
  for (std::size_t i = 0; i < wb.sheets.size(); ++i) {
    const SheetEntry& entry = wb.sheets[i];
    if (!entry.is_worksheet) continue;
    // Two sheets over one part would save one sheet's edits over the other's.
    if (!sheet_parts.insert(lower_ascii(entry.part_name)).second) {
      package.fail("two sheets share the part " + entry.part_name);
    }
    positions.push_back(i);
    sheets.push_back(
        std::make_unique<SheetEditor>(package, entry.part_name, entry.name, *strings, *styles,
                                      wb.date_system));
    tab_selected.push_back(text_marks_tab_selected(package.part(entry.part_name)));
    load_tables(static_cast<int>(sheets.size()) - 1);
  }
}

void WorkbookEditor::Impl::load_tables(int sheet) {
  const std::string& sheet_part = wb.sheets[positions[static_cast<std::size_t>(sheet)]].part_name;
  for (const Relationship& rel : package.relationships(sheet_part)) {
    if (relationship_kind(rel.type) != "table" || rel.external) continue;
    TableState t;
    t.sheet = sheet;
    t.part_name = rel.target;
    t.doc = std::make_unique<pugi::xml_document>();
    parse_part(package, rel.target, *t.doc);
    pugi::xml_node r = t.doc->document_element();
    t.name = attribute(r, "displayName").value();
    t.internal_name = attribute(r, "name").value();
    // A table without a display name is refused as the reader refuses it:
    // saving it would give a file that neither reads back.
    auto ref = parse_rect(attribute(r, "ref").value());
    if (t.name.empty() || !ref) {
      package.fail("table part " + rel.target + " lacks a display name or a valid range");
    }
    t.ref = t.original_ref = *ref;
    for (auto [key, field] : {std::pair{"headerRowCount", &t.header_rows},
                              std::pair{"totalsRowCount", &t.totals_rows}}) {
      pugi::xml_attribute a = attribute(r, key);
      if (!a) continue;
      auto count = parse_count(a.value());
      if (!count) package.fail("table '" + t.name + "' has " + key + " '" + a.value() + "'");
      *field = *count;
    }
    tables.push_back(std::move(t));
  }
}

void WorkbookEditor::Impl::record_growth(std::string sheet_name, std::string name,
                                         const CellRect& before, const CellRect& now) {
  std::erase_if(grown,
                [&](const GrownRange& g) { return g.sheet_name == sheet_name && g.name == name; });
  if (before.last_row < before.first_row) return;
  if (now.first_row != before.first_row || now.first_column != before.first_column ||
      now.last_column != before.last_column || now.last_row <= before.last_row) {
    return;
  }
  grown.push_back(GrownRange{std::move(sheet_name), std::move(name), before, now.last_row});
}

// A sort state stays inside the table's data rows: one that covered them to
// the end follows the new end; one that no longer fits is dropped, since a
// sort over cells outside the table is what spreadsheet programs repair.
void WorkbookEditor::Impl::adjust_sort_state(pugi::xml_node sort, const TableState& t,
                                             const CellRect& ref) {
  if (!sort) return;
  const CellRect old_data = t.data_rows(t.ref);
  const CellRect new_data = t.data_rows(ref);
  const int dr = ref.first_row - t.ref.first_row;
  const int dc = ref.first_column - t.ref.first_column;
  auto moved = [&](const CellRect& r) -> std::optional<CellRect> {
    CellRect out{r.first_row + dr, r.first_column + dc,
                 r.last_row >= old_data.last_row ? new_data.last_row
                                                 : std::min(r.last_row + dr, new_data.last_row),
                 r.last_column + dc};
    if (out.first_row < new_data.first_row || out.first_row > out.last_row ||
        out.first_column < new_data.first_column || out.last_column > new_data.last_column) {
      return std::nullopt;
    }
    return out;
  };
  auto whole = parse_rect(attribute(sort, "ref").value());
  auto target = whole ? moved(*whole) : std::nullopt;
  bool keep = target.has_value();
  std::vector<std::pair<pugi::xml_attribute, CellRect>> conditions;
  for_each_child(sort, "sortCondition", [&](pugi::xml_node c) {
    auto r = parse_rect(attribute(c, "ref").value());
    if (!r || !target) {
      keep = false;
      return;
    }
    CellRect next{target->first_row, r->first_column + dc, target->last_row, r->last_column + dc};
    if (next.first_column < target->first_column || next.last_column > target->last_column)
      keep = false;
    conditions.emplace_back(attribute(c, "ref"), next);
  });
  if (!keep) {
    sort.parent().remove_child(sort);
    return;
  }
  attribute(sort, "ref").set_value(rect_address(*target).c_str());
  for (auto& [attr, r] : conditions) attr.set_value(rect_address(r).c_str());
}

// Sheets without cells carry their tab's selection in their own part, as a
// worksheet does. A part whose flag ends as stored is copied as stored.
void WorkbookEditor::Impl::select_other_tabs(std::optional<std::size_t> selected) {
  for (std::size_t i = 0; i < wb.sheets.size(); ++i) {
    const SheetEntry& entry = wb.sheets[i];
    if (entry.is_worksheet || entry.part_name.empty()) continue;
    const PackageEntry* part = package.find(entry.part_name);
    if (part == nullptr) continue;
    auto [it, fresh] = other_tab_selected.try_emplace(i);
    if (fresh) it->second.first = it->second.second = text_marks_tab_selected(part->data);
    auto& [stored, now] = it->second;
    const bool wanted = selected == i;
    if (now == wanted) continue;
    now = wanted;
    if (wanted == stored) {
      chart_sheet_parts.erase(entry.part_name);
      continue;
    }
    pugi::xml_document doc;
    parse_xml(package, part->data, entry.part_name, doc);
    pugi::xml_node root = doc.document_element();
    if (wanted) {
      pugi::xml_node views = child(root, "sheetViews");
      if (!views) {
        // After the sheet's properties (and a macro sheet's dimension).
        pugi::xml_node after;
        for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling()) {
          std::string_view name = local_name(c.name());
          if (c.type() == pugi::node_element && (name == "sheetPr" || name == "dimension")) {
            after = c;
          }
        }
        std::string name = prefix_of(root.name()) + "sheetViews";
        views =
            after ? root.insert_child_after(name.c_str(), after) : root.prepend_child(name.c_str());
      }
      pugi::xml_node view = child(views, "sheetView");
      if (!view) {
        view = views.append_child((prefix_of(root.name()) + "sheetView").c_str());
        view.append_attribute("workbookViewId") = "0";
      }
      set_attribute(view, "tabSelected", "1");
    } else {
      for_each_child(child(root, "sheetViews"), "sheetView", [](pugi::xml_node v) {
        if (pugi::xml_attribute a = attribute(v, "tabSelected")) v.remove_attribute(a);
      });
    }
    chart_sheet_parts[entry.part_name] = serialize(doc);
  }
}

// Cells written over a table's header row rename its columns, as in a
// spreadsheet program: each header cell ends up holding its column's name as
// text, unique within the table.
void WorkbookEditor::Impl::follow_header_cells(int sheet, const CellRect& changed) {
  SheetEditor& editor = *sheets[static_cast<std::size_t>(sheet)];
  for (TableState& t : tables) {
    if (t.sheet != sheet || t.header_rows <= 0) continue;
    const CellRect header{t.ref.first_row, t.ref.first_column, t.ref.first_row, t.ref.last_column};
    if (!intersects(header, changed)) continue;
    std::vector<pugi::xml_node> nodes;
    for_each_child(child(t.doc->document_element(), "tableColumns"), "tableColumn",
                   [&](pugi::xml_node c) { nodes.push_back(c); });
    const std::size_t count = std::min(nodes.size(), static_cast<std::size_t>(header.columns()));
    std::vector<std::string> current, wanted;
    std::vector<bool> written;
    std::vector<EditedCell> cells;
    for (std::size_t i = 0; i < count; ++i) {
      const int column = header.first_column + static_cast<int>(i);
      current.emplace_back(attribute(nodes[i], "name").value());
      const bool hit = column >= changed.first_column && column <= changed.last_column &&
                       header.first_row >= changed.first_row &&
                       header.first_row <= changed.last_row;
      written.push_back(hit);
      cells.push_back(hit ? editor.cell(header.first_row, column) : EditedCell{});
      wanted.push_back(hit ? header_cell_name(cells.back(), static_cast<int>(i) + 1)
                           : current.back());
    }
    const std::vector<std::string> names = follow_header_names(current, wanted, written);
    for (std::size_t i = 0; i < count; ++i) {
      if (!written[i]) continue;
      if (names[i] != current[i]) {
        set_attribute(nodes[i], "name", names[i]);
        t.modified = true;
      }
      const EditedCell& cell = cells[i];
      // A header holds text only: a number, a flag, a formula or nothing
      // becomes the name it gave.
      if (!cell.formula.empty() || !cell.value.is_string() ||
          cell.value.get_ref<const std::string&>() != names[i]) {
        editor.set_value(header.first_row, header.first_column + static_cast<int>(i),
                         foundations::Json(names[i]));
      }
    }
  }
}

WorkbookEditor WorkbookEditor::open(const std::filesystem::path& path) {
  return open_bytes(read_workbook_file(path), path.string());
}

WorkbookEditor WorkbookEditor::open_bytes(std::string bytes, std::string name) {
  auto impl = std::make_unique<Impl>(Package::read(std::move(bytes), std::move(name)));
  impl->load();
  return WorkbookEditor(std::move(impl));
}

WorkbookEditor::WorkbookEditor(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WorkbookEditor::WorkbookEditor(WorkbookEditor&&) noexcept = default;
WorkbookEditor& WorkbookEditor::operator=(WorkbookEditor&&) noexcept = default;
WorkbookEditor::~WorkbookEditor() = default;

std::vector<std::string> WorkbookEditor::sheet_names() const {
  std::vector<std::string> names;
  for (std::size_t p : impl_->positions) names.push_back(impl_->wb.sheets[p].name);
  return names;
}

std::optional<int> WorkbookEditor::sheet_index(std::string_view name) const {
  for (std::size_t i = 0; i < impl_->positions.size(); ++i) {
    if (impl_->wb.sheets[impl_->positions[i]].name == name) return static_cast<int>(i);
  }
  return std::nullopt;
}

bool WorkbookEditor::is_sheet_without_part(std::string_view name) const {
  const std::string wanted = lower_ascii(name);
  return std::any_of(impl_->wb.sheets.begin(), impl_->wb.sheets.end(), [&](const SheetEntry& e) {
    return e.part_name.empty() && lower_ascii(e.name) == wanted;
  });
}

std::vector<EditedTable> WorkbookEditor::tables(int sheet) const {
  impl_->check_sheet(sheet);
  std::vector<EditedTable> out;
  for (const TableState& t : impl_->tables) {
    if (t.sheet != sheet) continue;
    EditedTable table{t.name, t.ref, t.header_rows, t.totals_rows, {}};
    for_each_child(child(t.doc->document_element(), "tableColumns"), "tableColumn",
                   [&table](pugi::xml_node column) {
                     table.columns.emplace_back(attribute(column, "name").value());
                   });
    out.push_back(std::move(table));
  }
  return out;
}

void WorkbookEditor::resize_table(std::string_view name, const CellRect& ref) {
  auto& tables = impl_->tables;
  auto it = std::find_if(tables.begin(), tables.end(),
                         [&](const TableState& t) { return t.name == name; });
  if (it == tables.end()) {
    it = std::find_if(tables.begin(), tables.end(),
                      [&](const TableState& t) { return t.internal_name == name; });
  }
  if (it == tables.end())
    throw EditError("the workbook has no table named '" + std::string(name) + "'");
  TableState& t = *it;
  Impl::check_rect(ref);
  // Resizing to the range it has changes nothing, so the part stays as stored.
  if (ref == t.ref) return;
  if (ref.columns() != t.ref.columns()) {
    throw EditError("table '" + t.name + "' has " + std::to_string(t.ref.columns()) + " columns; " +
                    rect_address(ref) + " has " + std::to_string(ref.columns()));
  }
  if (ref.rows() < t.header_rows + t.totals_rows + 1) {
    throw EditError(rect_address(ref) + " leaves table '" + t.name + "' no data row");
  }
  for (const TableState& other : tables) {
    if (&other != &t && other.sheet == t.sheet && intersects(other.ref, ref)) {
      throw EditError(rect_address(ref) + " would overlap table '" + other.name + "'");
    }
  }
  if (t.totals_rows > 0 && ref.last_row != t.ref.last_row && ref.first_row == t.ref.first_row) {
    // The totals row stays the table's last row: its labels, functions and
    // styles move with the end, over whatever the grown table now covers.
    const int old_end = t.ref.last_row - t.totals_rows + 1;
    const int new_end = ref.last_row - t.totals_rows + 1;
    const RowMove move{t.ref.first_row + t.header_rows, old_end, new_end};
    impl_->sheets[static_cast<std::size_t>(t.sheet)]->move_rows(
        CellRect{old_end, t.ref.first_column, t.ref.last_row, t.ref.last_column}, new_end,
        [&move](std::string_view formula) { return move_formula_rows(formula, move); });
    // A custom total is stored with its column too, and must say the same.
    for_each_child(child(t.doc->document_element(), "tableColumns"), "tableColumn",
                   [&move](pugi::xml_node column) {
                     pugi::xml_node f = child(column, "totalsRowFormula");
                     if (!f) return;
                     const std::string text = move_formula_rows(f.child_value(), move);
                     f.text().set(text.c_str());
                   });
  }
  pugi::xml_node r = t.doc->document_element();
  attribute(r, "ref").set_value(rect_address(ref).c_str());
  pugi::xml_node filter = child(r, "autoFilter");
  if (filter) {
    // The filter covers the header and the data, never the totals row.
    CellRect range{ref.first_row, ref.first_column, ref.last_row - t.totals_rows, ref.last_column};
    set_attribute(filter, "ref", rect_address(range));
    impl_->adjust_sort_state(child(filter, "sortState"), t, ref);
  }
  impl_->adjust_sort_state(child(r, "sortState"), t, ref);
  t.ref = ref;
  t.modified = true;
  const std::string& sheet_name =
      impl_->wb.sheets[impl_->positions[static_cast<std::size_t>(t.sheet)]].name;
  impl_->record_growth(sheet_name, t.name, t.data_rows(t.original_ref), t.data_rows(ref));
}

std::optional<std::string> WorkbookEditor::defined_name(std::string_view name) const {
  pugi::xml_node n = impl_->workbook_name(name);
  if (!n) return std::nullopt;
  return std::string(n.child_value());
}

void WorkbookEditor::set_defined_name(std::string_view name, int sheet, const CellRect& rect) {
  impl_->check_sheet(sheet);
  Impl::check_rect(rect);
  pugi::xml_node n = impl_->workbook_name(name);
  if (!n) throw EditError("the workbook has no defined name '" + std::string(name) + "'");
  std::string stored_name = attribute(n, "name").value();
  std::string key = lower_ascii(stored_name);
  auto original = impl_->original_names.emplace(key, n.child_value()).first->second;
  const std::string& sheet_name =
      impl_->wb.sheets[impl_->positions[static_cast<std::size_t>(sheet)]].name;
  std::string text = quote_sheet_name(sheet_name) + "!" + rect_address(rect, true);
  while (pugi::xml_node c = n.first_child()) n.remove_child(c);
  n.text().set(text.c_str());
  impl_->workbook_modified = true;
  auto before = split_sheet_reference(original);
  if (before && before->sheet == sheet_name) {
    impl_->record_growth(sheet_name, stored_name, before->rect, rect);
  } else {
    std::erase_if(impl_->grown, [&](const GrownRange& g) { return g.name == stored_name; });
  }
}

void WorkbookEditor::set_value(int sheet, int row, int column, const foundations::Json& value) {
  impl_->check_sheet(sheet);
  Impl::check_cell(row, column);
  impl_->sheets[static_cast<std::size_t>(sheet)]->set_value(row, column, value);
  impl_->follow_header_cells(sheet, CellRect{row, column, row, column});
}

void WorkbookEditor::set_values(int sheet, int row, int column, const foundations::Json* values,
                                int rows, int columns) {
  impl_->check_sheet(sheet);
  if (rows <= 0 || columns <= 0) return;
  Impl::check_rect(CellRect{row, column, row + rows - 1, column + columns - 1});
  impl_->sheets[static_cast<std::size_t>(sheet)]->set_values(row, column, values, rows, columns);
  impl_->follow_header_cells(sheet, CellRect{row, column, row + rows - 1, column + columns - 1});
}

void WorkbookEditor::for_each_stored_cell(
    int sheet, const std::function<void(StoredCell&)>& visit) const {
  impl_->check_sheet(sheet);
  impl_->sheets[static_cast<std::size_t>(sheet)]->for_each_stored_cell(visit);
}

void WorkbookEditor::for_each_stored_formula(
    int sheet, const std::function<void(StoredCell&)>& visit) const {
  impl_->check_sheet(sheet);
  impl_->sheets[static_cast<std::size_t>(sheet)]->for_each_stored_formula(visit);
}

std::optional<CellRect> WorkbookEditor::used_cells(int sheet) const {
  impl_->check_sheet(sheet);
  return impl_->sheets[static_cast<std::size_t>(sheet)]->used_cells();
}

void WorkbookEditor::for_each_stored_value(int sheet, const CellRect& area,
                                           const std::function<bool(StoredCell&)>& visit,
                                           StoredRowHint* hint) const {
  impl_->check_sheet(sheet);
  impl_->sheets[static_cast<std::size_t>(sheet)]->for_each_stored_value(area, visit, hint);
}

std::vector<int> WorkbookEditor::hidden_rows(int sheet) const {
  impl_->check_sheet(sheet);
  return impl_->sheets[static_cast<std::size_t>(sheet)]->hidden_rows();
}

std::vector<CellRect> WorkbookEditor::filter_ranges(int sheet) const {
  impl_->check_sheet(sheet);
  std::vector<CellRect> out;
  if (auto own = impl_->sheets[static_cast<std::size_t>(sheet)]->filter_range()) {
    out.push_back(*own);
  }
  for (const TableState& t : impl_->tables) {
    if (t.sheet != sheet) continue;
    if (auto r = sheet::active_filter_range(child(t.doc->document_element(), "autoFilter"))) {
      out.push_back(*r);
    }
  }
  return out;
}

std::vector<StoredName> WorkbookEditor::defined_names() const {
  std::vector<StoredName> out;
  for_each_child(child(impl_->root(), "definedNames"), "definedName", [&](pugi::xml_node n) {
    StoredName name{attribute(n, "name").value(), std::nullopt, n.child_value(), false};
    if (pugi::xml_attribute local = attribute(n, "localSheetId")) {
      auto tab = parse_count(local.value());
      const auto& positions = impl_->positions;
      auto it = tab ? std::find(positions.begin(), positions.end(), static_cast<std::size_t>(*tab))
                    : positions.end();
      if (it == positions.end()) {
        name.local_to_other_sheet = true;
      } else {
        name.sheet = static_cast<int>(it - positions.begin());
      }
    }
    out.push_back(std::move(name));
  });
  return out;
}

void WorkbookEditor::set_formula_result(int sheet, int row, int column, FormulaValue value) {
  impl_->check_sheet(sheet);
  Impl::check_cell(row, column);
  impl_->sheets[static_cast<std::size_t>(sheet)]->set_formula_result(row, column,
                                                                     std::move(value));
}

void WorkbookEditor::clear_formula_results() {
  for (auto& sheet : impl_->sheets) sheet->clear_formula_results();
}

bool WorkbookEditor::date1904() const { return impl_->wb.date_system == DateSystem::k1904; }

EditedCell WorkbookEditor::cell(int sheet, int row, int column) const {
  impl_->check_sheet(sheet);
  Impl::check_cell(row, column);
  return impl_->sheets[static_cast<std::size_t>(sheet)]->cell(row, column);
}

void WorkbookEditor::copy_range(int sheet, const CellRect& source, const CellRect& destination) {
  impl_->check_sheet(sheet);
  Impl::check_rect(source);
  Impl::check_rect(destination);
  impl_->sheets[static_cast<std::size_t>(sheet)]->copy_range(source, destination);
  impl_->follow_header_cells(sheet, destination);
}

int WorkbookEditor::active_sheet() const {
  return impl_->worksheet_at(impl_->view_index("activeTab"));
}

void WorkbookEditor::set_active_sheet(int sheet) {
  impl_->check_sheet(sheet);
  set_active_tab(static_cast<int>(impl_->positions[static_cast<std::size_t>(sheet)]));
}

int WorkbookEditor::first_visible_tab() const {
  return impl_->worksheet_at(impl_->view_index("firstSheet"));
}

void WorkbookEditor::set_first_visible_tab(int sheet) {
  impl_->check_sheet(sheet);
  set_tab_strip_start(static_cast<int>(impl_->positions[static_cast<std::size_t>(sheet)]));
}

std::vector<SheetTab> WorkbookEditor::tabs() const {
  std::vector<SheetTab> out;
  std::size_t worksheet = 0;
  for (std::size_t i = 0; i < impl_->wb.sheets.size(); ++i) {
    SheetTab tab{impl_->wb.sheets[i].name, std::nullopt};
    if (worksheet < impl_->positions.size() && impl_->positions[worksheet] == i) {
      tab.worksheet = static_cast<int>(worksheet++);
    }
    out.push_back(std::move(tab));
  }
  return out;
}

int WorkbookEditor::active_tab() const { return impl_->tab_index("activeTab"); }

void WorkbookEditor::set_active_tab(int tab) {
  impl_->check_tab(tab);
  pugi::xml_node view = impl_->ensure_workbook_view();
  set_attribute(view, "activeTab", std::to_string(tab));
  impl_->workbook_modified = true;
  for (std::size_t i = 0; i < impl_->sheets.size(); ++i) {
    bool selected = static_cast<int>(impl_->positions[i]) == tab;
    if (impl_->tab_selected[i] == selected) continue;
    impl_->sheets[i]->set_tab_selected(selected);
    impl_->tab_selected[i] = selected;
  }
  impl_->select_other_tabs(static_cast<std::size_t>(tab));
}

int WorkbookEditor::tab_strip_start() const { return impl_->tab_index("firstSheet"); }

void WorkbookEditor::set_tab_strip_start(int tab) {
  impl_->check_tab(tab);
  if (tab == 0 && !attribute(impl_->workbook_view(), "firstSheet")) return;
  set_attribute(impl_->ensure_workbook_view(), "firstSheet", std::to_string(tab));
  impl_->workbook_modified = true;
}

SheetViewEdit WorkbookEditor::sheet_view(int sheet) const {
  impl_->check_sheet(sheet);
  return impl_->sheets[static_cast<std::size_t>(sheet)]->view();
}

void WorkbookEditor::set_sheet_view(int sheet, const SheetViewEdit& view) {
  impl_->check_sheet(sheet);
  SheetViewEdit stored = view;
  // A selection of several areas is stored with blanks between them.
  if (std::optional<std::vector<CellRect>> areas = parse_areas(view.selection)) {
    stored.selection.clear();
    for (const CellRect& area : *areas) {
      if (!stored.selection.empty()) stored.selection += ' ';
      stored.selection += rect_address(area);
    }
  }
  impl_->sheets[static_cast<std::size_t>(sheet)]->set_view(stored);
}

std::string WorkbookEditor::save(const NumberTextFormatter& number_text) const {
  std::string bytes;
  bytes.reserve(impl_->package.archive().size() + (1 << 16));
  save_in_pieces([&bytes](std::string_view piece) { bytes.append(piece); }, number_text);
  return bytes;
}

void WorkbookEditor::save_in_pieces(const std::function<void(std::string_view)>& out,
                                    const NumberTextFormatter& number_text) const {
  const Impl& impl = *impl_;
  const Package& package = impl.package;
  PackageChanges changes;

  // Every formula loses its cached result, so that the next program to open
  // the file computes it (LibreOffice ignores the full-calculation flag but
  // computes a formula that has no result), but for the results computed
  // here, which readers that show stored values need.
  // A sheet that nothing changed is copied as stored.
  for (const auto& sheet : impl.sheets) {
    if (sheet->prepare_save()) {
      changes.produced[sheet->part_name()] =
          [s = sheet.get()](const std::function<void(std::string_view)>& out) {
            s->write_saved(out);
          };
    }
  }
  for (const TableState& t : impl.tables) {
    if (t.modified) changes.replaced[t.part_name] = serialize(*t.doc);
  }
  for (const auto& [part, text] : impl.chart_sheet_parts) changes.replaced[part] = text;

  const std::string rels_part = rels_part_of(impl.wb.part_name);
  pugi::xml_document rels;
  bool rels_modified = false;
  if (package.find(rels_part) != nullptr) parse_part(package, rels_part, rels);
  pugi::xml_document types;
  parse_part(package, "/[Content_Types].xml", types);
  bool types_modified = false;
  auto remove_override = [&](std::string_view part_name) {
    std::string wanted = lower_ascii(part_name);
    std::vector<pugi::xml_node> doomed;
    for_each_child(types.document_element(), "Override", [&](pugi::xml_node o) {
      if (lower_ascii(attribute(o, "PartName").value()) == wanted) doomed.push_back(o);
    });
    for (pugi::xml_node o : doomed) types.document_element().remove_child(o);
    types_modified = types_modified || !doomed.empty();
  };

  // The calculation chain lists formula cells by position; it is dropped
  // with its relationship and content type, and rebuilt by the next program
  // that calculates.
  std::vector<pugi::xml_node> doomed_rels;
  for_each_child(rels.document_element(), "Relationship", [&](pugi::xml_node n) {
    if (relationship_kind(attribute(n, "Type").value()) != "calcChain") return;
    if (std::string_view(attribute(n, "TargetMode").value()) != "External") {
      if (auto target = resolve_part_name(impl.wb.part_name, attribute(n, "Target").value())) {
        if (package.find(*target) != nullptr) changes.removed.insert(*target);
        remove_override(*target);
      }
    }
    doomed_rels.push_back(n);
  });
  for (pugi::xml_node n : doomed_rels) rels.document_element().remove_child(n);
  rels_modified = !doomed_rels.empty();

  if (impl.strings->modified()) {
    std::string part = impl.wb.shared_strings_part;
    if (!part.empty() && package.content_type(part) != kSharedStringsType) {
      // Declared but missing or untyped: the relationship stands, the type is added.
      remove_override(part);
      pugi::xml_node types_root = types.document_element();
      pugi::xml_node o =
          types_root.append_child((prefix_of(types_root.name()) + "Override").c_str());
      o.append_attribute("PartName") = part.c_str();
      o.append_attribute("ContentType") = std::string(kSharedStringsType).c_str();
      types_modified = true;
    }
    if (part.empty()) {
      // A workbook without a shared-string table gets one beside its workbook part.
      const std::string folder = folder_of(impl.wb.part_name);
      part = folder + "/sharedStrings.xml";
      for (int n = 1; package.find(part) != nullptr; ++n) {
        part = folder + "/sharedStrings" + std::to_string(n) + ".xml";
      }
      pugi::xml_node root = rels.document_element();
      if (!root) {
        root = rels.append_child("Relationships");
        root.append_attribute("xmlns") =
            "http://schemas.openxmlformats.org/package/2006/relationships";
      }
      std::set<std::string> ids;
      bool strict = false;
      for_each_child(root, "Relationship", [&](pugi::xml_node n) {
        ids.insert(attribute(n, "Id").value());
        strict = strict ||
                 std::string_view(attribute(n, "Type").value()).starts_with(kStrictRelationships);
      });
      std::string id;
      for (int n = 1; id.empty() || ids.contains(id); ++n) id = "rId" + std::to_string(n);
      pugi::xml_node rel = root.append_child((prefix_of(root.name()) + "Relationship").c_str());
      rel.append_attribute("Id") = id.c_str();
      std::string type =
          std::string(strict ? kStrictRelationships : kTransitionalRelationships) + "sharedStrings";
      rel.append_attribute("Type") = type.c_str();
      rel.append_attribute("Target") = part.substr(folder.size() + 1).c_str();
      rels_modified = true;
      pugi::xml_node types_root = types.document_element();
      pugi::xml_node o =
          types_root.append_child((prefix_of(types_root.name()) + "Override").c_str());
      o.append_attribute("PartName") = part.c_str();
      o.append_attribute("ContentType") = std::string(kSharedStringsType).c_str();
      types_modified = true;
    }
    changes.produced[part] =
        [strings = impl.strings.get()](const std::function<void(std::string_view)>& out) {
          strings->serialize_in_pieces(out);
        };
  }
  if (rels_modified) changes.replaced[rels_part] = serialize(rels);
  if (types_modified) changes.replaced["/[Content_Types].xml"] = serialize(types);

  {
    pugi::xml_document workbook;
    workbook.reset(impl.workbook);
    pugi::xml_node calc = ensure_child(workbook.document_element(), "calcPr", kAfterCalcPr);
    set_attribute(calc, "fullCalcOnLoad", "1");
    changes.replaced[impl.wb.part_name] = serialize(workbook);
  }

  std::map<std::string, std::string> charts;
  if (!impl.grown.empty()) charts = follow_grown_ranges(package, impl.grown);
  // Charts draw from their cached points where a reader does not compute
  // (previews): the points follow what the cells show now.
  std::map<std::string, std::size_t> sheet_of;
  for (std::size_t i = 0; i < impl.positions.size(); ++i) {
    sheet_of[lower_ascii(impl.wb.sheets[impl.positions[i]].name)] = i;
  }
  auto shown = [&](std::string_view sheet_name, int row, int column) -> Shown {
    auto it = sheet_of.find(lower_ascii(sheet_name));
    if (it == sheet_of.end()) return {};
    return impl.sheets[it->second]->shown_value(row, column);
  };
  auto format = [&](std::string_view sheet_name, int row, int column) -> std::string {
    auto it = sheet_of.find(lower_ascii(sheet_name));
    if (it == sheet_of.end()) return {};
    return impl.sheets[it->second]->number_format(row, column);
  };
  for (auto& [part, text] : refresh_chart_caches(package, charts, shown, format, number_text)) {
    charts[part] = std::move(text);
  }
  for (auto& [part, text] : charts) changes.replaced[part] = std::move(text);
  write_package_in_pieces(package, std::move(changes), out);
}

}  // namespace kalvora::xlsx
