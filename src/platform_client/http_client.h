#pragma once
// Building, sending and reading one request on the calling thread's client.
// Shared by the sign-in, the refresh and the data operations.

#include <chrono>
#include <string>
#include <string_view>

#include "foundations/json.h"
#include "platform_client/errors.h"
#include "platform_client/http_transport.h"
#include "platform_client/session.h"

namespace kalvora::platform_client {

// A GET (body null) or a POST of `body` as compact JSON, members in their
// order. `access_token`, when not empty, goes out as "Authorization: Bearer <token>".
HttpRequest make_json_request(std::string_view method, std::string url,
                              const foundations::Json& body, std::string_view access_token,
                              std::chrono::milliseconds timeout);

// Sends on the calling thread's client. Throws TransportFailure from the
// client, or StatusFailure when the status lies outside 200-299; the body is
// not read then.
HttpResponse send_checked(Session& session, const HttpRequest& request);

// The body as JSON. Throws ResponseFormatError naming `url` (never quoting
// the body, which may hold tokens).
foundations::Json parse_answer(const HttpResponse& response, const std::string& url);

// answer[member]. Throws ResponseFormatError naming `url` and the member when
// the answer is not an object or lacks it.
const foundations::Json& member_of(const foundations::Json& answer, std::string_view member,
                                   const std::string& url);

// `text` as one path segment: A-Z a-z 0-9 - . _ ~ stay, every other byte
// becomes %XX (upper-case hex), "/" included; a segment of dots alone is
// written all %2E. So the text can never reach another path.
std::string encode_path_segment(std::string_view text);

// "404 Client Error for url: <url>", "503 Server Error for url: <url>",
// "302 Redirection for url: <url>".
std::string status_failure_description(long status, const std::string& url);

}  // namespace kalvora::platform_client
