#pragma once
// The three simulated services behind one entry: the identity service's
// sign-in, the research platform's token and data requests and the
// laboratory service's request lookup. Handlers only read the fixture and
// touch the token service, so one Platform serves all server threads.

#include <string>
#include <string_view>

#include "simulator/exchange.h"
#include "simulator/fixture.h"
#include "simulator/tokens.h"

namespace kalvora::simulator {

enum class Endpoint {
  kLogin,
  kConfigToken,
  kRefreshToken,
  kOrganizations,
  kStatistics,
  kSearchInclusions,
  kRecord,
  kSurveys,
  kSearchVisits,
  kLabRequest,
  kUnknown,
};

// Which endpoint a method and a (still encoded) path address.
Endpoint classify(std::string_view method, std::string_view path);

// The seven requests that carry the access token.
bool is_data_endpoint(Endpoint endpoint);

struct PlatformOptions {
  // When not empty, the only client id that config-token accepts; otherwise
  // any id in the 36-character UUID form.
  std::string client_id;
  // The inclusion search answers page 1 whatever page is asked, as a
  // platform that ignores the parameter would: a client that follows pages
  // until a short one never gets it.
  bool ignore_page = false;
};

class Platform {
 public:
  Platform(const Fixture& fixture, TokenService& tokens, PlatformOptions options = {});

  Response handle(const Request& request) const;

  Response login(const Request& request) const;
  Response config_token(const Request& request) const;
  Response refresh_token(const Request& request) const;
  Response organizations(const Request& request) const;
  Response statistics(const Request& request) const;
  Response search_inclusions(const Request& request) const;
  Response record(const Request& request) const;
  Response surveys(const Request& request) const;
  Response search_visits(const Request& request) const;
  Response lab_request(const Request& request) const;

 private:
  // Answers the 401 when the request does not carry a valid access token.
  std::optional<Response> _check_access(const Request& request) const;

  const Fixture& fixture_;
  TokenService& tokens_;
  PlatformOptions options_;
};

}  // namespace kalvora::simulator
