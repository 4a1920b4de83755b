/*
 * Turns a method, address and JSON body into a request, sends it on the session's client for the
 * calling thread, and reads the answer. The usual path is make_json_request, send_checked,
 * parse_answer and, where one member is wanted, member_of. Each step that can reject an answer
 * throws its own kind of failure: StatusFailure for the status, ResponseFormatError for the
 * content.
 */
#include "platform_client/http_client.h"

#include <fmt/format.h>

namespace kalvora::platform_client {

using foundations::Json;

// The ranges do not overlap, so at most one line replaces the default; 199 or 600 keeps
// "Unexpected Status".
std::string status_failure_description(long status, const std::string& url) {
  std::string_view kind = "Unexpected Status";
  if (status >= 300 && status < 400) kind = "Redirection";
  if (status >= 400 && status < 500) kind = "Client Error";
  if (status >= 500 && status < 600) kind = "Server Error";
  return fmt::format("{} {} for url: {}", status, kind, url);
}

// The base class is initialized first, so the text is built while `url` is still whole; only then
// is it moved into url_.
StatusFailure::StatusFailure(long status, std::string url)
    : std::runtime_error(status_failure_description(status, url)),
      status_(status),
      url_(std::move(url)) {}

HttpRequest make_json_request(std::string_view method, std::string url, const Json& body,
                              std::string_view access_token, std::chrono::milliseconds timeout) {
  HttpRequest request;
  request.method = std::string(method);
  request.url = std::move(url);
  request.timeout = timeout;
  request.headers.emplace_back("Accept", "application/json");
  if (!access_token.empty()) {
    request.headers.emplace_back("Authorization", fmt::format("Bearer {}", access_token));
  }
  // Null means no body and no Content-Type. An empty object is not null and goes out as "{}".
  if (!body.is_null()) {
    request.headers.emplace_back("Content-Type", "application/json");
    // Replacing bad UTF-8 (a mistyped sign-in name) beats refusing to send.
    request.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  return request;
}

HttpResponse send_checked(Session& session, const HttpRequest& request) {
  HttpResponse response = session.get_http_client().send(request);
  if (response.status < 200 || response.status > 299) {
    throw StatusFailure(response.status, request.url);
  }
  return response;
}

Json parse_answer(const HttpResponse& response, const std::string& url) {
  try {
    return foundations::parse_json(response.body);
  } catch (const foundations::JsonParseError&) {
    // The parser's text quotes the bytes it stopped at; a cut-off sign-in
    // answer would put part of a token into the log.
    throw ResponseFormatError(
        fmt::format("The answer of {} is not JSON ({} bytes)", url, response.body.size()));
  }
}

// The reference points into `answer`, which must outlive it. A member whose value is null counts
// as present and is returned.
const Json& member_of(const Json& answer, std::string_view member, const std::string& url) {
  if (answer.is_object()) {
    auto it = answer.find(std::string(member));
    if (it != answer.end()) return *it;
  }
  throw ResponseFormatError(fmt::format("The answer of {} has no \"{}\"", url, member));
}

std::string encode_path_segment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // "." and ".." are dot segments that a client or server may resolve away;
  // written %2E they are plain text.
  const bool dots_only = !text.empty() && text.find_first_not_of('.') == std::string_view::npos;
  std::string out;
  out.reserve(text.size());
  // Unsigned bytes keep the table index in range above 0x7F: 0xC3 gives 12 and 3, written "%C3".
  for (unsigned char c : text) {
    if (dots_only) {
      out += "%2E";
      continue;
    }
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

}  // namespace kalvora::platform_client
