#include "app/check_config_mode.h"

#include <fmt/format.h>

#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "collection/center_mapping.h"
#include "excel_export/entry_points.h"
#include "excel_export/export_config.h"
#include "foundations/constants.h"
#include "foundations/errors.h"
#include "foundations/failure_text.h"
#include "foundations/file_names.h"
#include "foundations/file_path.h"
#include "foundations/log.h"
#include "mapping/mapping.h"
#include "xlsx/workbook.h"

namespace kalvora::app {
namespace {

namespace fs = std::filesystem;
using console::Style;
using foundations::Json;
using foundations::log;

constexpr std::string_view CHECK_CONFIG_BANNER = "═══ CHECK CONFIG MODE ═══";

// Runs one check step and tells whether it completed. A ConfigurationError
// has already been printed and logged by the loader that threw it; any other
// failure (a workbook that cannot be read, say) is reported here, since a
// run would only have reported it in its final failure handler.
template <typename Step>
bool attempt(console::Console& console, int& problems, Step&& step) {
  try {
    step();
    return true;
  } catch (const foundations::ConfigurationError&) {
    ++problems;
  } catch (...) {
    auto failure = std::current_exception();
    const std::string description = foundations::describe_failure(failure);
    log().critical("Configuration check: " + description, foundations::failure_trace(failure));
    console.print("✗ " + description, Style::kBoldRed);
    ++problems;
  }
  return false;
}

// The export sheets read and checked against the templates, as a run checks
// them before collecting; a mapping passed as nullptr did not load (already
// counted), and the templates are then checked without its layout widths.
// Unlike a run, the templates are checked even when some rows are faulty,
// so that one pass shows every fault. Returns the number of messages.
int check_export_config(console::Console& console, const std::string& config_dir,
                        const mapping::InclusionsMappingConfig* inclusions,
                        const std::vector<Json>* organizations) {
  std::vector<std::string> messages;
  if (inclusions != nullptr && inclusions->empty()) {
    messages.push_back("Inclusions mapping configuration must be provided and non-empty");
  }
  if (organizations != nullptr && organizations->empty()) {
    messages.push_back("Organizations mapping configuration must be provided and non-empty");
  }

  excel_export::ExcelConfigLoad load = excel_export::load_excel_export_config(config_dir, &console);
  for (std::string& message : load.messages) messages.push_back(std::move(message));
  const excel_export::ExcelConfig config{std::move(load.workbook_configs),
                                         std::move(load.sheet_configs)};
  const bool empty = !config.workbook_configs || config.workbook_configs->empty() ||
                     !config.sheet_configs || config.sheet_configs->empty();
  if (empty && !load.has_error) messages.push_back("Excel export configuration is empty");

  static const mapping::InclusionsMappingConfig no_inclusions;
  static const std::vector<Json> no_organizations;
  excel_export::ExcelConfigValidation validation = excel_export::validate_excel_config(
      config, &console, inclusions != nullptr ? *inclusions : no_inclusions,
      organizations != nullptr ? *organizations : no_organizations, config_dir);
  for (std::string& message : validation.messages) messages.push_back(std::move(message));

  if (messages.empty()) {
    console.print("✓ Excel export configuration validated successfully", Style::kGreen);
    return 0;
  }
  for (const std::string& message : messages) {
    log().error("Excel export configuration: " + message);
  }
  excel_export::print_configuration_errors(console, messages);
  return static_cast<int>(messages.size());
}

// The centre-mapping workbook is optional: only one that is there and that a
// run would skip is a problem.
int check_center_mapping(console::Console& console, const fs::path& working_dir) {
  const std::string file(foundations::ORG_CENTER_MAPPING_FILE_NAME);
  std::error_code ignored;
  if (!fs::exists(working_dir / foundations::utf8_path(file), ignored)) {
    console.print("No center mapping file " + file + " in this folder (this is optional).",
                  Style::kYellow);
    return 0;
  }
  console.print("Reading center mapping " + file + "...");
  int problems = 0;
  attempt(console, problems, [&] {
    std::optional<collection::CenterMapping> mapping =
        collection::read_organization_center_mapping(console, working_dir, file);
    if (!mapping) {
      log().error("Center mapping file " + file + " cannot be used: a run would skip it");
      ++problems;
      return;
    }
    console.print(
        "Loaded " + std::to_string(mapping->size()) + " organizations from center mapping file.",
        Style::kGreen);
  });
  return problems;
}

// Counts into `problems` as it goes, so that a failure part-way keeps the
// problems already found.
void check_configuration(RunEnvironment& environment, quality_checks::QualityChecks& checks,
                         int& problems) {
  console::Console& console = environment.console;
  const std::string config_dir = foundations::get_config_path(environment.env);
  const fs::path workbook_path =
      foundations::utf8_path(config_dir) / foundations::DASHBOARD_CONFIG_FILE_NAME;

  console.print();
  console.print(CHECK_CONFIG_BANNER, Style::kBoldCyan);
  console.print("Checking the configuration without signing in or collecting data.");
  std::error_code ignored;
  console.print("  Configuration: " +
                    foundations::path_utf8(fs::absolute(workbook_path, ignored).lexically_normal()),
                Style::kDim);
  console.print();

  // A workbook that is missing or cannot be opened would fail every sheet
  // with the same message: it is reported once.
  bool workbook_usable = false;
  if (!fs::exists(workbook_path, ignored)) {
    const std::string message =
        "Error: Configuration file not found at: " + foundations::path_utf8(workbook_path);
    log().critical(message);
    console.print(message, Style::kBoldRed);
    ++problems;
  } else {
    workbook_usable = attempt(console, problems, [&] { xlsx::Workbook::open(workbook_path); });
  }

  if (workbook_usable) {
    mapping::InclusionsMappingConfig inclusions;
    std::vector<Json> organizations;
    const bool inclusions_loaded = attempt(console, problems, [&] {
      inclusions = mapping::load_inclusions_mapping_config(console, config_dir);
    });
    const bool organizations_loaded = attempt(console, problems, [&] {
      organizations = mapping::load_organizations_mapping_config(console, config_dir);
    });
    console.print();
    attempt(console, problems, [&] { checks.load_regression_check_config(&console); });
    console.print();
    console.print("Loading Excel export configuration...", Style::kBoldCyan);
    attempt(console, problems, [&] {
      problems +=
          check_export_config(console, config_dir, inclusions_loaded ? &inclusions : nullptr,
                              organizations_loaded ? &organizations : nullptr);
    });
  }

  console.print();
  problems += check_center_mapping(console, environment.working_dir);
}

}  // namespace

int run_check_config_mode(RunEnvironment& environment, quality_checks::QualityChecks& checks) {
  console::Console& console = environment.console;
  int problems = 0;
  attempt(console, problems, [&] { check_configuration(environment, checks, problems); });
  console.print();
  if (problems == 0) {
    console.print("✓ Configuration OK", Style::kGreen);
  } else {
    log().error(fmt::format("Configuration check: {} problem(s) found", problems));
    console.print(fmt::format("✗ {} problem(s) found", problems), Style::kBoldRed);
  }
  return problems;
}

}  // namespace kalvora::app
