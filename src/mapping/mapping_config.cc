// Loading the Inclusions_Mapping and Organizations_Mapping sheets.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "console/console.h"
#include "foundations/constants.h"
#include "foundations/errors.h"
#include "foundations/file_path.h"
#include "foundations/log.h"
#include "foundations/value_text.h"
#include "mapping/mapping.h"
#include "xlsx/workbook.h"

namespace kalvora::mapping {
namespace {

using console::Style;
using foundations::ConfigurationError;

// Every failure the loaders report goes through here: the same text reaches the log, the console
// and the exception. Because it never returns, code after a null check such as the one on the
// inclusions sheet may use the pointer without an else branch.
[[noreturn]] void fail(console::Console& console, const std::string& message) {
  foundations::log().critical(message);
  console.print(message, Style::kBoldRed);
  throw ConfigurationError(message);
}

xlsx::Workbook open_config_workbook(console::Console& console, const std::string& config_dir) {
  const std::filesystem::path path =
      foundations::utf8_path(config_dir) / foundations::DASHBOARD_CONFIG_FILE_NAME;
  // The overload taking an error_code returns false instead of throwing, so a path that cannot be
  // examined is reported like a missing file.
  std::error_code ignored;
  if (!std::filesystem::exists(path, ignored)) {
    fail(console, "Error: Configuration file not found at: " + foundations::path_utf8(path));
  }
  return xlsx::Workbook::open(path);
}

// Only null and the empty string count as empty; 0, false and a blank space are content.
bool is_empty_cell(const Json& value) {
  return value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty());
}

struct Header {
  int column;
  std::string name;
};

// Row 1's names with their columns; unnamed columns are left out.
std::vector<Header> read_header(const xlsx::Sheet& sheet) {
  std::vector<Header> header;
  for (int column = 1; column <= sheet.max_column(); ++column) {
    const Json& value = sheet.value(1, column);
    if (is_empty_cell(value)) continue;
    header.push_back({column, foundations::text_form(value)});
  }
  return header;
}

// The row's cells by column name. A repeated name keeps its first place and
// the value of its rightmost column.
Json read_cells(const xlsx::Sheet& sheet, const std::vector<Header>& header, int row) {
  Json cells = Json::object();
  for (const auto& [column, name] : header) cells[name] = sheet.value(row, column);
  return cells;
}

// Looks at every column up to the sheet's last, also those without a name in row 1, so a stray
// value under an unnamed column keeps the row from counting as empty.
bool is_empty_row(const xlsx::Sheet& sheet, int row) {
  for (int column = 1; column <= sheet.max_column(); ++column) {
    if (!is_empty_cell(sheet.value(row, column))) return false;
  }
  return true;
}

}  // namespace

InclusionsMappingConfig load_inclusions_mapping_config(console::Console& console,
                                                       const std::string& config_dir) {
  xlsx::Workbook workbook = open_config_workbook(console, config_dir);
  const xlsx::Sheet* sheet = workbook.sheet(foundations::INCLUSIONS_MAPPING_TABLE_NAME);
  if (sheet == nullptr) {
    fail(console, "Error: Sheet ''" + std::string(foundations::INCLUSIONS_MAPPING_TABLE_NAME) +
                      "'' not found in the configuration file.");
  }
  std::vector<Header> header = read_header(*sheet);
  std::vector<FieldConfig> fields;
  // Empty rows do not end this sheet: each row up to the last goes to make_field_config, so a gap
  // between fields is an error and not an end mark.
  for (int row = 2; row <= sheet->max_row(); ++row) {
    try {
      // An empty result means the row is to be skipped. The sheet's own row number goes along for
      // the error messages.
      if (auto field = make_field_config(read_cells(*sheet, header, row), row)) {
        fields.push_back(std::move(*field));
      }
    } catch (const ConfigurationError& error) {
      // Sends the row's message through the log and console as well, and ends the load at the
      // first faulty row.
      fail(console, error.what());
    }
  }
  // Taken before the move below, after which the vector's size can no longer be relied on.
  std::size_t count = fields.size();
  InclusionsMappingConfig config(std::move(fields));
  console.print(
      "Loaded " + std::to_string(count) + " fields from inclusions mapping configuration.",
      Style::kGreen);
  return config;
}

std::vector<Json> load_organizations_mapping_config(console::Console& console,
                                                    const std::string& config_dir) {
  std::vector<Json> rows;
  {
    // Opened outside the try, so a missing file keeps its own message without the parsing prefix.
    // The surrounding block closes the workbook before the summary is printed.
    xlsx::Workbook workbook = open_config_workbook(console, config_dir);
    const xlsx::Sheet* sheet = nullptr;
    try {
      sheet = workbook.sheet(foundations::ORGANIZATIONS_MAPPING_TABLE_NAME);
      if (sheet == nullptr) {
        foundations::log().info(
            "Sheet 'Organizations_Mapping' not found in configuration file. Organizations "
            "mapping is optional.");
        return rows;
      }
      std::vector<Header> header = read_header(*sheet);
      // The bound is tested first, so no row past the last is read. With rows 2 and 3 filled and
      // row 4 empty, two entries are kept whatever row 5 holds.
      for (int row = 2; row <= sheet->max_row() && !is_empty_row(*sheet, row); ++row) {
        rows.push_back(read_cells(*sheet, header, row));
      }
    } catch (const std::exception& error) {
      fail(console, "Error parsing organizations mapping: " + std::string(error.what()));
    }
  }
  if (rows.empty()) {
    console.print("No organizations mapping found (this is optional).", Style::kYellow);
  } else {
    console.print("Loaded " + std::to_string(rows.size()) +
                      " organizations from organizations mapping configuration.",
                  Style::kGreen);
  }
  return rows;
}

}  // namespace kalvora::mapping
