#pragma once
// The platform edge of the client: one HTTP exchange. The real transport is a
// libcurl handle (curl_transport.h); tests use fake_transport.h.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kalvora::platform_client {

struct HttpRequest {
  std::string method;  // "GET" or "POST"
  std::string url;     // full address: base, path and query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent for POST only
  std::chrono::milliseconds timeout{0};
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

// One client, used only by the thread that owns it.
class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // Returns whatever status arrived (the caller judges it). Throws
  // TransportFailure when no response arrived. Every request also carries
  // "Connection: close", and nothing is kept open after it.
  virtual HttpResponse send(const HttpRequest& request) = 0;
};

// Makes a new client; called with the client registry's lock held.
using TransportFactory = std::function<std::unique_ptr<HttpTransport>()>;

}  // namespace kalvora::platform_client
