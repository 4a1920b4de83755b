#pragma once
// A synthetic study fixture that looks like a real multi-centre study: a few
// large centres and many small ones, French centre names with accents, the
// three excluded test centres, patients with records, questionnaires, visits
// and lab requests, and a few members missing here and there. The same
// options (seed included) always give the same document. The vocabulary is
// described in README.md.

#include <cstdint>
#include <string>

#include "foundations/json.h"

namespace kalvora::simulator {

struct GeneratorOptions {
  std::uint64_t seed = 1;
  int organizations = 30;  // regular centres, besides the big one and the excluded ones
  int patients = 1200;     // spread over the regular centres
  int big_organization = 0;  // when > 0, one more centre with exactly this many inclusions
  int excluded_centers = 3;  // how many of the three excluded test centres to list (0 to 3)
  int incoherent_statistics = 0;  // centres whose statistic is made to disagree
  double defect_rate = 0.02;  // share of patients with one missing or null member
  double lab_coverage = 0.95;  // share of tube ids that have a lab request
  std::string username = "datamanager";
  std::string password = "kalvora";
};

// Non-empty when the options cannot be used: the message says why.
std::string check_generator_options(const GeneratorOptions& options);

foundations::Json generate_fixture(const GeneratorOptions& options);

}  // namespace kalvora::simulator
