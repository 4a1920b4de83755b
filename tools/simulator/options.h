#pragma once
// The command line of kalvora-simulator. See usage_text() and README.md.

#include <stdexcept>
#include <string>
#include <vector>

#include "simulator/faults.h"
#include "simulator/generator.h"
#include "simulator/http_server.h"

namespace kalvora::simulator {

class OptionsError : public std::runtime_error {
 public:
  explicit OptionsError(const std::string& message) : std::runtime_error(message) {}
};

struct Options {
  bool help = false;
  std::string fixture_path;         // empty: serve a generated fixture
  std::string generate_path;        // set: write a generated fixture there and exit
  std::string center_mapping_path;  // set: write the study's centre mapping there and exit
  GeneratorOptions generator;
  ServerOptions server;
  FaultOptions faults;
  int token_ttl_seconds = 300;
  std::string client_id;     // empty: any UUID is accepted
  bool ignore_page = false;  // the inclusion search always answers page 1
};

// `args` without the program name; "--name value" and "--name=value" are
// both accepted. Throws OptionsError naming the faulty option.
Options parse_options(const std::vector<std::string>& args);

std::string usage_text();

}  // namespace kalvora::simulator
