#pragma once
// What the export reaches outside itself: the spreadsheet program, the clock
// for its pauses, the folder it writes to and the folder of its templates.
// The run driver sets them once at start; tests set fakes.

#include <chrono>
#include <filesystem>
#include <string>

#include "foundations/clock.h"
#include "workbook_automation/automation.h"

namespace kalvora::excel_export {

struct ExportDependencies {
  // nullptr: no spreadsheet automation at all; every workbook then fails.
  workbook_automation::Instances* instances = nullptr;
  // nullptr: the real clock.
  foundations::Clock* clock = nullptr;
  // Where every output workbook is written (absolute); empty: the working
  // directory as it is when the export asks.
  std::filesystem::path output_folder;
  // Where the templates are; empty: the configuration folder of the settings.
  std::filesystem::path config_dir;
};

void set_export_dependencies(const ExportDependencies& dependencies);
const ExportDependencies& export_dependencies();

foundations::Clock& export_clock();
std::filesystem::path excel_output_folder();
std::filesystem::path export_config_dir();

// Waits where a real spreadsheet program needs a moment to settle after a
// change; the application says how long (our file engine: not at all).
void settle(workbook_automation::Application& application, std::chrono::milliseconds asked);

// "<kind>: <text>" for an automation failure, "<type>: <what>" otherwise:
// the "<kind of failure>: <text>" of the export's log lines.
std::string failure_kind_and_text(const std::exception& failure);
// The kind alone ("AutomationError", or the exception's type name).
std::string failure_kind(const std::exception& failure);

}  // namespace kalvora::excel_export
