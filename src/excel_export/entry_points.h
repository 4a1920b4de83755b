#pragma once
// How the run driver reaches the export: the check of the export
// configuration before anything is collected, the export at the end of a
// normal run, and the Excel-only mode, which regenerates the workbooks from
// the two JSON files on disk. Each reports its failures and returns; only a
// configuration workbook that exists but cannot be read throws (its
// xlsx::XlsxError, from the configuration check), for the run driver's
// failure handler to report.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "excel_export/data_files.h"
#include "excel_export/export_config.h"
#include "foundations/json.h"

namespace kalvora::console {
class Console;
}
namespace kalvora::mapping {
class InclusionsMappingConfig;
}

namespace kalvora::excel_export {

// The console of the whole export subsystem.
void set_dependencies(console::Console* console);

// The export configuration's errors as both the Excel-only mode and the
// configuration check list them: a bold red heading, then the messages
// numbered from 1 between two rules.
void print_configuration_errors(console::Console& console,
                                const std::vector<std::string>& messages);

struct ExportPreparation {
  std::optional<ExcelConfig> excel_config;
  bool critical = false;
  std::vector<std::string> messages;
};

// `inclusions_mapping_config` / `organizations_mapping_config` nullptr: the
// mapping configuration could not be loaded (same as empty).
ExportPreparation prepare_excel_export(
    const mapping::InclusionsMappingConfig* inclusions_mapping_config,
    const std::vector<Json>* organizations_mapping_config);

struct NormalModeExport {
  bool succeeded = true;
  std::string error;  // empty on success or skip
};

NormalModeExport run_normal_mode_export(
    bool excel_enabled, const std::optional<ExcelConfig>& excel_config,
    const mapping::InclusionsMappingConfig* inclusions_mapping_config,
    const std::vector<Json>* organizations_mapping_config);

// `args` is not interpreted; empty file names mean the default data files.
void export_excel_only(const std::vector<std::string>& args, std::string_view inclusions_file,
                       std::string_view organizations_file,
                       const mapping::InclusionsMappingConfig* inclusions_mapping_config,
                       const std::vector<Json>* organizations_mapping_config);

// The parsed file, or absent when it is missing, unreadable, not JSON, or
// holds null (each logged). With `fields_read`, the records of an array keep
// only the members those field paths read (parse_json_file_projected).
std::optional<Json> _load_json_file_internal(std::string_view file_name,
                                             const FieldPathSet* fields_read = nullptr);

}  // namespace kalvora::excel_export
