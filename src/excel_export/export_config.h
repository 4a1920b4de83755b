#pragma once
// The export configuration: the Excel_Workbooks and Excel_Sheets sheets of the
// configuration workbook (which workbooks to produce, and what fills which
// target of each), read, checked row by row, and checked against the
// templates. Problems are returned as messages for the caller to show; only
// a configuration workbook that exists but cannot be read throws.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundations/json.h"

namespace kalvora::console {
class Console;
}
namespace kalvora::mapping {
class InclusionsMappingConfig;
}

namespace kalvora::excel_export {

using foundations::Json;

// A workbook configuration (`workbook_config`) is one accepted Excel_Workbooks
// row and a sheet configuration (`sheet_config`) one accepted Excel_Sheets
// row: an ordered JSON object from column name to cell value (as stored: a
// formula cell gives its formula text), holding every named column of the
// sheet. In a sheet configuration `filter_condition`, `sort_keys` and
// `value_replacement` hold their parsed JSON, or null when not given.
struct ExcelConfig {
  std::optional<std::vector<Json>> workbook_configs;
  std::optional<std::vector<Json>> sheet_configs;
};

struct ExcelConfigLoad {
  std::optional<std::vector<Json>> workbook_configs;
  std::optional<std::vector<Json>> sheet_configs;
  bool has_error = false;  // exactly when `messages` is not empty
  std::vector<std::string> messages;
};

struct ExcelConfigValidation {
  bool has_error = false;  // exactly when `messages` is not empty
  std::vector<std::string> messages;
};

// The console of the export; nullptr until one is handed over.
console::Console* export_console();
void set_export_console(console::Console* console);

// The workbook's policy for an existing output file; "Overwrite" when the
// sheet has no `if_output_exists` column.
std::string output_action(const Json& workbook_config);

// Reads both sheets of the configuration workbook in `config_dir`. A faulty
// row gets one message (its first failed check) and is left out; the other
// rows are still read. A missing workbook is logged at critical level and
// printed in bold red on the export console; any other failure to open it
// throws (xlsx::XlsxError). `console`, when given, becomes the export console.
ExcelConfigLoad load_excel_export_config(const std::string& config_dir,
                                         console::Console* console = nullptr);

// Checks every workbook configuration's template (in `config_dir`) and the
// targets of its sheet configurations: that each target exists as a defined
// name or a table, that a "Variable" target is one cell, and that a table
// target is one row high and wide enough for its column mapping. Reads
// templates only; never throws for a missing or unreadable template.
// `console`, when given, becomes the export console.
ExcelConfigValidation validate_excel_config(
    const std::optional<ExcelConfig>& excel_config, console::Console* console,
    const mapping::InclusionsMappingConfig& inclusions_mapping_config,
    const std::vector<Json>& organizations_mapping_config, const std::string& config_dir);

}  // namespace kalvora::excel_export
