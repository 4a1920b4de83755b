#include "workbook_automation/file_engine.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "calc/function.h"
#include "calc/functions/number_format.h"
#include "foundations/atomic_file.h"
#include "foundations/errors.h"
#include "foundations/file_path.h"
#include "foundations/log.h"
#include "workbook_automation/calc_model.h"
#include "xlsx/workbook_editor.h"

namespace kalvora::workbook_automation {
namespace {

constexpr int MAX_ROW = 1'048'576;
constexpr int MAX_COLUMN = 16'384;

[[noreturn]] void fail(std::string_view kind, std::string text) {
  throw AutomationFailure(std::string(kind), std::move(text));
}

// One open workbook, shared by every object handed out for it.
struct BookState {
  std::filesystem::path path;
  std::optional<xlsx::WorkbookEditor> editor;  // empty once closed

  xlsx::WorkbookEditor& edit() {
    if (!editor)
      fail(FAILURE_KIND_AUTOMATION,
           fmt::format("workbook '{}' is closed", foundations::path_utf8(path.filename())));
    return *editor;
  }
  // The name of worksheet `sheet` (the editor's position, from 0).
  std::string sheet_name(int sheet) {
    std::vector<std::string> names = edit().sheet_names();
    if (sheet < 0 || sheet >= static_cast<int>(names.size())) {
      fail(FAILURE_KIND_NOT_FOUND, fmt::format("no sheet at position {}", sheet + 1));
    }
    return names[static_cast<std::size_t>(sheet)];
  }
  // Tab `tab` (from 0), chart sheets counted as Excel counts its sheets.
  xlsx::SheetTab tab(int tab) {
    std::vector<xlsx::SheetTab> tabs = edit().tabs();
    if (tab < 0 || tab >= static_cast<int>(tabs.size())) {
      fail(FAILURE_KIND_NOT_FOUND, fmt::format("no sheet at position {}", tab + 1));
    }
    return std::move(tabs[static_cast<std::size_t>(tab)]);
  }
  // The worksheet behind tab `tab`; a chart sheet has no cells, tables or
  // selection of cells, and Excel refuses such calls on it.
  int worksheet_of(int tab) {
    xlsx::SheetTab t = this->tab(tab);
    if (!t.worksheet) {
      fail(FAILURE_KIND_AUTOMATION,
           fmt::format("sheet '{}' is a chart sheet: it has no cells", t.name));
    }
    return *t.worksheet;
  }
};

// Runs an editing call, turning the editor's own failures into the
// interface's: an edit refused is an automation failure, a damaged file a
// file failure.
template <typename F>
auto guarded(F&& call) -> decltype(call()) {
  try {
    return call();
  } catch (const xlsx::EditError& e) {
    fail(FAILURE_KIND_AUTOMATION, e.what());
  } catch (const xlsx::XlsxError& e) {
    fail(FAILURE_KIND_FILE, e.what());
  }
}

xlsx::CellRect parse_address(std::string_view address) {
  std::optional<xlsx::CellRect> rect = xlsx::parse_rect(address);
  if (!rect)
    fail(FAILURE_KIND_BAD_ADDRESS, fmt::format("'{}' is not a cell or a range address", address));
  return *rect;
}

// An address as Excel gives it: one area, or several separated by commas
// ("$A$1:$B$2,$D$4"). A blank would be Excel's intersection, not a list.
std::vector<xlsx::CellRect> parse_address_areas(std::string_view address) {
  std::optional<std::vector<xlsx::CellRect>> areas = xlsx::parse_areas(address);
  if (!areas || address.find(' ') != std::string_view::npos) {
    fail(FAILURE_KIND_BAD_ADDRESS, fmt::format("'{}' is not a cell or a range address", address));
  }
  return *areas;
}

bool holds(const xlsx::CellRect& rect, int row, int column) {
  return rect.first_row <= row && row <= rect.last_row && rect.first_column <= column &&
         column <= rect.last_column;
}

xlsx::CellRect single_cell(int row, int column) { return {row, column, row, column}; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) {
             return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
           };
           return lower(x) == lower(y);
         });
}

struct ParsedReference {
  std::optional<std::string> sheet;  // absent: no sheet part
  xlsx::CellRect rect;
};

// A defined name's reference as Excel takes or stores it: optional "=",
// then an optional sheet part (quoted with '' for a quote when it needs
// quotes) and "!", then one cell or one rectangle.
std::optional<ParsedReference> parse_reference(std::string_view text) {
  if (!text.empty() && text.front() == '=') text.remove_prefix(1);
  ParsedReference out;
  if (!text.empty() && text.front() == '\'') {
    std::string sheet;
    std::size_t i = 1;
    for (;; ++i) {
      if (i >= text.size()) return std::nullopt;
      if (text[i] == '\'') {
        if (i + 1 < text.size() && text[i + 1] == '\'') {
          sheet += '\'';
          ++i;
          continue;
        }
        break;
      }
      sheet += text[i];
    }
    if (i + 1 >= text.size() || text[i + 1] != '!' || sheet.empty()) return std::nullopt;
    out.sheet = std::move(sheet);
    text.remove_prefix(i + 2);
  } else if (std::size_t bang = text.find('!'); bang != std::string_view::npos) {
    if (bang == 0) return std::nullopt;
    out.sheet = std::string(text.substr(0, bang));
    text.remove_prefix(bang + 1);
  }
  std::optional<xlsx::CellRect> rect = xlsx::parse_rect(text);
  if (!rect) return std::nullopt;
  out.rect = *rect;
  return out;
}

// A number as its cell shows it through its format, for the text caches of
// charts: the formats the workbook engine's TEXT applies, in the workbook's
// date system; none where it cannot apply one, so that the cache keeps the
// number's General text rather than a guess.
xlsx::NumberTextFormatter number_text_in(bool date1904) {
  return [date1904](double number, std::string_view format) -> std::optional<std::string> {
    try {
      return calc::format_number(number, format, date1904);
    } catch (const calc::CaseNotComputed&) {
      return std::nullopt;
    }
  };
}

}  // namespace

class FileApplication;

// Where the last copy came from: Excel's clipboard holds a range of a sheet
// of an open workbook.
struct Clipboard {
  std::weak_ptr<BookState> book;
  int sheet = 0;
  xlsx::CellRect rect;
};

class FileRange : public Range {
 public:
  FileRange(std::shared_ptr<BookState> book, FileApplication& app, int sheet, xlsx::CellRect rect)
      : FileRange(std::move(book), app, sheet, std::vector<xlsx::CellRect>{rect}) {}
  // Several areas, as Range("A1:B2,D4"): rows, columns and counts are the
  // first area's, as Excel gives them.
  FileRange(std::shared_ptr<BookState> book, FileApplication& app, int sheet,
            std::vector<xlsx::CellRect> areas)
      : book_(std::move(book)),
        app_(app),
        sheet_(sheet),
        rect_(areas.front()),
        areas_(std::move(areas)) {}

  std::string worksheet_name() override { return book_->sheet_name(sheet_); }
  int row() override { return live().first_row; }
  int column() override { return live().first_column; }
  int rows_count() override { return live().rows(); }
  int columns_count() override { return live().columns(); }
  std::string address() override {
    live();
    std::string out;
    for (const xlsx::CellRect& area : areas_) {
      if (!out.empty()) out += ',';
      out += xlsx::rect_address(area, true);
    }
    return out;
  }
  void copy() override;
  void paste_all() override;
  void select() override {
    xlsx::WorkbookEditor& editor = book_->edit();
    live();
    if (editor.active_sheet() != sheet_) {
      // Excel refuses to select on a sheet that is not the active one.
      fail(FAILURE_KIND_AUTOMATION,
           fmt::format("Select method of Range class failed: sheet '{}' is not active",
                       book_->sheet_name(sheet_)));
    }
    guarded([&] {
      xlsx::SheetViewEdit view = editor.sheet_view(sheet_);
      // As in Excel, an active cell inside the new selection stays active;
      // otherwise the first area's first cell becomes the active one.
      std::optional<xlsx::CellRect> active = xlsx::parse_rect(view.active_cell);
      bool kept = active && std::any_of(areas_.begin(), areas_.end(), [&](const auto& area) {
                    return holds(area, active->first_row, active->first_column);
                  });
      if (!kept) {
        view.active_cell = xlsx::rect_address(single_cell(rect_.first_row, rect_.first_column));
      }
      view.selection.clear();
      for (const xlsx::CellRect& area : areas_) {
        if (!view.selection.empty()) view.selection += ' ';
        view.selection += xlsx::rect_address(area);
      }
      editor.set_sheet_view(sheet_, view);
    });
  }
  void set_value(const Json& value) override {
    xlsx::WorkbookEditor& editor = live_editor();
    guarded([&] {
      for (const xlsx::CellRect& area : areas_) {
        for (int r = area.first_row; r <= area.last_row; ++r) {
          for (int c = area.first_column; c <= area.last_column; ++c)
            editor.set_value(sheet_, r, c, value);
        }
      }
    });
  }
  void set_values(const ValueBlock& block) override {
    xlsx::WorkbookEditor& editor = live_editor();
    if (block.rows < 0 || block.columns < 0 ||
        block.values.size() !=
            static_cast<std::size_t>(block.rows) * static_cast<std::size_t>(block.columns)) {
      fail(FAILURE_KIND_AUTOMATION, fmt::format("a block of {} x {} values holds {}", block.rows,
                                                block.columns, block.values.size()));
    }
    if (block.rows == 0 || block.columns == 0) return;
    if (rect_.first_row + block.rows - 1 > MAX_ROW ||
        rect_.first_column + block.columns - 1 > MAX_COLUMN) {
      fail(FAILURE_KIND_BAD_ADDRESS,
           fmt::format("a block of {} x {} values from {} leaves the sheet", block.rows,
                       block.columns, address()));
    }
    guarded([&] {
      editor.set_values(sheet_, rect_.first_row, rect_.first_column, block.values.data(),
                        block.rows, block.columns);
    });
  }

 private:
  const xlsx::CellRect& live() {
    book_->edit();
    return rect_;
  }
  xlsx::WorkbookEditor& live_editor() { return book_->edit(); }
  // Excel copies and pastes one area only.
  void single_area(std::string_view what) {
    if (areas_.size() > 1) {
      fail(FAILURE_KIND_AUTOMATION,
           fmt::format("{} of {} refused: the command cannot be used on multiple selections", what,
                       address()));
    }
  }

  std::shared_ptr<BookState> book_;
  FileApplication& app_;
  int sheet_;  // the worksheet's position among the worksheets
  xlsx::CellRect rect_;
  std::vector<xlsx::CellRect> areas_;
};

class FileListObject : public ListObject {
 public:
  FileListObject(std::shared_ptr<BookState> book, FileApplication& app, int sheet, std::string name)
      : book_(std::move(book)), app_(app), sheet_(sheet), name_(std::move(name)) {}

  std::string name() override {
    table();
    return name_;
  }
  std::unique_ptr<Range> range() override {
    return std::make_unique<FileRange>(book_, app_, sheet_, table().ref);
  }
  bool show_headers() override { return table().header_row_count > 0; }
  bool show_totals() override { return table().totals_row_count > 0; }
  std::unique_ptr<Range> header_row_range() override {
    xlsx::EditedTable t = table();
    if (t.header_row_count <= 0) return nullptr;
    xlsx::CellRect header{t.ref.first_row, t.ref.first_column,
                          t.ref.first_row + t.header_row_count - 1, t.ref.last_column};
    return std::make_unique<FileRange>(book_, app_, sheet_, header);
  }
  void resize(std::string_view address) override {
    xlsx::CellRect rect = parse_address(address);
    table();
    guarded([&] { book_->edit().resize_table(name_, rect); });
  }

 private:
  xlsx::EditedTable table() {
    std::vector<xlsx::EditedTable> tables = guarded([&] { return book_->edit().tables(sheet_); });
    for (xlsx::EditedTable& t : tables) {
      if (t.name == name_) return std::move(t);
    }
    fail(FAILURE_KIND_NOT_FOUND,
         fmt::format("no table named '{}' on sheet '{}'", name_, book_->sheet_name(sheet_)));
  }

  std::shared_ptr<BookState> book_;
  FileApplication& app_;
  int sheet_;
  std::string name_;
};

class FileWorksheet : public Worksheet {
 public:
  FileWorksheet(std::shared_ptr<BookState> book, FileApplication& app, int tab)
      : book_(std::move(book)), app_(app), tab_(tab) {}

  std::string name() override { return book_->tab(tab_).name; }
  bool has_cells() override { return book_->tab(tab_).worksheet.has_value(); }
  void activate() override {
    book_->tab(tab_);
    guarded([&] { book_->edit().set_active_tab(tab_); });
  }
  int list_objects_count() override {
    const int sheet = book_->worksheet_of(tab_);
    return static_cast<int>(guarded([&] { return book_->edit().tables(sheet); }).size());
  }
  std::unique_ptr<ListObject> list_object(int index_from_1) override {
    const int sheet = book_->worksheet_of(tab_);
    std::vector<xlsx::EditedTable> tables = guarded([&] { return book_->edit().tables(sheet); });
    if (index_from_1 < 1 || index_from_1 > static_cast<int>(tables.size())) {
      fail(FAILURE_KIND_NOT_FOUND, fmt::format("sheet '{}' has no table {} (it has {})", name(),
                                               index_from_1, tables.size()));
    }
    return std::make_unique<FileListObject>(
        book_, app_, sheet, tables[static_cast<std::size_t>(index_from_1 - 1)].name);
  }
  std::unique_ptr<Range> range(std::string_view address) override {
    const int sheet = book_->worksheet_of(tab_);
    return std::make_unique<FileRange>(book_, app_, sheet, parse_address_areas(address));
  }

 private:
  std::shared_ptr<BookState> book_;
  FileApplication& app_;
  int tab_;  // position in the tab strip, from 0
};

class FileWorkbook : public Workbook {
 public:
  FileWorkbook(std::shared_ptr<BookState> book, FileApplication& app)
      : book_(std::move(book)), app_(app) {}

  Application& application() override;
  void save_as(const std::filesystem::path& absolute_path) override {
    xlsx::WorkbookEditor& editor = book_->edit();
    if (!absolute_path.is_absolute()) {
      fail(FAILURE_KIND_FILE,
           fmt::format("cannot save to '{}': the path is not absolute",
                       foundations::path_utf8(absolute_path)));
    }
    // Every formula the workbook engine can compute carries its value, for
    // the readers that show stored values; the rest is left to the
    // spreadsheet, which recalculates on opening anyway.
    const ComputedFormulas computed = guarded([&] { return compute_formula_results(editor); });
    if (!computed.failure.empty()) {
      foundations::log().warning(fmt::format(
          "Formulas of {} saved without computed values, left to the spreadsheet: {}",
          foundations::path_utf8(absolute_path.filename()), computed.failure));
    }
    const xlsx::NumberTextFormatter number_text = number_text_in(editor.date1904());
    // Written as it is made: the sheets are deflated as they are serialized
    // and the archive goes to the file piece by piece, never whole in memory.
    // A fault of the workbook leaves no file behind, the old one untouched.
    try {
      foundations::write_file_atomically_in_pieces(
          foundations::path_utf8(absolute_path), [&](const foundations::PieceWriter& write) {
            guarded([&] { editor.save_in_pieces(write, number_text); });
          });
    } catch (const foundations::FileError& e) {
      fail(FAILURE_KIND_FILE, e.what());
    }
    book_->path = absolute_path;  // as in Excel, the workbook now goes by its new name
  }
  void close_without_saving() override;
  std::string active_sheet_name() override {
    return book_->tab(guarded([&] { return book_->edit().active_tab(); })).name;
  }
  int sheets_count() override { return static_cast<int>(book_->edit().tabs().size()); }
  std::unique_ptr<Worksheet> sheet(int position_from_1) override {
    book_->tab(position_from_1 - 1);
    return std::make_unique<FileWorksheet>(book_, app_, position_from_1 - 1);
  }
  std::unique_ptr<Worksheet> sheet(std::string_view name) override {
    return std::make_unique<FileWorksheet>(book_, app_, sheet_index(name));
  }
  bool name_exists(std::string_view name) override {
    return book_->edit().defined_name(name).has_value();
  }
  std::unique_ptr<Range> name_refers_to_range(std::string_view name) override {
    std::optional<std::string> text = book_->edit().defined_name(name);
    if (!text) fail(FAILURE_KIND_NOT_FOUND, fmt::format("no defined name '{}'", name));
    std::optional<ParsedReference> ref = parse_reference(*text);
    if (!ref || !ref->sheet) {
      fail(FAILURE_KIND_AUTOMATION,
           fmt::format("defined name '{}' refers to {}, not a range of a sheet", name, *text));
    }
    refuse_sheet_without_part(name, *ref->sheet);
    return std::make_unique<FileRange>(book_, app_, book_->worksheet_of(sheet_index(*ref->sheet)),
                                       ref->rect);
  }
  void set_name_refers_to(std::string_view name, std::string_view refers_to) override {
    xlsx::WorkbookEditor& editor = book_->edit();
    if (!editor.defined_name(name))
      fail(FAILURE_KIND_NOT_FOUND, fmt::format("no defined name '{}'", name));
    std::optional<ParsedReference> ref = parse_reference(refers_to);
    if (!ref)
      fail(FAILURE_KIND_BAD_ADDRESS, fmt::format("'{}' is not a range reference", refers_to));
    if (ref->sheet) refuse_sheet_without_part(name, *ref->sheet);
    // Without a sheet part Excel reads the reference on the active sheet.
    int sheet = book_->worksheet_of(ref->sheet ? sheet_index(*ref->sheet)
                                               : guarded([&] { return editor.active_tab(); }));
    guarded([&] { editor.set_defined_name(name, sheet, ref->rect); });
  }

 private:
  void refuse_sheet_without_part(std::string_view name, std::string_view sheet) {
    if (!book_->edit().is_sheet_without_part(sheet)) return;
    throw TemplateFault(fmt::format(
        "{}: defined name '{}' refers to sheet '{}', which the workbook lists without a part "
        "(a legacy dialog or macro sheet), so nothing there can be filled",
        foundations::path_utf8(book_->path.filename()), name, sheet));
  }

  // The tab of a sheet by name. Sheet names are unique whatever their case,
  // and Excel finds them so.
  int sheet_index(std::string_view name) {
    std::vector<xlsx::SheetTab> tabs = book_->edit().tabs();
    for (std::size_t i = 0; i < tabs.size(); ++i) {
      if (tabs[i].name == name) return static_cast<int>(i);
    }
    for (std::size_t i = 0; i < tabs.size(); ++i) {
      if (equal_ignoring_ascii_case(tabs[i].name, name)) return static_cast<int>(i);
    }
    fail(FAILURE_KIND_NOT_FOUND,
         fmt::format("no sheet named '{}' in '{}'", name, foundations::path_utf8(book_->path.filename())));
  }

  std::shared_ptr<BookState> book_;
  FileApplication& app_;
};

class FileApplication : public Application {
 public:
  bool visible() override { return visible_; }
  void set_visible(bool visible) override { visible_ = visible; }
  bool screen_updating() override { return screen_updating_; }
  void set_screen_updating(bool on) override { screen_updating_ = on; }
  bool display_alerts() override { return display_alerts_; }
  void set_display_alerts(bool on) override { display_alerts_ = on; }

  std::unique_ptr<Workbook> open_workbook(const std::filesystem::path& path) override {
    auto book = std::make_shared<BookState>();
    book->path = path;
    try {
      book->editor.emplace(xlsx::WorkbookEditor::open(path));
    } catch (const xlsx::XlsxError& e) {
      std::string message = e.what();
      if (message.find(foundations::path_utf8(path.filename())) == std::string::npos) {
        message = fmt::format("{}: {}", foundations::path_utf8(path), message);
      }
      fail(FAILURE_KIND_FILE, std::move(message));
    }
    open_books_.push_back(book);
    return std::make_unique<FileWorkbook>(std::move(book), *this);
  }

  std::string selection_address() override {
    BookState& book = active_book();
    const int sheet = active_worksheet(book);
    std::string sqref = guarded([&] { return book.edit().sheet_view(sheet).selection; });
    // A selection of several areas reads back as Excel writes it: "$A$1:$B$2,$D$4".
    std::string out;
    std::size_t start = 0;
    while (start <= sqref.size()) {
      std::size_t end = sqref.find(' ', start);
      if (end == std::string::npos) end = sqref.size();
      if (end > start) {
        std::optional<xlsx::CellRect> rect =
            xlsx::parse_rect(std::string_view(sqref).substr(start, end - start));
        if (!rect) fail(FAILURE_KIND_AUTOMATION, fmt::format("unreadable selection '{}'", sqref));
        if (!out.empty()) out += ',';
        out += xlsx::rect_address(*rect, true);
      }
      start = end + 1;
    }
    if (out.empty()) fail(FAILURE_KIND_AUTOMATION, "the active sheet has no selection");
    return out;
  }

  int scroll_row() override { return active_view().top_row; }
  void set_scroll_row(int row) override {
    if (row < 1 || row > MAX_ROW)
      fail(FAILURE_KIND_AUTOMATION, fmt::format("no row {} to scroll to", row));
    change_view([&](xlsx::SheetViewEdit& view) { view.top_row = row; });
  }
  int scroll_column() override { return active_view().left_column; }
  void set_scroll_column(int column) override {
    if (column < 1 || column > MAX_COLUMN) {
      fail(FAILURE_KIND_AUTOMATION, fmt::format("no column {} to scroll to", column));
    }
    change_view([&](xlsx::SheetViewEdit& view) { view.left_column = column; });
  }
  void scroll_workbook_tabs(int count) override {
    xlsx::WorkbookEditor& editor = active_book().edit();
    guarded([&] {
      long last = static_cast<long>(editor.tabs().size()) - 1;
      if (last < 0) return;
      long first = std::clamp(static_cast<long>(editor.tab_strip_start()) + count, 0L, last);
      editor.set_tab_strip_start(static_cast<int>(first));
    });
  }
  std::chrono::milliseconds settle_pause(std::chrono::milliseconds) override {
    return std::chrono::milliseconds(0);
  }

  // --- For the objects this application hands out ---
  void copied(const std::shared_ptr<BookState>& book, int sheet, const xlsx::CellRect& rect) {
    clipboard_ = Clipboard{book, sheet, rect};
  }
  const std::optional<Clipboard>& clipboard() const { return clipboard_; }
  void closed(const std::shared_ptr<BookState>& book) {
    std::erase(open_books_, book);
    if (clipboard_ && clipboard_->book.lock() == book) clipboard_.reset();
  }

 private:
  BookState& active_book() {
    if (open_books_.empty()) fail(FAILURE_KIND_AUTOMATION, "no workbook is open");
    return *open_books_.back();
  }
  // The active sheet, which must be a worksheet: a chart sheet's window
  // has no cells to select or scroll.
  static int active_worksheet(BookState& book) {
    return book.worksheet_of(guarded([&] { return book.edit().active_tab(); }));
  }
  xlsx::SheetViewEdit active_view() {
    BookState& book = active_book();
    const int sheet = active_worksheet(book);
    return guarded([&] { return book.edit().sheet_view(sheet); });
  }
  template <typename F>
  void change_view(F&& change) {
    BookState& book = active_book();
    const int sheet = active_worksheet(book);
    guarded([&] {
      xlsx::WorkbookEditor& editor = book.edit();
      xlsx::SheetViewEdit view = editor.sheet_view(sheet);
      change(view);
      editor.set_sheet_view(sheet, view);
    });
  }

  bool visible_ = false;
  bool screen_updating_ = true;
  bool display_alerts_ = true;
  std::vector<std::shared_ptr<BookState>> open_books_;  // in opening order; the last is active
  std::optional<Clipboard> clipboard_;
};

void FileRange::copy() {
  live();
  single_area("Copy");
  app_.copied(book_, sheet_, rect_);
}

void FileRange::paste_all() {
  xlsx::WorkbookEditor& editor = book_->edit();
  single_area("Paste");
  const std::optional<Clipboard>& clip = app_.clipboard();
  if (!clip) fail(FAILURE_KIND_AUTOMATION, "nothing to paste: no range was copied");
  std::shared_ptr<BookState> source = clip->book.lock();
  if (source != book_ || clip->sheet != sheet_) {
    // The editor pastes within one sheet, which is all the fill needs.
    fail(FAILURE_KIND_AUTOMATION, "paste from another sheet or workbook is not supported");
  }
  xlsx::CellRect from = clip->rect;
  guarded([&] { editor.copy_range(sheet_, from, rect_); });
}

Application& FileWorkbook::application() { return app_; }

void FileWorkbook::close_without_saving() {
  book_->edit();
  book_->editor.reset();
  app_.closed(book_);
}

FileInstances::FileInstances() = default;
FileInstances::~FileInstances() = default;

bool FileInstances::is_running() { return application_ != nullptr; }

Application& FileInstances::active() {
  if (!application_) fail(FAILURE_KIND_AUTOMATION, "no instance is running");
  return *application_;
}

Application& FileInstances::start_invisible() {
  if (!application_) application_ = std::make_unique<FileApplication>();
  application_->set_visible(false);
  return *application_;
}

std::unique_ptr<Instances> make_file_instances() { return std::make_unique<FileInstances>(); }

}  // namespace kalvora::workbook_automation
