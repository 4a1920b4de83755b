#pragma once
// A study fixture: everything the simulated services answer, indexed once at
// load so that a request costs a hash lookup and a copy of prepared text.

#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "foundations/json.h"

namespace kalvora::simulator {

using foundations::Json;

class FixtureError : public std::runtime_error {
 public:
  explicit FixtureError(const std::string& message) : std::runtime_error(message) {}
};

struct User {
  std::string username;
  std::string password;
  std::string user_id;
};

struct InclusionEntry {
  std::string text;    // the inclusion object as JSON text
  std::string pseudo;  // empty when the inclusion has none
};

struct Fixture {
  std::vector<User> users;
  std::string organizations_text;
  std::unordered_set<std::string> organization_ids;
  // Organization id -> {"statistic": ...} as text.
  std::unordered_map<std::string, std::string> statistic_answers;
  // Organization id -> its inclusions in platform order.
  std::unordered_map<std::string, std::vector<InclusionEntry>> inclusions;
  // Patient id -> organization id, from the inclusions; used to refuse a
  // record asked for under another centre.
  std::unordered_map<std::string, std::string> patient_organization;
  std::unordered_map<std::string, std::string> record_answers;
  std::unordered_map<std::string, std::string> questionnaire_answers;
  // Pseudonym -> visit order -> {"data": [visit]} as text.
  std::unordered_map<std::string, std::unordered_map<long long, std::string>> visit_answers;
  std::unordered_map<std::string, std::string> lab_answers;
};

// Compact JSON text with non-ASCII characters written as themselves.
std::string to_wire_text(const Json& value);

// Checks the document's shape and indexes it. Throws FixtureError naming the
// first member that does not fit.
Fixture index_fixture(const Json& document);

// Reads a fixture file as it stands, unchecked. Throws FixtureError.
Json read_fixture_document(const std::string& path);

// Reads and indexes a fixture file. Throws FixtureError.
Fixture load_fixture(const std::string& path);

}  // namespace kalvora::simulator
