// The seven data requests.

#include <gtest/gtest.h>

#include "simulator/handler_test_support.h"

namespace kalvora::simulator::test_support {
namespace {

using namespace std::chrono_literals;

// Runs one valid call of each data request through the same token checks, so a handler that forgot
// its access check would show up here.
TEST_F(PlatformTest, EveryDataRequestWantsAValidAccessToken) {
  TokenPair pair = sign_in();
  // Functions rather than finished requests, because each is built again with a different token.
  std::vector<std::function<Request(const std::string&)>> requests = {
      [](auto& t) { return get("/api/inclusions/getAllOrganizations", t); },
      [](auto& t) { return post("/api/inclusions/inclusion-statistics", statistics_body(NIMES), t); },
      [](auto& t) { return post("/api/inclusions/search?limit=10&page=1", search_body(NIMES), t); },
      [](auto& t) { return post("/api/records/byPatient", record_body("p-nim-1", NIMES), t); },
      [](auto& t) {
        return post("/api/surveys/filter/with-answers",
                    {{"context", "clinic_research"}, {"subject", "p-nim-1"}}, t);
      },
      [](auto& t) {
        return post("/api/visits/visits/search", {{"visitOrder", 2}, {"keywords", "KV-LYO-0001"}}, t);
      },
      [](auto& t) {
        return get("/api/requests/by-tube-id/KV23-000001?isAdmin=true&organization=undefined", t);
      },
  };
  for (std::size_t i = 0; i < requests.size(); ++i) {
    // Names the failing request by its index in the list above.
    SCOPED_TRACE(i);
    EXPECT_EQ(platform_.handle(requests[i](pair.access_token)).status, 200);
    EXPECT_EQ(platform_.handle(requests[i]("")).status, 401);
    EXPECT_EQ(platform_.handle(requests[i]("not-a-token")).status, 401);
    // A refresh token is genuine but must not open data requests.
    EXPECT_EQ(platform_.handle(requests[i](pair.refresh_token)).status, 401);
  }
  // Exactly 60 seconds after sign-in the token already counts as expired.
  now_ += 60s;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(platform_.handle(requests[i](pair.access_token)).status, 401);
  }
}

TEST_F(PlatformTest, StatisticsAnswersTheCentresStatistic) {
  std::string token = sign_in().access_token;
  // The lambda fixes the path and token, so the cases below differ only in their body.
  auto ask = [&](const Json& body) {
    return platform_.handle(post("/api/inclusions/inclusion-statistics", body, token));
  };
  Response nimes = ask(statistics_body(NIMES));
  ASSERT_EQ(nimes.status, 200);
  EXPECT_EQ(json_of(nimes)["statistic"]["prematurelyTerminated"], 1);
  // A listed centre without a statistic has none of anything.
  EXPECT_EQ(json_of(ask(statistics_body(LYON)))["statistic"]["totalInclusions"], 0);
  EXPECT_EQ(ask(statistics_body("no-such-centre")).status, 404);

  Json wrong_protocol = statistics_body(NIMES);
  // Well formed but not the study's protocol, so it is check_protocol that refuses it.
  wrong_protocol["protocolId"] = "3c7bcb4d-91ed-4e9f-b93f-99d8447a276f";
  EXPECT_EQ(ask(wrong_protocol).status, 400);
  Json excluded_as_text = statistics_body(NIMES);
  // The same ids as one text instead of an array.
  excluded_as_text["excludedCenters"] = EXCLUDED;
  EXPECT_EQ(ask(excluded_as_text).status, 400);
  Json excluded_numbers = statistics_body(NIMES);
  // An array, but of numbers: the element type is checked too.
  excluded_numbers["excludedCenters"] = Json::array({1, 2});
  EXPECT_EQ(ask(excluded_numbers).status, 400);
}

// Replaces the small fixture with a single centre of 2500 inclusions, enough to need several pages
// at a limit of 1000.
class PagingTest : public PlatformTest {
 protected:
  // Static because it is called for the base constructor's argument, before there is an object.
  static Fixture big_centre() {
    Json inclusions = Json::array();
    for (int i = 0; i < 2500; ++i) {
      // Ids and pseudonyms carry the index, so a test can tell from an entry where it stood in the
      // centre.
      inclusions.push_back({{"id", "p" + std::to_string(i)}, {"pseudo", "KV-BIG-" + std::to_string(i)}});
    }
    // The sections that paging does not need are left empty.
    Json document = {{"users", Json::array({{{"username", "datamanager"},
                                               {"password", "kalvora"},
                                               {"userId", USER_ID}}})},
                     {"organizations", Json::array({{{"id", "big"}, {"name", "AP-HP"}}})},
                     {"statistics", Json::object()},
                     {"inclusions", {{"big", inclusions}}},
                     {"records", Json::object()},
                     {"questionnaires", Json::object()},
                     {"visits", Json::object()},
                     {"lab_requests", Json::object()}};
    return index_fixture(document);
  }
  PagingTest() : PlatformTest(big_centre()) {}

  Response page(const std::string& query, const std::string& keywords = "") {
    return platform_.handle(post("/api/inclusions/search" + query, search_body("big", keywords), token_));
  }

  // Initialized after the base class, so the platform that sign_in() uses already exists.
  std::string token_ = sign_in().access_token;
};

// Joins the pages for several limits and expects each inclusion once and in order. The limits
// cover an even split, a remainder, an exact fit and a page larger than the centre.
TEST_F(PagingTest, PagesFromOneCoverTheCentreInOrderAndThenRunDry) {
  for (int limit : {1000, 7, 2500, 5000}) {
    SCOPED_TRACE(limit);
    std::vector<std::string> ids;
    // Goes at least one page beyond the data. For limit 7, 2500 / 7 + 2 is 359: page 358 holds the
    // last inclusion and page 359 is empty.
    for (int number = 1; number <= 2500 / limit + 2; ++number) {
      Response r = page("?limit=" + std::to_string(limit) + "&page=" + std::to_string(number));
      ASSERT_EQ(r.status, 200);
      Json data = json_of(r)["data"];
      // With limit 1000 this gives 1000, 1000, 500 and 0; the clamp turns negative remainders into
      // 0.
      int expected = std::clamp(2500 - (number - 1) * limit, 0, limit);
      // ASSERT rather than EXPECT, so that one wrong page does not set off thousands of further
      // failures.
      ASSERT_EQ(static_cast<int>(data.size()), expected) << "page " << number;
      for (const auto& inclusion : data) ids.push_back(inclusion["id"]);
    }
    ASSERT_EQ(ids.size(), 2500u);
    // Comparing by position finds gaps, repeats and changes of order alike.
    for (int i = 0; i < 2500; ++i) ASSERT_EQ(ids[i], "p" + std::to_string(i));
  }
}

// If paging came first, page 2 would hold only entries 5 to 9 and the filter would leave none of
// them. The lower-case keyword also shows that case is ignored.
TEST_F(PagingTest, KeywordsFilterBeforePaging) {
  Json data = json_of(page("?limit=5&page=2", "kv-big-24"))["data"];
  // KV-BIG-24, then 240..249, then 2400..2499: page 2 of 5 starts at 244.
  ASSERT_EQ(data.size(), 5u);
  EXPECT_EQ(data[0]["pseudo"], "KV-BIG-244");
}

TEST_F(PagingTest, APlatformIgnoringThePageAnswersTheFirstOneEveryTime) {
  // Uses the same tokens_, so token_ from the fixture's own platform is valid here.
  Platform ignoring(fixture_, tokens_, {.client_id = "", .ignore_page = true});
  // Page 9 lies far beyond the 2500 inclusions and would be empty if the page were respected.
  for (const char* query : {"?limit=1000&page=1", "?limit=1000&page=2", "?limit=1000&page=9"}) {
    SCOPED_TRACE(query);
    Response r = ignoring.handle(
        post(std::string("/api/inclusions/search") + query, search_body("big"), token_));
    ASSERT_EQ(r.status, 200);
    Json data = json_of(r)["data"];
    ASSERT_EQ(data.size(), 1000u);
    EXPECT_EQ(data.front()["id"], "p0");
    EXPECT_EQ(data.back()["id"], "p999");
  }
  // Ignoring the page does not switch off its check: page 0 is still refused.
  EXPECT_EQ(
      ignoring.handle(post("/api/inclusions/search?limit=10&page=0", search_body("big"), token_))
          .status,
      400);
}

TEST_F(PagingTest, RefusesAMissingOrMalformedLimitOrPage) {
  // Covers both parameters absent, either one absent, zero, a negative number, a word and a
  // fraction.
  for (const char* query : {"", "?limit=1000", "?page=1", "?limit=0&page=1", "?limit=10&page=0",
                            "?limit=-1&page=1", "?limit=ten&page=1", "?limit=10&page=1.5"}) {
    SCOPED_TRACE(query);
    EXPECT_EQ(page(query).status, 400);
  }
  // The counterpart: a valid query for a centre that the fixture does not hold gives an empty
  // list, not an error.
  EXPECT_EQ(json_of(platform_.handle(post("/api/inclusions/search?limit=10&page=1",
                                          search_body("elsewhere"), token_)))["data"],
            Json::array());
}

TEST_F(PlatformTest, RecordIsFoundByPatientWithinItsCentre) {
  std::string token = sign_in().access_token;
  auto ask = [&](const Json& body) {
    return platform_.handle(post("/api/records/byPatient", body, token));
  };
  Response found = ask(record_body("p-nim-2", NIMES));
  ASSERT_EQ(found.status, 200);
  EXPECT_EQ(json_of(found)["record"]["protocol_inclusions"][0]["prematurelyTerminated"], true);
  // The record exists, but under another centre, so it is answered like a missing one.
  EXPECT_EQ(ask(record_body("p-nim-2", LYON)).status, 404);
  EXPECT_EQ(ask(record_body("p-unknown", NIMES)).status, 404);
  // A JSON null is not text, so the body is refused before any lookup.
  EXPECT_EQ(ask(record_body(nullptr, NIMES)).status, 400);
  Json flag_as_text = record_body("p-nim-2", NIMES);
  // The text "false" must not pass for the boolean.
  flag_as_text["includeVexoParcour"] = "false";
  EXPECT_EQ(ask(flag_as_text).status, 400);
}

TEST_F(PlatformTest, SurveysAnswerTheItemsAsStored) {
  std::string token = sign_in().access_token;
  auto ask = [&](const Json& body) {
    return platform_.handle(post("/api/surveys/filter/with-answers", body, token));
  };
  // Sent without "blockedQcmVersions", which shows that the member may be absent.
  Json items = json_of(ask({{"context", "clinic_research"}, {"subject", "p-nim-1"}}));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["answers"]["pain_score"]["total"], 7);
  // An item without answers keeps its null and is neither dropped nor filled in.
  EXPECT_TRUE(items[1]["answers"].is_null());
  Json blocked = {{"context", "clinic_research"},
                  {"subject", "p-nim-2"},
                  {"blockedQcmVersions", Json::array({{{"questionnaireId", "kv-eq5d"}, {"version", 2}}})}};
  EXPECT_EQ(json_of(ask(blocked)), Json::array());
  // Optional does not mean unchecked: a text in place of the array is refused.
  blocked["blockedQcmVersions"] = "kv-eq5d";
  EXPECT_EQ(ask(blocked).status, 400);
}

TEST_F(PlatformTest, VisitSearchMatchesPseudonymAndOrder) {
  std::string token = sign_in().access_token;
  // `order` is Json rather than int so that the last two cases can send a fraction type and a
  // text.
  auto ask = [&](const Json& order, const std::string& pseudo) {
    return platform_.handle(
        post("/api/visits/visits/search", {{"visitOrder", order}, {"keywords", pseudo}}, token));
  };
  Json found = json_of(ask(2, "KV-LYO-0001"));
  ASSERT_EQ(found["data"].size(), 1u);
  EXPECT_EQ(found["data"][0]["name"], "Visite M6");
  // A known pseudonym with an unknown order and an unknown pseudonym with a known order must look
  // the same to the client.
  EXPECT_EQ(json_of(ask(3, "KV-LYO-0001")), Json::parse(R"({"data": []})"));
  EXPECT_EQ(json_of(ask(2, "Unknown")), Json::parse(R"({"data": []})"));
  // Equal to 2 in value, but stored as a floating-point number, which does not count as whole.
  EXPECT_EQ(ask(2.0, "KV-LYO-0001").status, 400);
  EXPECT_EQ(ask("2", "KV-LYO-0001").status, 400);
}

TEST_F(PlatformTest, LabRequestDecodesTheTubeIdOfThePath) {
  std::string token = sign_in().access_token;
  auto ask = [&](const std::string& rest) {
    return platform_.handle(get("/api/requests/by-tube-id/" + rest, token));
  };
  const std::string query = "?isAdmin=true&organization=undefined";
  struct Case {
    std::string rest;
    int status;
  };
  // The encoded and the plain slash must lead to the same tube. "undefined" is a tube without a
  // request, still answered with 200. The last two fail on the absent query and on the incomplete
  // escape.
  const Case cases[] = {
      {"KV23-000001" + query, 200},
      {"TB%202024%2F00003" + query, 200},
      {"TB%202024/00003" + query, 200},
      {"undefined" + query, 200},
      {"KV23-000001", 400},
      {"KV23%2" + query, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rest);
    EXPECT_EQ(ask(c.rest).status, c.status);
  }
  // The status alone would not show that decoding worked, since an unknown tube also gets 200; the
  // content does.
  EXPECT_EQ(json_of(ask("TB%202024%2F00003" + query))["status"], "Reçu");
  EXPECT_TRUE(json_of(ask("undefined" + query)).is_null());
}

// The token is valid throughout, so the 404 comes from the address or method and not from the
// access check.
TEST_F(PlatformTest, UnknownAddressesAndMethodsAreNotFound) {
  std::string token = sign_in().access_token;
  // Known paths asked with the wrong method count as unknown addresses: 404, not 405.
  EXPECT_EQ(platform_.handle(get("/api/records/byPatient", token)).status, 404);
  EXPECT_EQ(platform_.handle(post("/api/inclusions/getAllOrganizations", Json::object(), token)).status,
            404);
  // With nothing after the last "/" there is no tube id, and the address is not taken for a lab
  // request.
  EXPECT_EQ(platform_.handle(get("/api/requests/by-tube-id/", token)).status, 404);
  EXPECT_EQ(platform_.handle(get("/", token)).status, 404);
}

}  // namespace
}  // namespace kalvora::simulator::test_support
