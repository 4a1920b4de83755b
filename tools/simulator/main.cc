// kalvora-simulator: the study's remote services on one loopback port, for
// tests and benchmarks of the dashboard without a real platform.

#include <fmt/format.h>
#ifndef _WIN32
#include <pthread.h>
#endif

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <thread>

#include "simulator/center_mapping_workbook.h"
#include "simulator/fixture.h"
#include "simulator/http_server.h"
#include "simulator/options.h"

namespace sim = kalvora::simulator;

namespace {

// Writes the generated fixture and/or the study's centre-mapping workbook.
int write_files(const sim::Options& options) {
  sim::Json study = options.fixture_path.empty() ? sim::generate_fixture(options.generator)
                                                 : sim::read_fixture_document(options.fixture_path);
  if (!options.generate_path.empty()) {
    std::ofstream out(options.generate_path, std::ios::binary);
    out << study.dump(2, ' ', false);
    out << '\n';
    if (!out.flush()) {
      std::fprintf(stderr, "kalvora-simulator: cannot write \"%s\"\n",
                   options.generate_path.c_str());
      return 1;
    }
  }
  if (!options.center_mapping_path.empty()) {
    const sim::Json& organizations =
        study.is_object() && study.contains("organizations") ? study["organizations"] : sim::Json();
    sim::write_center_mapping_workbook(options.center_mapping_path,
                                       sim::center_mapping_rows(organizations));
  }
  return 0;
}

#ifdef _WIN32
// Windows has no signal sets to wait on: the server runs until `max_seconds`
// have passed (when positive), and Ctrl+C or closing the window ends the
// process as usual.
void wait_for_stop(int max_seconds) {
  if (max_seconds <= 0) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  std::this_thread::sleep_for(std::chrono::seconds(max_seconds));
}
#else
// Blocks until SIGINT or SIGTERM, or until `max_seconds` have passed when
// it is positive. The signals must be blocked in every thread.
void wait_for_stop(const sigset_t& signals, int max_seconds) {
  if (max_seconds <= 0) {
    int signal = 0;
    sigwait(&signals, &signal);
    return;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(max_seconds);
  for (;;) {
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::nanoseconds::zero()) return;
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    timespec limit{static_cast<std::time_t>(seconds.count()),
                   static_cast<long>(std::chrono::nanoseconds(left - seconds).count())};
    // Anything but an interruption (a signal of ours, or the time-out) ends the wait.
    if (sigtimedwait(&signals, nullptr, &limit) >= 0 || errno != EINTR) return;
  }
}
#endif

int serve(const sim::Options& options) {
  sim::Fixture fixture = options.fixture_path.empty()
                             ? sim::index_fixture(sim::generate_fixture(options.generator))
                             : sim::load_fixture(options.fixture_path);
  sim::TokenService tokens{std::chrono::seconds(options.token_ttl_seconds)};
  sim::Platform platform(fixture, tokens, {options.client_id, options.ignore_page});
  sim::FaultInjector faults(options.faults);
  std::unique_ptr<sim::RequestLog> log;
  if (!options.server.request_log.empty()) {
    log = std::make_unique<sim::RequestLog>(options.server.request_log);
  }

#ifndef _WIN32
  // Blocked before any thread starts, so that only wait_for_stop sees them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
#endif

  sim::SimulatorServer server(platform, faults, log.get(), options.server);
  int port = server.bind();
  std::printf("PORT %d\n", port);
  std::fflush(stdout);

  std::thread listener([&server] { server.run(); });
#ifdef _WIN32
  wait_for_stop(options.server.max_seconds);
#else
  wait_for_stop(signals, options.server.max_seconds);
#endif
  server.stop();
  listener.join();
  if (log) log->flush();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    sim::Options options = sim::parse_options(std::vector<std::string>(argv + 1, argv + argc));
    if (options.help) {
      std::fputs(sim::usage_text().c_str(), stdout);
      return 0;
    }
    if (!options.generate_path.empty() || !options.center_mapping_path.empty()) {
      return write_files(options);
    }
    return serve(options);
  } catch (const sim::OptionsError& e) {
    std::fprintf(stderr, "kalvora-simulator: %s\n\n%s", e.what(), sim::usage_text().c_str());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kalvora-simulator: %s\n", e.what());
    return 1;
  }
}
