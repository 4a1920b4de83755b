#include "simulator/request_checks.h"

#include <fmt/format.h>

#include <algorithm>

#include "simulator/fixture.h"

namespace kalvora::simulator {

namespace {

std::string_view reason_phrase(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Error";
  }
}

bool has_kind(const Json& value, MemberKind kind) {
  switch (kind) {
    case MemberKind::kText: return value.is_string();
    case MemberKind::kWholeNumber: return value.is_number_integer();
    case MemberKind::kBoolean: return value.is_boolean();
    case MemberKind::kArray: return value.is_array();
    case MemberKind::kTextArray:
      return value.is_array() &&
             std::all_of(value.begin(), value.end(), [](const Json& v) { return v.is_string(); });
  }
  return false;
}

std::string_view kind_name(MemberKind kind) {
  switch (kind) {
    case MemberKind::kText: return "a string";
    case MemberKind::kWholeNumber: return "an integer number";
    case MemberKind::kBoolean: return "a boolean value";
    case MemberKind::kArray: return "an array";
    case MemberKind::kTextArray: return "an array of strings";
  }
  return "";
}

bool is_json_media_type(std::string_view content_type) {
  auto semicolon = content_type.find(';');
  std::string_view media = content_type.substr(0, semicolon);
  while (!media.empty() && media.back() == ' ') media.remove_suffix(1);
  std::string lower(media);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower == "application/json";
}

}  // namespace

Response error_answer(int status, std::string_view message) {
  Json body = {{"statusCode", status}, {"error", reason_phrase(status)}, {"message", message}};
  return Response{status, to_wire_text(body)};
}

Response json_answer(std::string body) { return Response{200, std::move(body)}; }

std::string_view bearer_token(std::string_view authorization) {
  constexpr std::string_view PREFIX = "Bearer ";
  if (authorization.substr(0, PREFIX.size()) != PREFIX) return {};
  return authorization.substr(PREFIX.size());
}

std::optional<Response> read_body(const Request& request, std::initializer_list<MemberSpec> members,
                                  Json& body) {
  // A JSON body parser skips bodies of another media type, and the service
  // then sees no members at all.
  if (!is_json_media_type(request.content_type)) {
    return error_answer(400, "Content-Type must be application/json");
  }
  body = Json::parse(request.body, nullptr, false);
  if (body.is_discarded()) return error_answer(400, "Unexpected token in JSON body");
  if (!body.is_object()) return error_answer(400, "The body must be a JSON object");
  for (const auto& [name, value] : body.items()) {
    bool known = std::any_of(members.begin(), members.end(),
                             [&](const MemberSpec& spec) { return spec.name == name; });
    if (!known) return error_answer(400, fmt::format("property {} should not exist", name));
  }
  for (const MemberSpec& spec : members) {
    auto it = body.find(std::string(spec.name));
    if (it == body.end()) {
      if (spec.required) return error_answer(400, fmt::format("{} should not be empty", spec.name));
      continue;
    }
    if (!has_kind(*it, spec.kind)) {
      return error_answer(400, fmt::format("{} must be {}", spec.name, kind_name(spec.kind)));
    }
  }
  return std::nullopt;
}

}  // namespace kalvora::simulator
