#include "simulator/platform.h"

#include "foundations/constants.h"
#include "simulator/request_checks.h"
#include "simulator/target.h"

namespace kalvora::simulator {

namespace fc = foundations;

Endpoint classify(std::string_view method, std::string_view path) {
  if (method == "POST") {
    if (path == fc::API_AUTH_LOGIN_ENDPOINT) return Endpoint::kLogin;
    if (path == fc::API_AUTH_CONFIG_TOKEN_ENDPOINT) return Endpoint::kConfigToken;
    if (path == fc::API_AUTH_REFRESH_TOKEN_ENDPOINT) return Endpoint::kRefreshToken;
    if (path == fc::API_RC_INCLUSION_STATISTICS_ENDPOINT) return Endpoint::kStatistics;
    if (path == fc::API_RC_SEARCH_INCLUSIONS_ENDPOINT) return Endpoint::kSearchInclusions;
    if (path == fc::API_RC_GET_RECORD_BY_PATIENT_ENDPOINT) return Endpoint::kRecord;
    if (path == fc::API_RC_GET_SURVEYS_ENDPOINT) return Endpoint::kSurveys;
    if (path == fc::API_RC_SEARCH_VISITS_ENDPOINT) return Endpoint::kSearchVisits;
    return Endpoint::kUnknown;
  }
  if (method == "GET") {
    if (path == fc::API_RC_GET_ALL_ORGANIZATIONS_ENDPOINT) return Endpoint::kOrganizations;
    constexpr std::string_view LAB = fc::API_GDD_GET_REQUEST_BY_TUBE_ID_ENDPOINT;
    if (path.size() > LAB.size() + 1 && path.substr(0, LAB.size()) == LAB && path[LAB.size()] == '/') {
      return Endpoint::kLabRequest;
    }
  }
  return Endpoint::kUnknown;
}

bool is_data_endpoint(Endpoint endpoint) {
  switch (endpoint) {
    case Endpoint::kOrganizations:
    case Endpoint::kStatistics:
    case Endpoint::kSearchInclusions:
    case Endpoint::kRecord:
    case Endpoint::kSurveys:
    case Endpoint::kSearchVisits:
    case Endpoint::kLabRequest:
      return true;
    default:
      return false;
  }
}

Platform::Platform(const Fixture& fixture, TokenService& tokens, PlatformOptions options)
    : fixture_(fixture), tokens_(tokens), options_(std::move(options)) {}

Response Platform::handle(const Request& request) const {
  std::string path = split_target(request.target).path;
  switch (classify(request.method, path)) {
    case Endpoint::kLogin: return login(request);
    case Endpoint::kConfigToken: return config_token(request);
    case Endpoint::kRefreshToken: return refresh_token(request);
    case Endpoint::kOrganizations: return organizations(request);
    case Endpoint::kStatistics: return statistics(request);
    case Endpoint::kSearchInclusions: return search_inclusions(request);
    case Endpoint::kRecord: return record(request);
    case Endpoint::kSurveys: return surveys(request);
    case Endpoint::kSearchVisits: return search_visits(request);
    case Endpoint::kLabRequest: return lab_request(request);
    case Endpoint::kUnknown: break;
  }
  return error_answer(404, "Cannot " + request.method + " " + path);
}

std::optional<Response> Platform::_check_access(const Request& request) const {
  std::string_view token = bearer_token(request.authorization);
  if (token.empty()) return error_answer(401, "Missing bearer token");
  if (!tokens_.access_valid(token)) return error_answer(401, "Invalid or expired token");
  return std::nullopt;
}

}  // namespace kalvora::simulator
