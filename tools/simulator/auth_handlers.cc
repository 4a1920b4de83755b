// Sign-in and token requests.

#include <algorithm>

#include "simulator/platform.h"
#include "simulator/request_checks.h"

namespace kalvora::simulator {

namespace {

// Accepts the 8-4-4-4-12 layout with hexadecimal digits in either case. The version and variant
// digits are not looked at, so "00000000-0000-4000-8000-000000000000" passes.
bool is_uuid_text(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // One comparison catches both a missing dash at 8, 13, 18 or 23 and a dash anywhere else.
    if (dash != (text[i] == '-')) return false;
    // The cast matters: std::isxdigit is undefined for negative values, which a plain char holding
    // a non-ASCII byte can have.
    if (!dash && !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

// Shared by config_token and refresh_token, so a client reads a first pair and a renewed one in
// the same way.
Response pair_answer(const TokenPair& pair) {
  return json_answer(
      to_wire_text(Json{{"access_token", pair.access_token}, {"refresh_token", pair.refresh_token}}));
}

}  // namespace

// First of the two sign-in steps: it answers a master token, which config_token then exchanges for
// an access and refresh pair.
Response Platform::login(const Request& request) const {
  Json body;
  if (auto error = read_body(request, {{"username", MemberKind::kText}, {"password", MemberKind::kText}},
                             body)) {
    return *error;
  }
  // get_ref needs the member to be there as text; the read_body check above ensures it.
  const auto& username = body["username"].get_ref<const std::string&>();
  const auto& password = body["password"].get_ref<const std::string&>();
  auto user = std::find_if(fixture_.users.begin(), fixture_.users.end(), [&](const User& u) {
    return u.username == username && u.password == password;
  });
  // An unknown name and a wrong password get the same answer, since the search matches both at
  // once.
  if (user == fixture_.users.end()) return error_answer(401, "Invalid username or password");
  return json_answer(to_wire_text(
      Json{{"access_token", tokens_.issue_master(user->user_id)}, {"userId", user->user_id}}));
}

Response Platform::config_token(const Request& request) const {
  std::string_view master = bearer_token(request.authorization);
  if (master.empty()) return error_answer(401, "Missing bearer token");
  auto user_id = tokens_.master_user(master);
  // The token is settled before the body is read, so a bad token with a bad body gives 401, not
  // 400.
  if (!user_id) return error_answer(401, "Invalid or expired token");
  Json body;
  if (auto error = read_body(request,
                             {{"userId", MemberKind::kText},
                              {"clientId", MemberKind::kText},
                              {"userAgent", MemberKind::kText}},
                             body)) {
    return *error;
  }
  const auto& client_id = body["clientId"].get_ref<const std::string&>();
  if (!is_uuid_text(client_id)) return error_answer(400, "clientId must be a UUID");
  // With no client id configured, any well-formed UUID is accepted.
  if (!options_.client_id.empty() && client_id != options_.client_id) {
    return error_answer(401, "Unknown client");
  }
  if (body["userAgent"].get_ref<const std::string&>().empty()) {
    return error_answer(400, "userAgent should not be empty");
  }
  // The pair is issued to the holder of the master token; a body naming another user is refused.
  if (body["userId"].get_ref<const std::string&>() != *user_id) {
    return error_answer(401, "userId does not match the token");
  }
  return pair_answer(tokens_.issue_pair(*user_id));
}

Response Platform::refresh_token(const Request& request) const {
  std::string_view access = bearer_token(request.authorization);
  if (access.empty()) return error_answer(401, "Missing bearer token");
  Json body;
  if (auto error = read_body(request, {{"refresh_token", MemberKind::kText}}, body)) return *error;
  // The access token is not checked for expiry here; it goes with the refresh token to
  // tokens_.refresh, which decides on the two together.
  auto pair = tokens_.refresh(access, body["refresh_token"].get_ref<const std::string&>());
  if (!pair) return error_answer(401, "Invalid refresh token");
  return pair_answer(*pair);
}

}  // namespace kalvora::simulator
