/*
 * Lets a test drive the Platform by handing it Request values directly and reading the Response it
 * returns. A test derives from PlatformTest, calls sign_in for a token pair, then passes a token
 * to post or get, with one of the body builders where a body is needed.
 */
#pragma once
// Shared by the handler tests: the small study, a signed-in user and
// request builders.

#include <gtest/gtest.h>

#include "foundations/constants.h"
#include "simulator/platform.h"

namespace kalvora::simulator::test_support {

inline constexpr char NIMES[] = "0b6f3a52-7c1d-4e8a-9f20-1d2c3b4a5e60";
inline constexpr char EXCLUDED[] = "e18e7487-60d5-4110-b465-b4156fe0e7f3";
inline constexpr char LYON[] = "4a1c9e77-2b3d-4f5e-8a6b-7c8d9e0f1a2b";
inline constexpr char USER_ID[] = "9d7e3c1a-52b4-4f0e-8d21-6c2f0a9b7e11";
inline constexpr char CLIENT_ID[] = "2f1e0d9c-8b7a-4654-9382-716a5b4c3d2e";
inline constexpr char USER_AGENT[] =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/137.0.0.0 Safari/537.36";
inline const std::string PROTOCOL(foundations::RC_KALVORA_PROTOCOL_ID);

// An empty token leaves the third field empty instead of a bare "Bearer ", which is how a test
// makes a request without signing in.
inline Request post(std::string target, const Json& body, const std::string& token = {}) {
  return {"POST", std::move(target), token.empty() ? "" : "Bearer " + token, "application/json",
          body.dump()};
}

inline Request get(std::string target, const std::string& token = {}) {
  return {"GET", std::move(target), token.empty() ? "" : "Bearer " + token, "", ""};
}

inline Json json_of(const Response& response) { return Json::parse(response.body); }

inline Json statistics_body(const std::string& center) {
  return {{"protocolId", PROTOCOL},
          {"center", center},
          {"excludedCenters", Json::array({EXCLUDED, "5582bd75-12fd-4d8e-bfd6-d63c43667a99",
                                           "e053512f-d989-4564-8a73-b3d2d1b38fec"})}};
}

inline Json search_body(const std::string& center, const std::string& keywords = "") {
  return {{"protocolId", PROTOCOL}, {"center", center}, {"keywords", keywords}};
}

// The patient is taken as any JSON value, so a test can also send an id of another type, such as
// null or a number.
inline Json record_body(const Json& patient, const std::string& center) {
  return {{"center", center},         {"patientId", patient},   {"mode", "exchange"},
          {"state", "ongoing"},       {"includeVexoParcour", false}, {"sourceClient", "pro_prm"}};
}

// Members are constructed in declaration order, so fixture_ and tokens_ must stay ahead of
// platform_, which is built from them. The clock lambda reads now_ through this, so a test moves
// time by changing now_ instead of waiting.
class PlatformTest : public ::testing::Test {
 protected:
  PlatformTest() : PlatformTest(load_fixture(KALVORA_TESTDATA_DIR "/small_study.json")) {}
  explicit PlatformTest(Fixture fixture)
      : fixture_(std::move(fixture)), tokens_(std::chrono::seconds(60), [this] { return now_; }),
        platform_(fixture_, tokens_) {}

  // The password login yields a master token, which the second request exchanges for the access
  // and refresh pair. EXPECT is used because ASSERT needs a function returning void, so a failed
  // check does not stop the steps after it.
  TokenPair sign_in() {
    Response login = platform_.handle(
        post("/api/auth/brantel-pro/login", {{"username", "datamanager"}, {"password", "kalvora"}}));
    EXPECT_EQ(login.status, 200) << login.body;
    Json master = json_of(login);
    EXPECT_EQ(master["userId"], USER_ID);
    Response pair = platform_.handle(post(
        "/api/auth/config-token",
        {{"userId", master["userId"]}, {"clientId", CLIENT_ID}, {"userAgent", USER_AGENT}},
        master["access_token"].get<std::string>()));
    EXPECT_EQ(pair.status, 200) << pair.body;
    Json tokens = json_of(pair);
    return {tokens["access_token"], tokens["refresh_token"]};
  }

  SteadyTime now_{};
  Fixture fixture_;
  TokenService tokens_;
  Platform platform_;
};

}  // namespace kalvora::simulator::test_support
