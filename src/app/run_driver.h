#pragma once
// The program's single entry: start-up, the choice of mode, the normal run and
// the end that every run shares ("Press Enter to exit...").

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "console/console.h"
#include "foundations/clock.h"
#include "foundations/settings.h"
#include "platform_client/http_transport.h"
#include "workbook_automation/automation.h"

namespace kalvora::app {

// What a run needs from outside; tests pass fakes.
struct RunEnvironment {
  console::Console& console;
  foundations::Clock& clock = foundations::system_clock();
  foundations::Environment env = foundations::process_environment();
  // Where the log, the output files and the centre mapping workbook are.
  std::filesystem::path working_dir = ".";
  std::filesystem::path executable_dir;
  // Empty: libcurl with the settings' CA_BUNDLE.
  platform_client::TransportFactory transport_factory;
  // Set when `clock` shortens the retry pauses by this factor
  // (KALVORA_PAUSE_SCALE, for the black-box tests); the run says so in its
  // log, whose waits would otherwise read as real.
  std::optional<double> pause_scale;
  // False: each organization's inclusions stay on its own worker
  // (KALVORA_WORK_SHARING=off, for benchmarks); the run logs it.
  bool share_work = true;
  // The spreadsheet program the export drives; nullptr: our file engine.
  workbook_automation::Instances* instances = nullptr;
};

// Runs one whole run as the flags in `args` (program path first) choose, and
// ends at the final prompt. Never throws: every failure is reported on the
// console and in the log.
void run_dashboard(std::vector<std::string> args, RunEnvironment& environment);

}  // namespace kalvora::app
