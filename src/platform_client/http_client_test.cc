/*
 * Checks the request helpers one by one: path encoding, failure texts, request building, the
 * status check and the reading of answers. Most tests call a helper directly with literal values;
 * the status test needs a session, so it uses the ClientTest fixture and its scripted server.
 */
#include "platform_client/http_client.h"

#include <gtest/gtest.h>

#include "platform_client/test_support.h"

namespace kalvora::platform_client {
namespace {

using foundations::Json;

// In "../admin" only the slash is encoded, because the segment holds more than dots; ".." and "."
// alone are encoded whole. "é" shows that encoding works on bytes, not characters: two UTF-8 bytes
// become two escapes.
TEST(EncodePathSegment, KeepsOnlyUnreservedCharacters) {
  struct Case {
    std::string_view text, expected;
  };
  const Case cases[] = {
      {"TUBE-12_a.b~9", "TUBE-12_a.b~9"},
      {"undefined", "undefined"},
      {"a/b", "a%2Fb"},
      {"../admin", "..%2Fadmin"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"x?y#z&w=1", "x%3Fy%23z%26w%3D1"},
      {"a b%", "a%20b%25"},
      {"é", "%C3%A9"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(encode_path_segment(c.text), c.expected);
  }
}

TEST(StatusFailure, NamesTheStatusAndTheAddress) {
  StatusFailure failure(503, "https://rc.test/api/x?limit=1");
  EXPECT_EQ(failure.status(), 503);
  EXPECT_EQ(failure.url(), "https://rc.test/api/x?limit=1");
  EXPECT_STREQ(failure.what(), "503 Server Error for url: https://rc.test/api/x?limit=1");
  EXPECT_STREQ(StatusFailure(401, "u").what(), "401 Client Error for url: u");
  EXPECT_STREQ(StatusFailure(302, "u").what(), "302 Redirection for url: u");
}

TEST(MakeJsonRequest, SendsTheBodyCompactInMemberOrder) {
  Json body = Json::object();
  body["z"] = 1;
  body["a"] = "é";
  HttpRequest request =
      make_json_request("POST", "https://rc.test/p", body, "tok", std::chrono::seconds(60));
  EXPECT_EQ(request.body, R"({"z":1,"a":"é"})");
  EXPECT_EQ(header_of(request, "Authorization"), "Bearer tok");
  EXPECT_EQ(header_of(request, "Content-Type"), "application/json");
  EXPECT_EQ(request.timeout, std::chrono::seconds(60));

  // The nullptr becomes a JSON null, which is what leaves the body empty; the empty token leaves
  // out the Authorization header.
  HttpRequest get =
      make_json_request("GET", "https://rc.test/p", nullptr, "", std::chrono::seconds(1));
  EXPECT_EQ(get.body, "");
  EXPECT_EQ(header_of(get, "Authorization"), "");
}

using SendCheckedTest = ClientTest;

TEST_F(SendCheckedTest, OnlyTwoHundredsPass) {
  // 199 and 299 sit at the edges of the accepted range: 299 must pass and 199 must not.
  for (long status : {200L, 204L, 299L, 199L, 301L, 401L, 500L}) {
    SCOPED_TRACE(status);
    // The handler is replaced on each round and used within it, so capturing the loop's `status`
    // by reference is enough.
    server.set_handler([&](const HttpRequest&) { return answer(status, "{}"); });
    HttpRequest request = make_json_request("GET", "https://rc.test/a?b=1", nullptr, "", {});
    if (status >= 200 && status <= 299) {
      EXPECT_EQ(send_checked(session, request).status, status);
    } else {
      try {
        send_checked(session, request);
        ADD_FAILURE() << "no failure";
      } catch (const StatusFailure& failure) {
        EXPECT_EQ(failure.status(), status);
        EXPECT_EQ(failure.url(), "https://rc.test/a?b=1");
      }
    }
  }
}

TEST(ParseAnswer, NeverQuotesTheBody) {
  // The string in the body is never closed, as in an answer cut off in the middle of a token, so
  // parsing fails although the status is 200.
  HttpResponse response{200, R"({"access_token": "secret-tok)"};
  try {
    parse_answer(response, "https://rc.test/login");
    FAIL() << "no failure";
  } catch (const ResponseFormatError& failure) {
    EXPECT_EQ(std::string(failure.what()).find("secret"), std::string::npos) << failure.what();
    EXPECT_NE(std::string(failure.what()).find("https://rc.test/login"), std::string::npos);
  }
}

TEST(MemberOf, RefusesAMissingMemberOrANonObject) {
  // A null value is still a member: it is returned, not reported as missing.
  EXPECT_EQ(member_of(Json::parse(R"({"data": null})"), "data", "u"), nullptr);
  EXPECT_THROW(member_of(Json::parse(R"({"other": 1})"), "data", "u"), ResponseFormatError);
  EXPECT_THROW(member_of(Json::parse("[1]"), "data", "u"), ResponseFormatError);
}

}  // namespace
}  // namespace kalvora::platform_client
