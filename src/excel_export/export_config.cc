/*
 * Reads the export configuration workbook into JSON rows and checks these rows against the
 * templates they name. Loading comes first: load_excel_export_config drops faulty rows with a
 * message, and validate_excel_config takes the remaining lists and compares each sheet row's
 * target with the template of the workbook row that has the same workbook_id. Both gather messages
 * instead of stopping at the first bad row, and set has_error when there are some. The console
 * given to either function is remembered for the whole process.
 */
#include "excel_export/export_config.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <utility>

#include "console/console.h"
#include "excel_export/table_shaping.h"
#include "excel_export/workbook_geometry.h"
#include "foundations/constants.h"
#include "foundations/file_path.h"
#include "foundations/log.h"
#include "foundations/value_text.h"
#include "mapping/mapping.h"
#include "xlsx/workbook.h"

namespace kalvora::excel_export {

namespace fs = std::filesystem;
using foundations::text_form;

namespace {

// Not owned. A null console passed to the loader or the validation leaves the earlier one in
// place, so whoever registered it must clear it through set_export_console before destroying it.
console::Console* _export_console = nullptr;

// Stricter than not_given: 0, false and a text of blanks count as content here.
bool is_empty_cell(const Json& value) {
  return value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty());
}

// Empty, 0, false or the empty text.
bool not_given(const Json& value) {
  // The type decides: a workbook_id stored as the number 0 counts as missing, while the text "0"
  // counts as given.
  if (is_empty_cell(value)) return true;
  if (value.is_boolean()) return !value.get<bool>();
  if (value.is_number()) return value.get<double>() == 0;
  return false;
}

// Returns a reference into the row, or to one shared null when the column does not exist, so
// callers need no separate test. The row must outlive the result.
const Json& cell_of(const Json& row, std::string_view column) {
  static const Json absent;
  auto it = row.find(std::string(column));
  return it == row.end() ? absent : *it;
}

template <std::size_t N>
bool is_one_of(const Json& value, const std::array<std::string_view, N>& allowed) {
  // Numbers and null are rejected here, and texts must match exactly, including their case.
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  return std::find(allowed.begin(), allowed.end(), text) != allowed.end();
}

template <std::size_t N>
std::string list_text(const std::array<std::string_view, N>& items) {
  std::string text = "[";
  // Two items A and B give ['A', 'B']: the separator is added before each item but the first.
  for (std::size_t i = 0; i < N; ++i) text += (i ? ", '" : "'") + std::string(items[i]) + "'";
  return text + "]";
}

// A configuration sheet read as stored, its columns found by their row-1 names.
class ConfigSheet {
 public:
  // Keeps a reference to the sheet, so the workbook must outlive this object. Columns count from
  // 1. One with an empty header cell gets no entry and is therefore left out of cells().
  explicit ConfigSheet(const xlsx::Sheet& sheet) : sheet_(sheet) {
    for (int column = 1; column <= sheet.max_column(); ++column) {
      Json name = sheet.stored_value(1, column);
      if (is_empty_cell(name)) continue;
      header_.emplace_back(column, text_form(name));
    }
  }

  int last_row() const { return sheet_.max_row(); }

  bool has_column(std::string_view name) const {
    return std::any_of(header_.begin(), header_.end(),
                       [&](const auto& entry) { return entry.second == name; });
  }

  bool row_is_empty(int row) const {
    // Looks at columns without a header too. A row with a stray value in such a column is not
    // empty and goes on to the row checks.
    for (int column = 1; column <= sheet_.max_column(); ++column) {
      if (!is_empty_cell(sheet_.stored_value(row, column))) return false;
    }
    return true;
  }

  // Column name -> cell; a repeated name keeps its first place and the
  // value of its rightmost column.
  Json cells(int row) const {
    Json cells = Json::object();
    for (const auto& [column, name] : header_) cells[name] = sheet_.stored_value(row, column);
    return cells;
  }

 private:
  const xlsx::Sheet& sheet_;
  std::vector<std::pair<int, std::string>> header_;
};

bool has_sheet(const xlsx::Workbook& workbook, std::string_view name) {
  std::vector<std::string> names = workbook.sheet_names();
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The first failed check of an Excel_Workbooks row, or "".
std::string check_workbook_row(const Json& cells, bool has_action_column, int row) {
  // The order of the checks decides which fault is reported, since a row yields at most one
  // message.
  for (std::string_view column :
       {"workbook_id", "workbook_template_name", "output_file_name_template"}) {
    if (not_given(cell_of(cells, column))) {
      return fmt::format("Row {}: '{}' is mandatory", row, column);
    }
  }
  // A missing column means overwrite for the whole sheet. If the column exists, an empty cell does
  // not fall back to that: null is not among the allowed actions, so the row is rejected.
  Json action = has_action_column ? cell_of(cells, "if_output_exists")
                                  : Json(foundations::OUTPUT_ACTION_OVERWRITE);
  if (!is_one_of(action, foundations::OUTPUT_ACTIONS)) {
    return fmt::format("Row {}: 'if_output_exists' must be one of {}", row,
                       list_text(foundations::OUTPUT_ACTIONS));
  }
  return {};
}

constexpr std::string_view JSON_COLUMNS[] = {"filter_condition", "sort_keys", "value_replacement"};

// The first failed check of an Excel_Sheets row, or ""; parses the JSON
// columns in place.
std::string check_sheet_row(Json& cells, int row) {
  const Json& source_type = cell_of(cells, "source_type");
  if (not_given(source_type)) return fmt::format("Row {}: 'source_type' is mandatory", row);
  if (!is_one_of(source_type, foundations::SOURCE_TYPES)) {
    return fmt::format("Row {}: 'source_type' must be one of {}", row,
                       list_text(foundations::SOURCE_TYPES));
  }
  for (std::string_view column : {"source", "target_name"}) {
    if (not_given(cell_of(cells, column))) {
      return fmt::format("Row {}: '{}' is mandatory", row, column);
    }
  }
  for (std::string_view column : JSON_COLUMNS) {
    // The lookup by key adds a column that the sheet lacks, so an accepted row has all three keys.
    // Cells not given become null, texts are replaced by their parsed value, and other values stay
    // as stored.
    Json& cell = cells[std::string(column)];
    if (not_given(cell)) {
      cell = nullptr;
    } else if (cell.is_string()) {
      try {
        cell = foundations::parse_json(cell.get_ref<const std::string&>());
      } catch (const foundations::JsonParseError&) {
        // Gives up the whole row: the caller drops it, so a half-parsed row does not reach the
        // export.
        return fmt::format("Row {}, field '{}': Invalid JSON format", row, column);
      }
    }
  }
  return {};
}

// Whether `name` is a workbook-level defined name or a table of the template.
bool target_exists(const xlsx::Workbook& book, const std::string& name) {
  for (const xlsx::DefinedName& defined : book.defined_names()) {
    // Names local to one sheet are passed over here; a target must be found from the workbook as a
    // whole.
    if (!defined.local_sheet && defined.name == name) return true;
  }
  for (const std::string& sheet_name : book.sheet_names()) {
    const xlsx::Sheet* sheet = book.sheet(sheet_name);
    if (sheet == nullptr) continue;
    for (const xlsx::Table& table : sheet->tables()) {
      // A table can carry two names, and either one makes it a valid target.
      if (table.display_name == name || table.name == name) return true;
    }
  }
  return false;
}

void validate_target(const xlsx::Workbook& book, const Json& sheet_config,
                     const std::string& template_name, const std::string& workbook_id,
                     const mapping::InclusionsMappingConfig& inclusions_mapping_config,
                     const std::vector<Json>& organizations_mapping_config,
                     std::vector<std::string>& messages) {
  // Goes from existence to size to mapping, as each step needs the one before. Findings are
  // appended to messages, so one target can add several.
  const std::string target = text_form(cell_of(sheet_config, "target_name"));
  if (!target_exists(book, target)) {
    messages.push_back(
        fmt::format("Named range '{}' (template: {}, workbook_id: {}) not found in template",
                    target, template_name, workbook_id));
    return;
  }
  const Json& source_type = cell_of(sheet_config, "source_type");
  std::optional<TemplateDimensions> extent = _get_named_range_dimensions(book, target);
  // Without known dimensions there is nothing to measure, and the target passes without a message.
  if (!extent) return;
  if (source_type == foundations::SOURCE_TYPE_VARIABLE) {
    if (extent->height != 1 || extent->width != 1) {
      messages.push_back(fmt::format(
          "Target '{}' (template: {}) for Variable source must reference a single cell (found "
          "{}x{})",
          target, template_name, extent->height, extent->width));
    }
    return;
  }
  const bool inclusions = source_type == foundations::SOURCE_TYPE_INCLUSIONS;
  if (!inclusions && source_type != foundations::SOURCE_TYPE_ORGANIZATIONS) return;
  const std::string type_text = text_form(source_type);
  // Does not return after this message, so a target that is both too high and too narrow is
  // reported for both in one run.
  if (extent->height != 1) {
    messages.push_back(fmt::format(
        "Target '{}' (template: {}, source_type: {}) must have height=1 (found height={}). "
        "Template row must be a single row.",
        target, template_name, type_text, extent->height));
  }
  const Json& source = cell_of(sheet_config, "source");
  if (not_given(source)) return;
  std::optional<ColumnMapping> mapping;
  // The width check needs column indexes from a mapping. With an empty mapping configuration, or
  // none found for this source, it is left out.
  if (inclusions && !inclusions_mapping_config.empty()) {
    mapping = _get_column_mapping(inclusions_mapping_config, text_form(source), type_text);
  } else if (!inclusions && !organizations_mapping_config.empty()) {
    mapping = _get_column_mapping(organizations_mapping_config, text_form(source), type_text);
  }
  if (!mapping) return;
  // Indexes count from 0, so the width must exceed the largest one. With indexes 0, 2 and 5 the
  // maximum is 5: a width of 5 is reported, a width of 6 passes. Gaps in the indexes do not
  // matter.
  std::int64_t max_index = 0;
  for (const auto& [index, path] : *mapping) max_index = std::max(max_index, index);
  if (max_index >= extent->width) {
    messages.push_back(fmt::format(
        "Target '{}' (template: {}) width={} is insufficient. Maximum column index from mapping "
        "is {} (0-based). Width must be > {}.",
        target, template_name, extent->width, max_index, max_index));
  }
}

}  // namespace

console::Console* export_console() { return _export_console; }
void set_export_console(console::Console* console) { _export_console = console; }

// Follows the same rule as check_workbook_row: rows from a sheet without this column lack the key
// and are overwritten.
std::string output_action(const Json& workbook_config) {
  auto it = workbook_config.find("if_output_exists");
  if (it == workbook_config.end()) return std::string(foundations::OUTPUT_ACTION_OVERWRITE);
  return text_form(*it);
}

ExcelConfigLoad load_excel_export_config(const std::string& config_dir, console::Console* console) {
  if (console != nullptr) set_export_console(console);
  ExcelConfigLoad result;
  // Moves the result out together with the messages and lists gathered so far, so each use must
  // return at once and not touch result again.
  auto fail = [&](std::string message) {
    result.messages.push_back(std::move(message));
    result.has_error = true;
    return std::move(result);
  };

  const fs::path path =
      foundations::utf8_path(config_dir) / foundations::DASHBOARD_CONFIG_FILE_NAME;
  // The overload with an error code reports a failed lookup through that code instead of throwing.
  std::error_code ignored;
  if (!fs::exists(path, ignored)) {
    std::string message = "Error: Configuration file not found at: " + foundations::path_utf8(path);
    // Logged and printed on the spot, unlike the other failures below, which are handed back as
    // messages alone.
    foundations::log().critical(message);
    if (export_console() != nullptr) export_console()->print(message, console::Style::kBoldRed);
    return fail(std::move(message));
  }
  xlsx::Workbook workbook = xlsx::Workbook::open(path);

  if (!has_sheet(workbook, foundations::EXCEL_WORKBOOKS_TABLE_NAME)) {
    return fail(fmt::format("Error: Sheet '{}' not found in configuration file.",
                            foundations::EXCEL_WORKBOOKS_TABLE_NAME));
  }
  std::vector<Json> workbooks;
  try {
    ConfigSheet sheet(*workbook.sheet(foundations::EXCEL_WORKBOOKS_TABLE_NAME));
    const bool has_action_column = sheet.has_column("if_output_exists");
    // Row 1 holds the column names. Row numbers in messages are those of the sheet, because empty
    // rows are skipped without renumbering.
    for (int row = 2; row <= sheet.last_row(); ++row) {
      if (sheet.row_is_empty(row)) continue;
      Json cells = sheet.cells(row);
      if (std::string fault = check_workbook_row(cells, has_action_column, row); !fault.empty()) {
        result.messages.push_back(std::move(fault));
        continue;
      }
      workbooks.push_back(std::move(cells));
    }
  } catch (const std::exception& error) {
    return fail(fmt::format("Error loading {} sheet: {}", foundations::EXCEL_WORKBOOKS_TABLE_NAME,
                            error.what()));
  }
  // Set once the whole sheet has been read, so an exception above leaves the list absent. Setting
  // it before the next check means a missing second sheet still returns the workbooks.
  result.workbook_configs = std::move(workbooks);

  if (!has_sheet(workbook, foundations::EXCEL_SHEETS_TABLE_NAME)) {
    return fail(fmt::format("Error: Sheet '{}' not found in configuration file.",
                            foundations::EXCEL_SHEETS_TABLE_NAME));
  }
  std::vector<Json> sheets;
  try {
    ConfigSheet sheet(*workbook.sheet(foundations::EXCEL_SHEETS_TABLE_NAME));
    for (int row = 2; row <= sheet.last_row(); ++row) {
      if (sheet.row_is_empty(row)) continue;
      Json cells = sheet.cells(row);
      // A sheet row without a workbook_id is skipped without a message, whereas a workbook row
      // without one is a fault.
      if (not_given(cell_of(cells, "workbook_id"))) continue;
      if (std::string fault = check_sheet_row(cells, row); !fault.empty()) {
        result.messages.push_back(std::move(fault));
        continue;
      }
      sheets.push_back(std::move(cells));
    }
  } catch (const std::exception& error) {
    // The rows accepted before the exception are kept in the result alongside the error.
    result.sheet_configs = std::move(sheets);
    return fail(fmt::format("Error loading {} sheet: {}", foundations::EXCEL_SHEETS_TABLE_NAME,
                            error.what()));
  }
  result.sheet_configs = std::move(sheets);
  // Also covers the messages from the workbook rows: one dropped row in either sheet marks the
  // load as faulty, though both lists are filled.
  result.has_error = !result.messages.empty();
  return result;
}

ExcelConfigValidation validate_excel_config(
    const std::optional<ExcelConfig>& excel_config, console::Console* console,
    const mapping::InclusionsMappingConfig& inclusions_mapping_config,
    const std::vector<Json>& organizations_mapping_config, const std::string& config_dir) {
  if (console != nullptr) set_export_console(console);
  ExcelConfigValidation result;
  // Nothing to compare is not an error here: absent or empty lists give a result without messages.
  if (!excel_config || !excel_config->workbook_configs || !excel_config->sheet_configs ||
      excel_config->workbook_configs->empty() || excel_config->sheet_configs->empty()) {
    return result;
  }
  std::vector<std::string>& messages = result.messages;
  for (const Json& workbook_config : *excel_config->workbook_configs) {
    const std::string template_name = text_form(cell_of(workbook_config, "workbook_template_name"));
    const Json& workbook_id = cell_of(workbook_config, "workbook_id");
    const std::string id_text = text_form(workbook_id);
    const fs::path template_path =
        foundations::utf8_path(config_dir) / foundations::utf8_path(template_name);
    std::error_code ignored;
    if (!fs::exists(template_path, ignored)) {
      messages.push_back(fmt::format("Template '{}' (workbook_id: {}) not found in config/",
                                     template_name, id_text));
      continue;
    }
    // Declared outside the try block because the target checks below still need the open workbook;
    // the catch then covers reading alone.
    std::optional<xlsx::Workbook> book;
    try {
      book.emplace(xlsx::Workbook::open(template_path));
      // Every sheet is read now, so that a damaged part is reported as an
      // unreadable template rather than met halfway through its targets.
      for (const std::string& name : book->sheet_names()) book->sheet(name);
    } catch (const std::exception& error) {
      messages.push_back(
          fmt::format("Template '{}' (workbook_id: {}) is not a valid Excel file: {}",
                      template_name, id_text, error.what()));
      continue;
    }
    for (const Json& sheet_config : *excel_config->sheet_configs) {
      // Compares the stored values, not the text form used in messages. A sheet row that matches
      // no workbook row is not checked and gives no message.
      if (!foundations::values_equal(cell_of(sheet_config, "workbook_id"), workbook_id)) continue;
      validate_target(*book, sheet_config, template_name, id_text, inclusions_mapping_config,
                      organizations_mapping_config, messages);
    }
  }
  result.has_error = !messages.empty();
  return result;
}

}  // namespace kalvora::excel_export
