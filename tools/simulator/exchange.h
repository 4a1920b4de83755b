#pragma once
// One request and its answer as the simulated services see them, free of the
// HTTP library so that handlers can be called directly.

#include <string>

namespace kalvora::simulator {

struct Request {
  std::string method;         // "GET", "POST", ...
  std::string target;         // path and query as sent, percent-encoded
  std::string authorization;  // the Authorization header, empty when absent
  std::string content_type;   // the Content-Type header, empty when absent
  std::string body;
};

struct Response {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
};

}  // namespace kalvora::simulator
