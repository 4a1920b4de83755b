#include "collection/run_driver.h"

#include <fmt/format.h>

#include <algorithm>

#include "collection/failure_text.h"
#include "collection/normal_run.h"
#include "collection/thread_pool.h"
#include "foundations/constants.h"
#include "foundations/errors.h"
#include "foundations/file_names.h"
#include "foundations/log.h"
#include "mapping/mapping.h"
#include "quality_checks/quality_checks.h"

namespace kalvora::collection {

using console::Style;
using foundations::log;

namespace {

bool take_flag(std::vector<std::string>& args, std::string_view flag) {
  auto it = std::find(args.begin(), args.end(), flag);
  if (it == args.end()) return false;
  args.erase(it);
  return true;
}

bool has_flag(const std::vector<std::string>& args, std::string_view flag) {
  return std::find(args.begin(), args.end(), flag) != args.end();
}

void report_not_built(console::Console& console, std::string_view step) {
  console.print(std::string(step) + " is not part of this build yet.", Style::kDim);
}

void run_excel_only_mode(RunEnvironment& environment) {
  console::Console& console = environment.console;
  console.print();
  std::string config_dir = foundations::get_config_path(environment.env);
  mapping::load_inclusions_mapping_config(console, config_dir);
  mapping::load_organizations_mapping_config(console, config_dir);
  report_not_built(console, "The Excel export");
}

}  // namespace

void run_dashboard(std::vector<std::string> args, RunEnvironment& environment) {
  console::Console& console = environment.console;
  bool log_open = true;
  try {
    log().open((environment.working_dir / std::string(foundations::LOG_FILE_NAME)).string());
  } catch (const std::exception& e) {
    log_open = false;
    console.print(
        std::string(e.what()) + ". Run the program from a folder where you may write files.",
        Style::kBoldRed);
  }
  if (log_open && environment.pause_scale) {
    const double factor = *environment.pause_scale;
    log().warning(fmt::format(
        "Retry pauses are scaled by {:g} (KALVORA_PAUSE_SCALE, for tests): a logged wait of 20s "
        "lasts {:g}s",
        factor, 20 * factor));
  }

  // The pool of the visit and lab requests lives for the whole run, whatever
  // the thread count asked later.
  ThreadPool subtasks(foundations::SUBTASK_POOL_SIZE);

  quality_checks::QualityChecks checks(
      {environment.working_dir, foundations::get_config_path(environment.env)});
  checks.set_dependencies(console);
  if (take_flag(args, "--debug")) checks.enable_debug_mode();

  if (log_open) {
    try {
      if (has_flag(args, "--check-only")) {
        checks.run_check_only_mode(args);
      } else if (has_flag(args, "--excel-only")) {
        run_excel_only_mode(environment);
      } else {
        run_normal_mode(environment, subtasks, checks);
      }
    } catch (...) {
      auto failure = std::current_exception();
      std::string description = describe_failure(failure);
      log().critical(
          "Le script principal s'est terminé prématurément à cause d'une exception: " + description,
          failure_trace(failure));
      console.print("Le script s'est arrêté à cause d'une erreur : " + description,
                    Style::kBoldRed);
    }
  }

  subtasks.stop(false);
  console.print();
  console.print();
  console.ask_text("Press Enter to exit...");
}

}  // namespace kalvora::collection
