// kalvora-dashboard: collects the Kalvora study's patients from the research
// platform into the inclusions and organizations files.
#include "collection/run_driver.h"
#include "console/console.h"
#include "foundations/file_names.h"

int main(int argc, char** argv) {
  auto terminal = kalvora::console::make_stdio_terminal();
  kalvora::console::Console console(*terminal);
  kalvora::collection::RunEnvironment environment{console};
  environment.executable_dir = kalvora::foundations::executable_dir();
  kalvora::collection::run_dashboard(std::vector<std::string>(argv, argv + argc), environment);
  return 0;
}
