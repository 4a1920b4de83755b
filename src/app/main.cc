// kalvora-dashboard: collects the Kalvora study's patients from the research
// platform into the inclusions and organizations files.
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "app/run_driver.h"
#include "console/console.h"
#include "foundations/file_names.h"

namespace {

// KALVORA_PAUSE_SCALE (a factor above 0 and at most 1) shortens the retry
// pauses, for the black-box tests; anything else leaves real time alone. The
// run logs the factor, so that a log never passes off short waits as real.
std::optional<double> pause_scale() {
  const char* text = std::getenv("KALVORA_PAUSE_SCALE");
  if (text == nullptr) return std::nullopt;
  char* end = nullptr;
  double factor = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(factor > 0 && factor <= 1)) return std::nullopt;
  return factor;
}

// The records of a large study are millions of small heap blocks; on 4 KB
// pages, faulting them in costs about half the time of reading the previous
// run's file. glibc takes its heap on transparent huge pages only when told
// so in the environment at start, so the program restarts itself once with
// that setting. A setting the user chose, or a failed restart, is left alone.
void use_huge_page_heap(char** argv) {
  if (std::getenv("GLIBC_TUNABLES") != nullptr) return;
  if (setenv("GLIBC_TUNABLES", "glibc.malloc.hugetlb=1", 1) != 0) return;
  execv("/proc/self/exe", argv);
  unsetenv("GLIBC_TUNABLES");
}

}  // namespace

int main(int argc, char** argv) {
  use_huge_page_heap(argv);
  const std::optional<double> factor = pause_scale();
  std::optional<kalvora::foundations::ScaledClock> scaled;
  if (factor) scaled.emplace(*factor);
  kalvora::foundations::Clock& clock = scaled ? static_cast<kalvora::foundations::Clock&>(*scaled)
                                              : kalvora::foundations::system_clock();

  auto terminal = kalvora::console::make_stdio_terminal();
  kalvora::console::Console console(*terminal, clock);
  kalvora::app::RunEnvironment environment{.console = console,
                                           .clock = clock,
                                           .env = kalvora::foundations::process_environment(),
                                           .working_dir = ".",
                                           .executable_dir = kalvora::foundations::executable_dir(),
                                           .pause_scale = factor};
  kalvora::app::run_dashboard(std::vector<std::string>(argv, argv + argc), environment);
  return 0;
}
