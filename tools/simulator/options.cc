/*
 * Turns the command line into an Options value. parse_options() walks the arguments once, handles
 * the options without a value itself and looks up the others in a table of setters, each of which
 * converts its text and stores it in one field. Limits and conflicts between options are checked
 * only after the last argument, so the order of options does not matter. Whatever cannot be used
 * ends in an OptionsError, so a caller never gets a half-checked result.
 */
#include "simulator/options.h"

#include <fmt/format.h>

#include <charconv>
#include <functional>
#include <map>

namespace kalvora::simulator {

namespace {

// Accepts the text only if all of it is one number that fits T. Leading spaces and a plus sign are
// refused, as is the empty text. For an int, "70000" passes here and is left to check(), while
// "99999999999" overflows and throws.
template <typename T>
T parse_number(const std::string& name, const std::string& text) {
  T value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both tests are needed: "12x" converts to 12 without an error, but the end then points at the x
  // and not past the text.
  if (error != std::errc() || end != text.data() + text.size()) {
    throw OptionsError(fmt::format("{} expects a number, not \"{}\"", name, text));
  }
  return value;
}

// A setter per option that takes a value.
using Setter = std::function<void(Options&, const std::string& name, const std::string& value)>;

// T is deduced from the field, so the text is parsed as exactly the type that is stored and needs
// no narrowing. The two templates below do the same for the other groups of options, as a member
// pointer is tied to its struct.
template <typename T>
Setter number(T GeneratorOptions::*field) {
  return [field](Options& o, const std::string& n, const std::string& v) {
    o.generator.*field = parse_number<T>(n, v);
  };
}
template <typename T>
Setter server_number(T ServerOptions::*field) {
  return [field](Options& o, const std::string& n, const std::string& v) {
    o.server.*field = parse_number<T>(n, v);
  };
}
template <typename T>
Setter fault_number(T FaultOptions::*field) {
  return [field](Options& o, const std::string& n, const std::string& v) {
    o.faults.*field = parse_number<T>(n, v);
  };
}

// Built on the first call and shared from then on, so the iterators that parse_options() compares
// belong to the same map. The keys include the dashes. An option that takes a value needs only a
// row here, plus its line in usage_text() and any limit in check().
const std::map<std::string, Setter>& setters() {
  static const std::map<std::string, Setter> table = {
      {"--fixture", [](Options& o, auto&, auto& v) { o.fixture_path = v; }},
      {"--generate", [](Options& o, auto&, auto& v) { o.generate_path = v; }},
      {"--center-mapping", [](Options& o, auto&, auto& v) { o.center_mapping_path = v; }},
      {"--seed", number(&GeneratorOptions::seed)},
      {"--organizations", number(&GeneratorOptions::organizations)},
      {"--patients", number(&GeneratorOptions::patients)},
      {"--big-organization", number(&GeneratorOptions::big_organization)},
      {"--excluded-centers", number(&GeneratorOptions::excluded_centers)},
      {"--incoherent-statistics", number(&GeneratorOptions::incoherent_statistics)},
      {"--defect-rate", number(&GeneratorOptions::defect_rate)},
      {"--lab-coverage", number(&GeneratorOptions::lab_coverage)},
      {"--username", [](Options& o, auto&, auto& v) { o.generator.username = v; }},
      {"--password", [](Options& o, auto&, auto& v) { o.generator.password = v; }},
      {"--port", server_number(&ServerOptions::port)},
      {"--threads", server_number(&ServerOptions::threads)},
      {"--latency-ms", server_number(&ServerOptions::latency_ms)},
      {"--delay-seconds", server_number(&ServerOptions::delay_seconds)},
      {"--request-log", [](Options& o, auto&, auto& v) { o.server.request_log = v; }},
      {"--max-seconds", server_number(&ServerOptions::max_seconds)},
      {"--token-ttl",
       [](Options& o, auto& n, auto& v) { o.token_ttl_seconds = parse_number<int>(n, v); }},
      {"--client-id", [](Options& o, auto&, auto& v) { o.client_id = v; }},
      {"--fail-rate", fault_number(&FaultOptions::fail_rate)},
      {"--fail-status", fault_number(&FaultOptions::fail_status)},
      {"--timeout-rate", fault_number(&FaultOptions::timeout_rate)},
      {"--cut-rate", fault_number(&FaultOptions::cut_rate)},
      {"--garbage-rate", fault_number(&FaultOptions::garbage_rate)},
      {"--fault-seed", fault_number(&FaultOptions::seed)},
      {"--max-consecutive-faults", fault_number(&FaultOptions::max_consecutive)},
      {"--always-fail", [](Options& o, auto&, auto& v) { o.faults.always_fail = v; }},
  };
  return table;
}

void check(const Options& o) {
  // Only this pair conflicts; --fixture together with --center-mapping is allowed and writes the
  // workbook for that fixture.
  if (!o.fixture_path.empty() && !o.generate_path.empty()) {
    throw OptionsError("--fixture and --generate exclude each other");
  }
  // 0 is valid and asks for any free port.
  if (o.server.port < 0 || o.server.port > 65535) throw OptionsError("--port lies in 0..65535");
  if (o.server.threads < 1) throw OptionsError("--threads must be at least 1");
  if (o.server.latency_ms < 0) throw OptionsError("--latency-ms must not be negative");
  if (o.server.delay_seconds < 0) throw OptionsError("--delay-seconds must not be negative");
  if (o.server.max_seconds < 0) throw OptionsError("--max-seconds must not be negative");
  if (o.token_ttl_seconds < 1) throw OptionsError("--token-ttl must be at least 1");
  // The helpers report a problem as text, and an empty message means that the options are fine.
  if (auto message = check_fault_options(o.faults); !message.empty()) throw OptionsError(message);
  if (auto message = check_generator_options(o.generator); !message.empty()) {
    throw OptionsError(message);
  }
}

}  // namespace

// A value given twice is simply stored twice, so the last one wins: "--port 1 --port=2" leaves 2.
Options parse_options(const std::vector<std::string>& args) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    if (name == "--help" || name == "-h") {
      // Parsing goes on after this, so a faulty option beside --help still throws.
      options.help = true;
      continue;
    }
    if (name == "--fault-auth") {
      options.faults.include_auth = true;
      continue;
    }
    if (name == "--ignore-page") {
      options.ignore_page = true;
      continue;
    }
    std::string value;
    // Kept apart from the value because "--request-log=" gives an empty value on purpose and must
    // not swallow the next argument.
    bool has_value = false;
    // Only the first equals sign splits, so "--password=a=b" sets "a=b". An argument without
    // leading dashes is left whole and reported as unknown in full.
    if (auto eq = name.find('='); eq != std::string::npos && name.rfind("--", 0) == 0) {
      value = name.substr(eq + 1);
      // The value is copied out first, since this cuts it off the name.
      name.resize(eq);
      has_value = true;
    }
    auto setter = setters().find(name);
    if (setter == setters().end()) throw OptionsError(fmt::format("unknown option \"{}\"", name));
    if (!has_value) {
      if (i + 1 >= args.size()) throw OptionsError(fmt::format("{} expects a value", name));
      // The next argument is taken as it stands and skipped by the loop. This lets "--port -1"
      // reach the setter as -1, which check() then refuses with its range.
      value = args[++i];
    }
    setter->second(options, name, value);
  }
  check(options);
  return options;
}

// Printed as it stands, to standard output for --help and to standard error after a faulty option.
// The defaults in brackets are plain text and not read from the option structs, so a changed
// default, such as the 128 threads or the 65-second hold, has to be changed here as well.
std::string usage_text() {
  return R"(Usage: kalvora-simulator [--fixture FILE | generator options] [server options] [fault options]
       kalvora-simulator --generate FILE [generator options]
       kalvora-simulator [--fixture FILE | generator options] --center-mapping FILE.xlsx

Serves the identity service, the research platform and the laboratory
service on 127.0.0.1. The first line of output is "PORT <n>".

Data:
  --fixture FILE              serve this fixture (default: a generated one)
  --generate FILE             write a generated fixture to FILE and exit
  --center-mapping FILE       write the study's centre-mapping workbook (.xlsx) to
                              FILE and exit; with --fixture, for that fixture
Generator:
  --seed N                    random seed (1)
  --organizations N           regular centres (30)
  --patients N                patients over the regular centres (1200)
  --big-organization N        one more centre with exactly N inclusions (0: none)
  --excluded-centers N        excluded test centres listed, 0 to 3 (3)
  --incoherent-statistics N   centres whose statistic disagrees with their inclusions (0)
  --defect-rate R             share of patients with a missing or null member (0.02)
  --lab-coverage R            share of tube ids with a lab request (0.95)
  --username TEXT             the user's name (datamanager)
  --password TEXT             the user's password (kalvora)
Server:
  --port N                    port, 0 for any free one (0)
  --threads N                 worker threads (128)
  --token-ttl SECONDS         lifetime of access tokens (300)
  --client-id UUID            the only client id accepted (default: any UUID)
  --request-log FILE          one JSON line per request
  --max-seconds N             stop by itself after N seconds (0: never)
Faults (on the seven data requests):
  --fail-rate R               share answered with --fail-status
  --fail-status N             status of failed answers (503)
  --timeout-rate R            share held for --delay-seconds before answering
  --delay-seconds N           hold time of a timeout fault (65)
  --cut-rate R                share whose connection is cut halfway through the answer
  --garbage-rate R            share answered 200 with a body that is not JSON
  --latency-ms N              latency added to every request (0)
  --always-fail TEXT          every request whose target contains TEXT fails
  --fault-seed N              seed of the fault draws (1)
  --max-consecutive-faults N  faults in a row on one request before it passes (2)
  --fault-auth                also inject faults into sign-in and refresh
  --ignore-page               the inclusion search answers page 1 for every page
)";
}

}  // namespace kalvora::simulator
