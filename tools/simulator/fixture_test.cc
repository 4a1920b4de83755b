/*
 * Checks that index_fixture names the misfit in its error and that load_fixture fills the index
 * from a file. The error cases start from a minimal valid document and spoil one thing each. The
 * others read study files under KALVORA_TESTDATA_DIR, which must be a string literal to join with
 * the file name.
 */
#include "simulator/fixture.h"

#include <gtest/gtest.h>

namespace kalvora::simulator {
namespace {

// Holds the eight members index_fixture asks for, each empty but of the right kind. A member newly
// required there has to be added here too, or cases would fail on it instead of on their own
// damage.
Json minimal() {
  return Json::parse(R"({"users": [], "organizations": [], "statistics": {}, "inclusions": {},
                         "records": {}, "questionnaires": {}, "visits": {}, "lab_requests": {}})");
}

TEST(IndexFixture, NamesTheMemberThatDoesNotFit) {
  struct Case {
    const char* name;
    std::function<void(Json&)> spoil;
    const char* message_part;
  };
  const Case cases[] = {
      {"no users", [](Json& d) { d.erase("users"); }, "\"users\""},
      {"organizations not a list", [](Json& d) { d["organizations"] = Json::object(); },
       "\"organizations\""},
      {"user without password",
       [](Json& d) { d["users"].push_back({{"username", "u"}, {"userId", "1"}}); }, "\"password\""},
      {"inclusions not a list", [](Json& d) { d["inclusions"]["org"] = 3; }, "\"org\""},
      {"visit order not a number", [](Json& d) { d["visits"]["KV-1"] = {{"six", Json::object()}}; },
       "\"six\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json document = minimal();
    c.spoil(document);
    try {
      index_fixture(document);
      ADD_FAILURE() << "accepted";
    } catch (const FixtureError& e) {
      // The quotes are part of the search text, so "org" is not satisfied by "organizations".
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
    }
  }
}

TEST(LoadFixture, IndexesTheSmallStudy) {
  Fixture f = load_fixture(KALVORA_TESTDATA_DIR "/small_study.json");
  // ASSERT ends the test here on a mismatch, because users[0] below needs the user to exist.
  ASSERT_EQ(f.users.size(), 1u);
  EXPECT_EQ(f.users[0].password, "kalvora");
  EXPECT_EQ(f.organization_ids.size(), 3u);
  EXPECT_EQ(f.inclusions.at("0b6f3a52-7c1d-4e8a-9f20-1d2c3b4a5e60").size(), 2u);
  EXPECT_EQ(f.inclusions.at("0b6f3a52-7c1d-4e8a-9f20-1d2c3b4a5e60")[1].pseudo, "");
  EXPECT_EQ(f.patient_organization.at("p-lyo-1"), "4a1c9e77-2b3d-4f5e-8a6b-7c8d9e0f1a2b");
  // The visit is looked up by the number 2, not by its text key, and sits inside the data array.
  EXPECT_EQ(Json::parse(f.visit_answers.at("KV-LYO-0001").at(2))["data"][0]["name"], "Visite M6");
  // Accents travel as UTF-8, not as \u escapes.
  EXPECT_NE(f.organizations_text.find("CHU de Nîmes"), std::string::npos);
}

TEST(LoadFixture, ReportsAMissingOrBrokenFile) {
  EXPECT_THROW(load_fixture(KALVORA_TESTDATA_DIR "/no_such_file.json"), FixtureError);
  EXPECT_THROW(load_fixture(KALVORA_TESTDATA_DIR "/broken_study.json"), FixtureError);
}

}  // namespace
}  // namespace kalvora::simulator
