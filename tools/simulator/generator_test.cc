/*
 * Checks generate_fixture from the outside, on studies with fixed seeds. The tests walk the
 * returned JSON by its own links: from centre id to inclusions, from inclusion id to record and
 * questionnaires, and from pseudonym or tube id to visits and lab requests. Proportions are
 * compared with wide bounds, since a change in the order of random draws moves the exact counts.
 */
#include "simulator/generator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "foundations/constants.h"
#include "simulator/fixture.h"

namespace kalvora::simulator {
namespace {

using foundations::Json;

// The default three excluded centres come on top of these 25, so a fixture lists 28 centres unless
// a test also asks for the big one.
GeneratorOptions study(std::uint64_t seed) {
  GeneratorOptions o;
  o.seed = seed;
  o.organizations = 25;
  o.patients = 800;
  return o;
}

// The statistic that a centre's inclusions and records call for.
Json expected_statistic(const Json& fixture, const std::string& centre) {
  int pre = 0, included = 0, terminated = 0;
  const Json& inclusions = fixture["inclusions"][centre];
  for (const auto& inclusion : inclusions) {
    const Json& record = fixture["records"][inclusion["id"].get<std::string>()];
    // Termination is tested before status, so a terminated patient counts once whatever the status
    // says. With 10 inclusions, 1 terminated, 2 others pre-included and the rest included, the
    // figures are 10, 2, 7 and 1.
    if (record["record"]["protocol_inclusions"][0]["prematurelyTerminated"].get<bool>()) {
      ++terminated;
    } else if (inclusion["status"] == "Pré-incluse") {
      ++pre;
    } else if (inclusion["status"] == "Incluse") {
      ++included;
    }
  }
  return {{"totalInclusions", inclusions.size()},
          {"preIncluded", pre},
          {"included", included},
          {"prematurelyTerminated", terminated}};
}

TEST(GenerateFixture, IsDeterministicForASeed) {
  auto small = [](std::uint64_t seed) {
    GeneratorOptions o = study(seed);
    // Turning on the big centre and the spoiled statistics brings those options under the
    // comparison too.
    o.patients = 200;
    o.big_organization = 50;
    o.incoherent_statistics = 2;
    return generate_fixture(o).dump();
  };
  EXPECT_EQ(small(11), small(11));
  EXPECT_NE(small(11), small(12));
}

TEST(GenerateFixture, LooksLikeAMultiCentreStudy) {
  GeneratorOptions options = study(5);
  options.big_organization = 1500;
  Json fixture = generate_fixture(options);
  ASSERT_NO_THROW(index_fixture(fixture));

  const Json& organizations = fixture["organizations"];
  ASSERT_EQ(organizations.size(), 25u + 1 + 3);
  std::vector<std::size_t> regular_sizes;
  std::size_t biggest = 0;
  for (const auto& organization : organizations) {
    std::string id = organization["id"];
    EXPECT_EQ(id.size(), 36u);
    std::size_t size = fixture["inclusions"][id].size();
    biggest = std::max(biggest, size);
    bool excluded = std::count(foundations::RC_KALVORA_EXCLUDED_CENTERS.begin(),
                               foundations::RC_KALVORA_EXCLUDED_CENTERS.end(), id) > 0;
    // The big centre is told apart by its size, which no regular centre can reach as they share
    // 800 patients.
    if (!excluded && size != 1500) regular_sizes.push_back(size);
    EXPECT_EQ(fixture["statistics"][id], expected_statistic(fixture, id)) << organization["name"];
  }
  EXPECT_EQ(biggest, 1500u);
  ASSERT_EQ(regular_sizes.size(), 25u);
  std::sort(regular_sizes.begin(), regular_sizes.end());
  // Index 12 is the median of 25 sorted sizes. A median of 10 would need a largest centre of at
  // least 51.
  EXPECT_GT(regular_sizes.back(), 5 * regular_sizes[12]) << "a few large centres, many small";
  for (auto id : foundations::RC_KALVORA_EXCLUDED_CENTERS) {
    EXPECT_TRUE(fixture["statistics"].contains(std::string(id)));
  }
  // The false argument turns off ASCII escaping, so the accented name appears as it is and can be
  // found.
  EXPECT_NE(organizations.dump(-1, ' ', false).find("CHU de Nîmes"), std::string::npos);
}

TEST(GenerateFixture, PatientsCarryTheSourcesTheCollectionReads) {
  Json fixture = generate_fixture(study(5));
  std::size_t patients = 0, with_tube = 0, with_lab = 0, with_blocked = 0, with_visit = 0;
  for (const auto& [centre, inclusions] : fixture["inclusions"].items()) {
    for (const auto& inclusion : inclusions) {
      ++patients;
      std::string id = inclusion["id"];
      const Json& record = fixture["records"][id]["record"];
      const Json& protocol = record["protocol_inclusions"][0];
      EXPECT_TRUE(protocol["prematurelyTerminated"].is_boolean());
      if (protocol.contains("blockedQcmVersions") && !protocol["blockedQcmVersions"].empty()) {
        ++with_blocked;
      }
      const Json& data = record["clinicResearchData"];
      // Both tube defects are passed over here: one leaves an empty array with no element 0, the
      // other keeps the entry without its tubeId.
      if (!data.empty() && data[0]["requestMetaData"].contains("tubeId")) {
        ++with_tube;
        with_lab += fixture["lab_requests"].contains(data[0]["requestMetaData"]["tubeId"].get<std::string>());
      }
      if (inclusion.contains("pseudo") &&
          fixture["visits"].contains(inclusion["pseudo"].get<std::string>())) {
        EXPECT_TRUE(fixture["visits"][inclusion["pseudo"].get<std::string>()].contains("2"));
        ++with_visit;
      }
      // Holds for the no-questionnaires defect as well, as it leaves an empty array under the
      // patient's id.
      EXPECT_TRUE(fixture["questionnaires"].contains(id));
    }
  }
  // The 800 of the regular centres, and 2 to 6 in each excluded centre.
  EXPECT_GE(patients, 800u + 3 * 2);
  EXPECT_LE(patients, 800u + 3 * 6);
  EXPECT_GT(with_tube, patients * 95 / 100);
  // A loose floor under the default lab coverage of 0.95; the strict upper bound that follows
  // requires some tubes to go without a lab request.
  EXPECT_GT(with_lab, with_tube * 85 / 100);
  EXPECT_LT(with_lab, with_tube);
  EXPECT_GT(with_blocked, patients / 10);
  EXPECT_GT(with_visit, patients / 3);
}

TEST(GenerateFixture, AnswersUseTheDocumentedVocabularyAndEveryKindOfValue) {
  const std::set<std::string> ids = {"kv-demographics", "kv-medical-history", "kv-eq5d",
                                     "kv-pain",         "kv-fatigue",         "kv-treatment"};
  Json fixture = generate_fixture(study(9));
  bool whole = false, fractional = false, array = false, score = false, text = false;
  bool duplicated = false;
  for (const auto& [patient, items] : fixture["questionnaires"].items()) {
    std::set<std::string> seen;
    for (const auto& item : items) {
      std::string id = item["questionnaire"]["id"];
      EXPECT_TRUE(ids.count(id)) << id;
      // A repeated id within one patient is the second EQ-5D filling, expected in about 2% of
      // patients, so a study of 800 should show several.
      duplicated |= !seen.insert(id).second;
      if (!item["answers"].is_object()) continue;
      for (const auto& [key, value] : item["answers"].items()) {
        whole |= value.is_number_integer();
        // The JSON type counts, not the value: a dose of 5.0 is stored as floating point and sets
        // this flag.
        fractional |= value.is_number_float();
        array |= value.is_array();
        text |= value.is_string();
        score |= value.is_object() && value.contains("total") && value.contains("max");
      }
    }
  }
  EXPECT_TRUE(whole && fractional && array && score && text && duplicated);
}

TEST(GenerateFixture, DefectRateControlsMissingMembers) {
  // Each defect kind trips exactly one of these counters once, and a patient has at most one
  // defect, so the sum is the number of spoiled patients.
  auto count_defects = [](const Json& fixture) {
    int defects = 0;
    for (const auto& [centre, inclusions] : fixture["inclusions"].items()) {
      for (const auto& inclusion : inclusions) defects += !inclusion.contains("pseudo");
    }
    for (const auto& [patient, items] : fixture["questionnaires"].items()) {
      defects += items.empty();
      for (const auto& item : items) {
        defects += item["answers"].is_null() + !item["questionnaire"].contains("category");
      }
    }
    for (const auto& [patient, record] : fixture["records"].items()) {
      const Json& data = record["record"]["clinicResearchData"];
      defects += data.empty() || !data[0]["requestMetaData"].contains("tubeId");
    }
    return defects;
  };
  GeneratorOptions clean = study(3);
  clean.defect_rate = 0;
  clean.lab_coverage = 1;
  Json fixture = generate_fixture(clean);
  EXPECT_EQ(count_defects(fixture), 0);
  std::size_t tubes = 0;
  for (const auto& [patient, record] : fixture["records"].items()) {
    // Reading the tube id without checks works only because defect_rate is 0 here.
    std::string tube = record["record"]["clinicResearchData"][0]["requestMetaData"]["tubeId"];
    tubes += fixture["lab_requests"].contains(tube);
  }
  EXPECT_EQ(tubes, fixture["records"].size());

  GeneratorOptions faulty = study(3);
  faulty.defect_rate = 0.3;
  int defects = count_defects(generate_fixture(faulty));
  // At a rate of 0.3, 800 patients should give about 240 defects, and the bounds accept 169 to
  // 311. The few patients of the excluded centres are counted as well.
  EXPECT_GT(defects, 800 * 0.3 * 0.7);
  EXPECT_LT(defects, 800 * 0.3 * 1.3);
}

TEST(GenerateFixture, SpoilsExactlyTheAskedNumberOfStatistics) {
  GeneratorOptions options = study(21);
  options.incoherent_statistics = 4;
  Json fixture = generate_fixture(options);
  int incoherent = 0;
  for (const auto& [centre, statistic] : fixture["statistics"].items()) {
    // Whole objects are compared, so a centre counts once however many of its figures are off.
    incoherent += statistic != expected_statistic(fixture, centre);
  }
  EXPECT_EQ(incoherent, 4);
}

}  // namespace
}  // namespace kalvora::simulator
