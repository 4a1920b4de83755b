#include "workbook_automation/roundtrip.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <set>

#include "workbook_automation/file_engine.h"
#include "xlsx/formula_shift.h"
#include "xlsx/workbook.h"
#include "xlsx/workbook_editor.h"

namespace kalvora::workbook_automation {
namespace {

namespace fs = std::filesystem;
using foundations::Json;
using xlsx::CellRect;

// 15/01/2025, the serial number a date-formatted column stores for it: in
// the 1900 date system, and in the 1904 one.
constexpr double DATE_SERIAL = 45672;
constexpr double DATE_SERIAL_1904 = DATE_SERIAL - 1462;
constexpr std::string_view DATE_TEXT = "15/01/2025";
// First and last rows of a fill the manifest lists; the program itself checks
// every row.
constexpr int MANIFEST_EDGE_ROWS = 13;  // a whole cycle of roundtrip_value()

struct Target {
  std::string name;
  bool is_table = false;
  std::string sheet;
  int sheet_position = 0;  // from 1
  int first_row = 0;       // table: its first row (header); name: the template row
  int header_rows = 0;
  int totals_rows = 0;
  int start_row = 0;  // the template row
  int first_column = 0;
  int last_column = 0;
  std::vector<std::string> template_formulas;  // per column, "" when not a formula
};

struct Placed {
  const Target* target;
  int rows;
  CellRect block;
  CellRect extent;  // what the target covers once grown (a table: header and totals row too)
};

bool overlaps(const CellRect& a, const CellRect& b) {
  return a.first_row <= b.last_row && b.first_row <= a.last_row &&
         a.first_column <= b.last_column && b.first_column <= a.last_column;
}

std::string column_letters(int column) {
  std::string out;
  for (; column > 0; column = (column - 1) / 26) out.insert(out.begin(), 'A' + (column - 1) % 26);
  return out;
}

std::string a1(int row, int column) { return column_letters(column) + std::to_string(row); }

// Tables with a data row and workbook-level names over one row, in sheet order.
std::vector<Target> find_targets(Workbook& book, const xlsx::Workbook& reader) {
  std::vector<Target> out;
  for (int s = 1; s <= book.sheets_count(); ++s) {
    std::unique_ptr<Worksheet> sheet = book.sheet(s);
    if (!sheet->has_cells()) continue;  // a chart sheet holds no table
    const xlsx::Sheet* read = reader.sheet(sheet->name());
    for (int i = 1; i <= sheet->list_objects_count(); ++i) {
      std::unique_ptr<ListObject> table = sheet->list_object(i);
      std::unique_ptr<Range> range = table->range();
      Target t;
      t.name = table->name();
      t.is_table = true;
      t.sheet = sheet->name();
      t.sheet_position = s;
      t.first_row = range->row();
      t.header_rows = table->show_headers() ? 1 : 0;
      if (read != nullptr) {
        for (const xlsx::Table& r : read->tables()) {
          if (r.display_name == t.name || r.name == t.name) t.totals_rows = r.totals_row_count;
        }
      }
      if (range->rows_count() - t.header_rows - t.totals_rows < 1) continue;
      t.start_row = t.first_row + t.header_rows;
      t.first_column = range->column();
      t.last_column = range->column() + range->columns_count() - 1;
      out.push_back(std::move(t));
    }
  }
  for (const xlsx::DefinedName& name : reader.defined_names()) {
    if (name.local_sheet || name.hidden || name.name.starts_with("_xlnm.")) continue;
    if (!book.name_exists(name.name)) continue;
    std::unique_ptr<Range> range;
    try {
      range = book.name_refers_to_range(name.name);
    } catch (const AutomationFailure&) {
      continue;  // a constant, a formula or a #REF!: not a fill target
    }
    if (range->rows_count() != 1) continue;
    Target t;
    t.name = name.name;
    t.sheet = range->worksheet_name();
    for (int s = 1; s <= book.sheets_count(); ++s) {
      if (book.sheet(s)->name() == t.sheet) t.sheet_position = s;
    }
    t.first_row = t.start_row = range->row();
    t.first_column = range->column();
    t.last_column = range->column() + range->columns_count() - 1;
    out.push_back(std::move(t));
  }
  for (Target& t : out) {
    const xlsx::Sheet* read = reader.sheet(t.sheet);
    for (int c = t.first_column; c <= t.last_column; ++c) {
      t.template_formulas.push_back(read == nullptr ? "" : read->cell(t.start_row, c).formula);
    }
  }
  return out;
}

// The block a fill of `rows` covers and what the target spans afterwards.
Placed place(const Target& t, int rows) {
  CellRect block{t.start_row, t.first_column, t.start_row + rows - 1, t.last_column};
  CellRect extent = block;
  extent.first_row = t.first_row;
  // A table's totals row comes below its rows; one row leaves it as it is.
  if (t.is_table) extent.last_row += t.totals_rows;
  return {&t, rows, block, extent};
}

// Value groups: maximal runs of columns whose template cell holds no formula.
std::vector<std::pair<int, int>> value_groups(const Target& t) {
  std::vector<std::pair<int, int>> groups;
  int n = static_cast<int>(t.template_formulas.size());
  for (int j = 0; j < n;) {
    if (!t.template_formulas[j].empty()) {
      ++j;
      continue;
    }
    int k = j;
    while (k < n && t.template_formulas[k].empty()) ++k;
    groups.emplace_back(j, k - j);
    j = k;
  }
  return groups;
}

// Fills one target as the export does: resize and paste only for more than one row.
void fill(Workbook& book, const Placed& p) {
  const Target& t = *p.target;
  std::unique_ptr<Worksheet> sheet = book.sheet(t.sheet);
  int last_row = t.start_row + p.rows - 1;
  if (p.rows > 1) {
    if (t.is_table) {
      for (int i = 1; i <= sheet->list_objects_count(); ++i) {
        std::unique_ptr<ListObject> table = sheet->list_object(i);
        if (table->name() != t.name) continue;
        table->resize(a1(t.first_row, t.first_column) + ":" +
                      a1(last_row + t.totals_rows, t.last_column));
        break;
      }
    } else {
      std::string quoted = "'";
      for (char c : t.sheet) quoted += c == '\'' ? std::string("''") : std::string(1, c);
      quoted += "'";
      book.set_name_refers_to(
          t.name, fmt::format("={}!${}${}:${}${}", quoted, column_letters(t.first_column),
                              t.start_row, column_letters(t.last_column), last_row));
    }
    sheet->range(xlsx::rect_address({t.start_row, t.first_column, t.start_row, t.last_column}))
        ->copy();
    sheet->range(xlsx::rect_address(p.block))->paste_all();
    // The export clears the paste's selection by visiting another sheet.
    if (book.sheets_count() > 1) book.sheet(t.sheet_position == 1 ? 2 : 1)->activate();
    sheet->activate();
    sheet->range("$A$1")->select();
  }
  for (auto [first, width] : value_groups(t)) {
    ValueBlock block{p.rows, width, {}};
    block.values.reserve(static_cast<std::size_t>(p.rows) * width);
    for (int r = 0; r < p.rows; ++r) {
      for (int j = first; j < first + width; ++j) block.values.push_back(roundtrip_value(r, j));
    }
    sheet->range(a1(t.start_row, t.first_column + first))->set_values(block);
  }
}

// Whether the reader gives back `read` for a written value. The date text may
// come back as its serial number: a date-formatted template cell asks for that.
bool same_value(const Json& written, const Json& read, bool date1904) {
  if (written.is_null())
    return read.is_null() || (read.is_string() && read.get<std::string>().empty());
  if (written.is_array() || written.is_object()) {
    return read.is_string() && read.get<std::string>() == written.dump();
  }
  if (written.is_boolean()) return read.is_boolean() && read == written;
  if (written.is_number()) {
    return read.is_number() && std::abs(read.get<double>() - written.get<double>()) < 1e-9;
  }
  if (written.is_string() && written.get<std::string>() == DATE_TEXT && read.is_number()) {
    return read.get<double>() == (date1904 ? DATE_SERIAL_1904 : DATE_SERIAL);
  }
  return read == written;
}

std::string expected_formula(const std::string& template_formula, int row_offset) {
  if (template_formula.empty() || row_offset == 0) return template_formula;
  return "=" + xlsx::shift_formula(std::string_view(template_formula).substr(1), row_offset, 0);
}

bool listed_in_manifest(int row, int rows) {
  return row < MANIFEST_EDGE_ROWS || row >= rows - MANIFEST_EDGE_ROWS;
}

// Compares one filled target of the reopened output; adds its manifest entry.
void check_target(const xlsx::Workbook& saved, const Placed& p, const std::string& output,
                  Json& entry, std::vector<std::string>& problems) {
  const Target& t = *p.target;
  auto problem = [&](const std::string& what) {
    if (problems.size() < 200) problems.push_back(fmt::format("{}: {}: {}", output, t.name, what));
  };
  const xlsx::Sheet* sheet = saved.sheet(t.sheet);
  if (sheet == nullptr) return problem("sheet '" + t.sheet + "' missing after save");
  int last_row = t.start_row + p.rows - 1;
  CellRect extent{t.first_row, t.first_column, last_row + t.totals_rows, t.last_column};
  if (t.is_table) {
    std::string found;
    for (const xlsx::Table& table : sheet->tables()) {
      if (table.display_name == t.name || table.name == t.name) found = table.ref;
    }
    if (p.rows > 1 && found != xlsx::rect_address(extent)) {
      problem(
          fmt::format("table ref {} after save, expected {}", found, xlsx::rect_address(extent)));
    }
    entry["table_ref"] = found;
    if (std::optional<CellRect> ref = xlsx::parse_rect(found); ref && t.totals_rows > 0) {
      entry["totals_row"] = ref->last_row;
    }
  } else {
    std::string found;
    for (const xlsx::DefinedName& name : saved.defined_names()) {
      if (!name.local_sheet && name.name == t.name) found = name.refers_to;
    }
    entry["refers_to"] = found;
    std::string tail = fmt::format("!${}${}:${}${}", column_letters(t.first_column), t.start_row,
                                   column_letters(t.last_column), last_row);
    if (p.rows > 1 && !found.ends_with(tail)) {
      problem(fmt::format("name refers to {} after save, expected ...{}", found, tail));
    }
  }
  Json formulas = Json::object();
  for (std::size_t j = 0; j < t.template_formulas.size(); ++j) {
    if (!t.template_formulas[j].empty()) {
      formulas[column_letters(t.first_column + static_cast<int>(j))] = t.template_formulas[j];
    }
  }
  entry["formula_columns"] = formulas;
  Json rows = Json::array();
  for (int r = 0; r < p.rows; ++r) {
    Json cells = Json::object();
    bool listed = listed_in_manifest(r, p.rows);
    for (std::size_t j = 0; j < t.template_formulas.size(); ++j) {
      int column = t.first_column + static_cast<int>(j);
      const xlsx::Cell& cell = sheet->cell(t.start_row + r, column);
      std::string where = a1(t.start_row + r, column);
      if (!t.template_formulas[j].empty()) {
        std::string want = expected_formula(t.template_formulas[j], p.rows > 1 ? r : 0);
        if (cell.formula != want) {
          problem(fmt::format("{}: formula '{}', expected '{}'", where, cell.formula, want));
        }
        if (listed) cells[column_letters(column)] = Json{{"formula", want}};
        continue;
      }
      Json written = roundtrip_value(r, static_cast<int>(j));
      if (!cell.formula.empty() || !same_value(written, cell.value, saved.date1904())) {
        problem(fmt::format("{}: read back {} (formula '{}'), wrote {}", where, cell.value.dump(),
                            cell.formula, written.dump()));
      }
      if (listed) cells[column_letters(column)] = written;
    }
    if (listed) rows.push_back(Json{{"row", t.start_row + r}, {"cells", std::move(cells)}});
  }
  entry["rows"] = std::move(rows);
}

std::string stem_of(const fs::path& path) { return path.stem().string(); }

// What the export captures on opening a template: the active sheet, and per
// sheet its selection and scroll position, read with each sheet activated.
struct SheetView {
  std::optional<std::string> selection;  // absent when it cannot be read
  int scroll_row = 1;
  int scroll_column = 1;
};
struct CapturedViews {
  std::string active_sheet;
  std::vector<SheetView> sheets;  // in tab order
};

CapturedViews capture_views(Application& app, Workbook& book) {
  CapturedViews out;
  out.active_sheet = book.active_sheet_name();
  for (int s = 1; s <= book.sheets_count(); ++s) {
    std::unique_ptr<Worksheet> sheet = book.sheet(s);
    sheet->activate();
    SheetView view;
    if (!sheet->has_cells()) {  // a chart sheet: no selection, no scroll
      out.sheets.push_back(std::move(view));
      continue;
    }
    try {
      view.selection = app.selection_address();
    } catch (const AutomationFailure&) {
      // Left as the fill leaves it, as the export does with a selection it cannot read.
    }
    view.scroll_row = app.scroll_row();
    view.scroll_column = app.scroll_column();
    out.sheets.push_back(std::move(view));
  }
  return out;
}

// Puts back a captured view on `sheet`, the active one; a selection the engine
// cannot take again stays as it is.
void restore_view(Application& app, Worksheet& sheet, const SheetView& view) {
  if (view.selection) {
    try {
      sheet.range(*view.selection)->select();
    } catch (const AutomationFailure&) {
    }
  }
  app.set_scroll_row(view.scroll_row);
  app.set_scroll_column(view.scroll_column);
}

void roundtrip_one(Application& app, const RoundTripTemplate& tpl, int rows,
                   const fs::path& output_dir, Json& outputs, std::vector<std::string>& problems) {
  fs::path output = output_dir / fmt::format("{}-{}.xlsx", stem_of(tpl.path), rows);
  Json out{{"file", output.string()}, {"template", tpl.path.string()}, {"rows", rows}};
  xlsx::Workbook reader = xlsx::Workbook::open(tpl.path);
  std::unique_ptr<Workbook> book = app.open_workbook(tpl.path);
  CapturedViews captured = capture_views(app, *book);
  std::vector<Target> targets = find_targets(*book, reader);

  // Grown targets must not run into another table or another grown target.
  std::vector<Placed> placed;
  Json skipped = Json::array();
  for (const Target& t : targets) {
    Placed p = place(t, rows);
    std::string clash;
    for (const Target& other : targets) {
      if (&other == &t || other.sheet != t.sheet || !other.is_table) continue;
      Placed o = place(other, 1);
      CellRect other_ref = o.extent;
      for (const Placed& q : placed) {
        if (q.target == &other) other_ref = q.extent;
      }
      if (overlaps(p.extent, other_ref)) clash = other.name;
    }
    for (const Placed& q : placed) {
      if (q.target->sheet == t.sheet && overlaps(p.extent, q.extent)) clash = q.target->name;
    }
    if (!clash.empty()) {
      skipped.push_back(Json{{"target", t.name}, {"reason", "would overlap " + clash}});
      continue;
    }
    placed.push_back(p);
  }
  for (const Placed& p : placed) fill(*book, p);

  // View state as the export leaves it: the sheets holding a target get a
  // selection (two areas on every other sheet) and a scroll position of their
  // own; every other sheet with cells is set back to what was captured on
  // opening, after the first sheet with cells was primed at A1, as the export
  // does; the template's active sheet (a chart sheet, for a template saved
  // with one active) is active again, and the tabs scroll to the first one.
  std::set<std::string> target_sheets;
  for (const Placed& p : placed) target_sheets.insert(p.target->sheet);
  int sheets = book->sheets_count();
  for (int s = 1; s <= sheets; ++s) {
    std::unique_ptr<Worksheet> sheet = book->sheet(s);
    if (!sheet->has_cells()) continue;
    sheet->activate();
    sheet->range("$A$1")->select();
    break;
  }
  for (int s = sheets; s >= 1; --s) {
    std::unique_ptr<Worksheet> sheet = book->sheet(s);
    if (!sheet->has_cells()) continue;
    sheet->activate();
    if (target_sheets.contains(sheet->name())) {
      sheet->range(s % 2 == 0 ? "$B$3:$C$4,$E$6" : "$C$2")->select();
      app.set_scroll_row(s + 1);
      app.set_scroll_column(2);
    } else {
      restore_view(app, *sheet, captured.sheets[static_cast<std::size_t>(s - 1)]);
    }
  }
  std::string target_sheet =
      placed.empty() ? std::string() : std::string(placed.front().target->sheet);
  if (!target_sheet.empty()) {
    std::unique_ptr<Worksheet> sheet = book->sheet(target_sheet);
    sheet->activate();
    sheet->range("B2")->select();
    app.set_scroll_row(1);
    app.set_scroll_column(1);
  }
  const std::string& active = captured.active_sheet;
  book->sheet(active)->activate();
  app.scroll_workbook_tabs(-100);
  book->save_as(output);
  book->close_without_saving();

  xlsx::Workbook saved = xlsx::Workbook::open(output);
  Json entries = Json::array();
  for (const Placed& p : placed) {
    Json entry{{"target", p.target->name},
               {"kind", p.target->is_table ? "table" : "name"},
               {"sheet", p.target->sheet},
               {"rect", xlsx::rect_address(p.block)}};
    check_target(saved, p, output.string(), entry, problems);
    entries.push_back(std::move(entry));
  }
  // The engine reads its own view state back.
  std::unique_ptr<Workbook> again = app.open_workbook(output);
  if (again->active_sheet_name() != active) {
    problems.push_back(fmt::format("{}: active sheet '{}', expected '{}'", output.string(),
                                   again->active_sheet_name(), active));
  }
  if (!target_sheet.empty()) {
    again->sheet(target_sheet)->activate();
    if (app.selection_address() != "$B$2") {
      problems.push_back(fmt::format("{}: selection {} on '{}', expected $B$2", output.string(),
                                     app.selection_address(), target_sheet));
    }
  }
  again->close_without_saving();
  out["active_sheet"] = active;
  out["target_sheets"] = Json(std::vector<std::string>(target_sheets.begin(), target_sheets.end()));
  out["targets"] = std::move(entries);
  out["skipped"] = std::move(skipped);
  outputs.push_back(std::move(out));
}

}  // namespace

Json roundtrip_value(int row, int column) {
  if (column == 0) return row + 1;  // an id column, so template formulas compute something known
  switch ((row + column) % 13) {
    case 0:
      return "007";
    case 1:
      return "1-2";
    case 2:
      return "Émile Zoë – ñ 東京";
    case 3:
      return row * 1.5 + 0.25;
    case 4:
      return true;
    case 5:
      return std::string(DATE_TEXT);
    case 6:
      return nullptr;
    case 7:
      return "  padded  ";
    case 8:
      return "a<b>&\"c\" 'q'";
    case 9:
      return Json::array({1, "a"});
    case 10:
      return std::string("bell\x07 and _x0041_");
    case 11:
      return false;
    default:
      return -row;
  }
}

RoundTripResult run_roundtrip(const std::vector<RoundTripTemplate>& templates,
                              const fs::path& output_dir) {
  RoundTripResult result;
  Json outputs = Json::array();
  FileInstances instances;
  Application& app = instances.start_invisible();
  app.set_screen_updating(false);
  app.set_display_alerts(false);
  for (const RoundTripTemplate& tpl : templates) {
    for (int rows : tpl.row_counts) {
      try {
        roundtrip_one(app, tpl, rows, output_dir, outputs, result.problems);
      } catch (const std::exception& e) {
        result.problems.push_back(
            fmt::format("{} ({} rows): {}", tpl.path.string(), rows, e.what()));
      }
    }
  }
  result.manifest = Json{{"outputs", std::move(outputs)}};
  return result;
}

}  // namespace kalvora::workbook_automation
