#pragma once
// One generated patient: the inclusion and the four sources the platform
// keeps about it.

#include <string>

#include "foundations/json.h"
#include "simulator/generator.h"
#include "simulator/rng.h"

namespace kalvora::simulator {

struct CentrePlan {
  std::string id;
  std::string name;
  std::string city;
  std::string code;
  int patients = 0;
  bool excluded = false;
};

struct GeneratedPatient {
  std::string id;
  foundations::Json inclusion;
  foundations::Json record;
  foundations::Json questionnaires;  // the survey answer: an array of items
  std::string pseudo;                // empty when the inclusion has none
  foundations::Json visits;          // visit order as text -> visit; empty when none
  std::string tube_id;               // empty when the record has none
  foundations::Json lab_request;     // null when the laboratory has none
  bool pre_included = false;
  bool terminated = false;
};

// `number` counts the centre's patients from 1; `tube_serial` numbers the
// study's tubes and is advanced for each one.
GeneratedPatient make_patient(Rng& rng, const CentrePlan& centre, int number,
                              const GeneratorOptions& options, long long& tube_serial);

}  // namespace kalvora::simulator
