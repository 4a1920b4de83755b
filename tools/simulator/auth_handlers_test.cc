// Sign-in, config-token and refresh.

#include <gtest/gtest.h>

#include "simulator/handler_test_support.h"

namespace kalvora::simulator::test_support {
namespace {

using namespace std::chrono_literals;

// Follows the whole path once: sign in, then use the access token on a data request.
TEST_F(PlatformTest, TwoStepSignInGivesAPairThatOpensTheDataRequests) {
  TokenPair pair = sign_in();
  Response organizations = platform_.handle(get("/api/inclusions/getAllOrganizations", pair.access_token));
  // ASSERT stops here on a failure, before the next line indexes into a body that may not be a
  // list.
  ASSERT_EQ(organizations.status, 200);
  EXPECT_EQ(json_of(organizations)[0]["name"], "CHU de Nîmes");
}

// Each case departs from a good login in one respect, so the status can be put down to that
// departure alone. The charset case is the one that must succeed.
TEST_F(PlatformTest, LoginRefusesWrongCredentialsAndMalformedBodies) {
  struct Case {
    const char* name;
    Request request;
    int status;
  };
  const std::string login = "/api/auth/brantel-pro/login";
  // The body is good here; only the declared content type is wrong, which must be enough for a
  // 400.
  Request wrong_type = post(login, {{"username", "datamanager"}, {"password", "kalvora"}});
  wrong_type.content_type = "text/plain";
  Request with_charset = post(login, {{"username", "datamanager"}, {"password", "kalvora"}});
  with_charset.content_type = "application/json; charset=utf-8";
  // post() builds a request from JSON, so text that does not parse has to be put in afterwards.
  Request not_json = post(login, {});
  not_json.body = "{username: datamanager";
  const Case cases[] = {
      {"wrong password", post(login, {{"username", "datamanager"}, {"password", "nope"}}), 401},
      {"unknown user", post(login, {{"username", "someone"}, {"password", "kalvora"}}), 401},
      {"no password", post(login, {{"username", "datamanager"}}), 400},
      {"password not text", post(login, {{"username", "datamanager"}, {"password", 12}}), 400},
      {"extra member",
       post(login, {{"username", "datamanager"}, {"password", "kalvora"}, {"remember", true}}), 400},
      {"body an array", post(login, Json::array()), 400},
      {"not JSON", not_json, 400},
      {"not declared as JSON", wrong_type, 400},
      {"declared as JSON with a charset", with_charset, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Response r = platform_.handle(c.request);
    EXPECT_EQ(r.status, c.status);
    // Refusals repeat their status in the JSON body as "statusCode"; a successful login has no
    // such member to compare.
    if (c.status != 200) {
      EXPECT_EQ(json_of(r)["statusCode"], c.status);
    }
  }
}

// Works from one good body and one good master token, and changes one of them per case.
TEST_F(PlatformTest, ConfigTokenChecksTheMasterTokenAndItsBody) {
  Json master = json_of(platform_.handle(
      post("/api/auth/brantel-pro/login", {{"username", "datamanager"}, {"password", "kalvora"}})));
  std::string token = master["access_token"];
  // Signs in fully to get an access token, which is genuine but of the wrong kind for this
  // request.
  TokenPair pair = sign_in();
  Json good = {{"userId", USER_ID}, {"clientId", CLIENT_ID}, {"userAgent", USER_AGENT}};
  // Copies the good body and replaces one member, leaving `good` intact for the other cases.
  auto with = [&](const char* name, Json value) {
    Json body = good;
    body[name] = std::move(value);
    return body;
  };
  // Built apart because `with` can replace a member but not remove one.
  Json no_agent = good;
  no_agent.erase("userAgent");
  struct Case {
    const char* name;
    Json body;
    std::string token;
    int status;
  };
  // 401 stands for a token or identity that does not fit, 400 for a body of the wrong shape. The
  // other user's id is a well-formed text, so it gets past the body checks and fails on the
  // comparison with the token's holder.
  const Case cases[] = {
      {"no bearer", good, "", 401},
      {"an access token instead of the master token", good, pair.access_token, 401},
      {"another user's id", with("userId", "00000000-0000-4000-8000-000000000000"), token, 401},
      {"client id not a UUID", with("clientId", "kalvora-dashboard"), token, 400},
      {"user id a number", with("userId", 12), token, 400},
      {"no user agent", no_agent, token, 400},
      {"empty user agent", with("userAgent", ""), token, 400},
      {"all good", good, token, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform_.handle(post("/api/auth/config-token", c.body, c.token)).status, c.status);
  }
}

TEST_F(PlatformTest, ConfigTokenAcceptsOnlyTheConfiguredClientIdWhenOneIsSet) {
  // Shares tokens_ with the fixture's platform, so a master token issued directly from tokens_ is
  // valid here without a login.
  Platform strict(fixture_, tokens_, {CLIENT_ID});
  std::string master = tokens_.issue_master(USER_ID);
  Json body = {{"userId", USER_ID}, {"clientId", CLIENT_ID}, {"userAgent", USER_AGENT}};
  EXPECT_EQ(strict.handle(post("/api/auth/config-token", body, master)).status, 200);
  // Still a well-formed UUID, so it passes the layout check and is refused as an unknown client:
  // 401 rather than 400.
  body["clientId"] = "00000000-0000-4000-8000-000000000000";
  EXPECT_EQ(strict.handle(post("/api/auth/config-token", body, master)).status, 401);
}

// Shows that an expired access token can still be presented to renew the pair, and that the
// renewal spends the old refresh token.
TEST_F(PlatformTest, RefreshRotatesTheRefreshTokenAfterTheAccessTokenExpired) {
  TokenPair first = sign_in();
  // Moves the test clock past the access token's life; the next line confirms that it no longer
  // opens data requests.
  now_ += 61s;
  EXPECT_EQ(platform_.handle(get("/api/inclusions/getAllOrganizations", first.access_token)).status, 401);

  // The bearer is the expired token on purpose: a client normally renews at just this moment.
  Response refreshed = platform_.handle(
      post("/api/auth/refreshToken", {{"refresh_token", first.refresh_token}}, first.access_token));
  ASSERT_EQ(refreshed.status, 200) << refreshed.body;
  Json second = json_of(refreshed);
  EXPECT_EQ(platform_.handle(get("/api/inclusions/getAllOrganizations", second["access_token"])).status,
            200);
  // The first refresh token was used up above, so it fails even beside a valid access token.
  EXPECT_EQ(platform_.handle(post("/api/auth/refreshToken", {{"refresh_token", first.refresh_token}},
                                  second["access_token"]))
                .status,
            401);
  // A current refresh token without a bearer is refused before the body is read.
  EXPECT_EQ(platform_.handle(post("/api/auth/refreshToken", {{"refresh_token", second["refresh_token"]}}))
                .status,
            401);
  // With a bearer present the body is read, and the wrongly named member gives 400 instead of 401.
  EXPECT_EQ(platform_.handle(post("/api/auth/refreshToken", {{"token", second["refresh_token"]}},
                                  second["access_token"]))
                .status,
            400);
}

}  // namespace
}  // namespace kalvora::simulator::test_support
