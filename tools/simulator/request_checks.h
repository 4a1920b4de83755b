#pragma once
// Checks that the services make on what they receive, and the error answers
// they give, shaped like those of a typical JSON web service:
// {"statusCode": 400, "error": "Bad Request", "message": "..."}.

#include <initializer_list>
#include <optional>
#include <string_view>

#include "foundations/json.h"
#include "simulator/exchange.h"

namespace kalvora::simulator {

using foundations::Json;

Response error_answer(int status, std::string_view message);
Response json_answer(std::string body);

// The token of an "Authorization: Bearer <token>" header; empty otherwise.
std::string_view bearer_token(std::string_view authorization);

enum class MemberKind { kText, kWholeNumber, kBoolean, kArray, kTextArray };

struct MemberSpec {
  std::string_view name;
  MemberKind kind;
  bool required = true;
};

// Parses a JSON object body and checks it against `members`: each required
// member present, each present member of its kind, no member outside the
// list. Fills `body` and answers nothing when all holds; otherwise answers
// the 400 answer naming the first fault.
std::optional<Response> read_body(const Request& request, std::initializer_list<MemberSpec> members,
                                  Json& body);

}  // namespace kalvora::simulator
