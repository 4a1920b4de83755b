#include "excel_export/entry_points.h"

#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

#include "console/console.h"
#include "excel_export/export_dependencies.h"
#include "excel_export/workbook_export.h"
#include "foundations/constants.h"
#include "foundations/failure_text.h"
#include "foundations/file_path.h"
#include "foundations/json_reader.h"
#include "foundations/log.h"
#include "mapping/mapping.h"

namespace kalvora::excel_export {
namespace {

using console::Style;
using foundations::log;

constexpr std::string_view EXCEL_EXPORT_BANNER = "═══ Excel Export ═══";
constexpr std::string_view EXCEL_ONLY_BANNER = "═══ EXCEL ONLY MODE ═══";
constexpr std::string_view DATA_FILES_MESSAGE = "Could not load data files for Excel export";

void print(std::string_view text = {}, Style style = Style::kPlain) {
  if (console::Console* console = export_console()) console->print(text, style);
}

void print_banner(std::string_view banner) {
  print();
  print(banner, Style::kBoldCyan);
  print();
}

// An absent mapping configuration is passed on as an empty one: the export
// then finds no column mapping rather than no configuration at all.
const mapping::InclusionsMappingConfig& or_empty(const mapping::InclusionsMappingConfig* config) {
  static const mapping::InclusionsMappingConfig empty;
  return config != nullptr ? *config : empty;
}
const std::vector<Json>& or_empty(const std::vector<Json>* config) {
  static const std::vector<Json> empty;
  return config != nullptr ? *config : empty;
}

struct DataFiles {
  std::optional<Json> inclusions;
  std::optional<Json> organizations;
  bool loaded() const { return inclusions.has_value() && organizations.has_value(); }
};

// The inclusion records keep only the fields the configuration reads (they
// are most of the export's memory); without a configuration, everything.
DataFiles load_data_files(std::string_view inclusions_file, std::string_view organizations_file,
                          const std::optional<ExcelConfig>& excel_config,
                          const mapping::InclusionsMappingConfig* inclusions_mapping_config) {
  std::optional<FieldPathSet> fields_read;
  if (excel_config) {
    fields_read = inclusion_fields_read(*excel_config, or_empty(inclusions_mapping_config));
  }
  DataFiles files;
  files.inclusions =
      _load_json_file_internal(inclusions_file, fields_read ? &*fields_read : nullptr);
  files.organizations = _load_json_file_internal(organizations_file);
  return files;
}

ExportResult run_export(const DataFiles& files, const std::optional<ExcelConfig>& excel_config,
                        const mapping::InclusionsMappingConfig* inclusions_mapping_config,
                        const std::vector<Json>* organizations_mapping_config) {
  log().info("Starting Excel export: " + std::to_string(files.inclusions->size()) +
             " inclusions, " + std::to_string(files.organizations->size()) + " organizations");
  return export_to_excel(*files.inclusions, *files.organizations, excel_config,
                         or_empty(inclusions_mapping_config),
                         or_empty(organizations_mapping_config));
}

}  // namespace

void set_dependencies(console::Console* console) { set_export_console(console); }

void print_configuration_errors(console::Console& console,
                                const std::vector<std::string>& messages) {
  std::string rule;
  for (int i = 0; i < 36; ++i) rule += "─";
  console.print("⚠ CRITICAL CONFIGURATION ERROR(S) DETECTED", Style::kBoldRed);
  console.print(rule, Style::kBoldRed);
  for (std::size_t i = 0; i < messages.size(); ++i) {
    console.print("Error " + std::to_string(i + 1) + ": " + messages[i], Style::kBoldRed);
  }
  console.print(rule, Style::kBoldRed);
}

ExportPreparation prepare_excel_export(
    const mapping::InclusionsMappingConfig* inclusions_mapping_config,
    const std::vector<Json>* organizations_mapping_config) {
  auto missing = [](std::string message) {
    log().error(message);
    print("✗ " + message, Style::kBoldRed);
    return ExportPreparation{std::nullopt, true, {std::move(message)}};
  };
  if (inclusions_mapping_config == nullptr || inclusions_mapping_config->empty()) {
    return missing("Inclusions mapping configuration must be provided and non-empty");
  }
  if (organizations_mapping_config == nullptr || organizations_mapping_config->empty()) {
    return missing("Organizations mapping configuration must be provided and non-empty");
  }

  log().info("Loading Excel export configuration...");
  const std::string config_dir = foundations::path_utf8(export_config_dir());
  ExcelConfigLoad load = load_excel_export_config(config_dir, export_console());
  ExportPreparation result;
  result.excel_config =
      ExcelConfig{std::move(load.workbook_configs), std::move(load.sheet_configs)};
  const ExcelConfig& config = *result.excel_config;

  if (load.has_error) {
    result.critical = true;
    result.messages.push_back("Critical errors in Excel Export Config");
    for (std::string& message : load.messages) result.messages.push_back(std::move(message));
    log().warning(result.messages.front());
    print("✗ Critical errors in Excel Export Config", Style::kBoldRed);
    return result;
  }
  if (!config.workbook_configs || config.workbook_configs->empty() || !config.sheet_configs ||
      config.sheet_configs->empty()) {
    result.messages.push_back("Excel export configuration is empty");
    log().warning(result.messages.front());
    print("✗ " + result.messages.front(), Style::kBoldRed);
    return result;
  }

  log().info("Validating Excel export configuration...");
  ExcelConfigValidation validation =
      validate_excel_config(result.excel_config, export_console(), *inclusions_mapping_config,
                            *organizations_mapping_config, config_dir);
  if (!validation.messages.empty()) {
    if (validation.has_error) print("✗ Critical validation errors found", Style::kBoldRed);
  } else {
    log().info("✓ Excel export configuration validated successfully");
  }
  result.critical = validation.has_error;
  result.messages = std::move(validation.messages);
  return result;
}

NormalModeExport run_normal_mode_export(
    bool excel_enabled, const std::optional<ExcelConfig>& excel_config,
    const mapping::InclusionsMappingConfig* inclusions_mapping_config,
    const std::vector<Json>* organizations_mapping_config) {
  if (!excel_enabled || !excel_config) {
    log().info("Excel export not enabled or config missing, skipping");
    return {};
  }
  print_banner(EXCEL_EXPORT_BANNER);
  log().info("NORMAL MODE: Starting Excel export");

  try {
    // The files just written are read back, so that a normal run and the
    // Excel-only mode export from the same data.
    const DataFiles files =
        load_data_files(foundations::INCLUSIONS_FILE_NAME, foundations::ORGANIZATIONS_FILE_NAME,
                        excel_config, inclusions_mapping_config);
    if (!files.loaded()) {
      log().error("NORMAL MODE: " + std::string(DATA_FILES_MESSAGE));
      print("✗ " + std::string(DATA_FILES_MESSAGE), Style::kBoldRed);
      print();
      return {false, std::string(DATA_FILES_MESSAGE)};
    }
    const ExportResult result =
        run_export(files, excel_config, inclusions_mapping_config, organizations_mapping_config);
    if (result.success) {
      log().info("NORMAL MODE: Excel export completed successfully");
      return {};
    }
    std::string message =
        "Excel export completed with " + std::to_string(result.failed) + " error(s)";
    log().warning("NORMAL MODE: " + message);
    return {false, std::move(message)};
  } catch (const std::exception& e) {
    std::string message = "Unexpected error during Excel export: " + std::string(e.what());
    log().write(foundations::LogLevel::kError, "NORMAL MODE: " + message,
                foundations::failure_trace(std::current_exception()));
    print("✗ " + message, Style::kBoldRed);
    print();
    return {false, std::move(message)};
  }
}

void export_excel_only(const std::vector<std::string>& /*args*/, std::string_view inclusions_file,
                       std::string_view organizations_file,
                       const mapping::InclusionsMappingConfig* inclusions_mapping_config,
                       const std::vector<Json>* organizations_mapping_config) {
  if (inclusions_file.empty()) inclusions_file = foundations::INCLUSIONS_FILE_NAME;
  if (organizations_file.empty()) organizations_file = foundations::ORGANIZATIONS_FILE_NAME;

  print_banner(EXCEL_ONLY_BANNER);
  log().info("EXCEL ONLY MODE: Validating Excel configuration");
  const ExportPreparation preparation =
      prepare_excel_export(inclusions_mapping_config, organizations_mapping_config);

  if (preparation.critical) {
    console::Console* console = export_console();
    print();
    if (console != nullptr) print_configuration_errors(*console, preparation.messages);
    print();
    if (console != nullptr) {
      // A cancelled question counts as no.
      if (console->confirm("⚠ Continue anyway?", false).value_or(false) == false) {
        print("Aborted by user", Style::kBoldRed);
        log().warning("EXCEL ONLY MODE: Aborted by user due to critical errors");
        return;
      }
    } else {
      // Nowhere to ask: the notices go where the question would have gone.
      print("⚠ Confirmation not available, cannot ask whether to continue", Style::kBoldYellow);
      print("Proceeding with export despite critical errors", Style::kBoldYellow);
    }
  }

  log().info("EXCEL ONLY MODE: Loading data files");
  const DataFiles files = load_data_files(inclusions_file, organizations_file,
                                          preparation.excel_config, inclusions_mapping_config);
  if (!files.loaded()) {
    print("✗ Error: " + std::string(DATA_FILES_MESSAGE), Style::kBoldRed);
    log().error("EXCEL ONLY MODE: Data file loading failed");
    return;
  }

  print_banner(EXCEL_EXPORT_BANNER);
  log().info("EXCEL ONLY MODE: Executing export");

  if (!preparation.excel_config) {
    print("✗ Could not load Excel configuration", Style::kBoldRed);
    print();
    log().error("EXCEL ONLY MODE: Excel config missing");
    return;
  }
  try {
    const ExportResult result = run_export(files, preparation.excel_config,
                                           inclusions_mapping_config, organizations_mapping_config);
    if (result.success) {
      log().info("EXCEL ONLY MODE: Export completed successfully");
    } else {
      log().warning("EXCEL ONLY MODE: Export completed with " + std::to_string(result.failed) +
                    " error(s)");
    }
  } catch (const std::exception& e) {
    std::string message = "Excel export failed: " + std::string(e.what());
    log().write(foundations::LogLevel::kError, "EXCEL ONLY MODE: " + message,
                foundations::failure_trace(std::current_exception()));
    print("✗ " + message, Style::kBoldRed);
    print();
  }
}

std::optional<Json> _load_json_file_internal(std::string_view file_name,
                                             const FieldPathSet* fields_read) {
  const std::string file(file_name);
  std::filesystem::path path = foundations::utf8_path(file);
  // Relative names are the files of the working directory the export writes to.
  if (path.is_relative()) path = excel_output_folder() / path;
  std::error_code missing;
  if (!std::filesystem::exists(path, missing)) {
    log().warning("JSON file not found: " + file);
    return std::nullopt;
  }
  try {
    Json value = fields_read != nullptr
                     ? parse_json_file_projected(foundations::path_utf8(path), *fields_read)
                     : foundations::parse_json_file(foundations::path_utf8(path));
    if (value.is_null()) return std::nullopt;
    // Valid JSON that is not a list of records would export as zero records
    // and replace good dashboards with empty ones: it is as unusable as a
    // file that does not parse.
    if (!value.is_array()) {
      log().error("Error loading " + file + ": not a list of records");
      return std::nullopt;
    }
    auto& elements = value.get_ref<Json::array_t&>();
    const std::size_t not_records = static_cast<std::size_t>(std::erase_if(
        elements, [](const Json& element) { return !element.is_object(); }));
    if (not_records > 0) {
      log().warning(file + ": " + std::to_string(not_records) +
                    (not_records == 1 ? " element is" : " elements are") +
                    " not a record and left out");
    }
    log().info("Loaded " + file + ": " + std::to_string(value.size()));
    return value;
  } catch (const std::exception& e) {
    log().error("Error loading " + file + ": " + e.what());
    return std::nullopt;
  }
}

}  // namespace kalvora::excel_export
