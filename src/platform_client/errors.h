#pragma once
// The failures of a request, as the retry wrapper tells them apart. None of
// their texts ever holds a token, a password or a request header.

#include <stdexcept>
#include <string>

namespace kalvora::platform_client {

// The request ended without an HTTP response: connection refused, host name
// not resolved, time-out, broken exchange, certificate not trusted. what() is
// the HTTP library's text; the wrapper's own failures ("Persistent error in
// ...") are of this kind too.
class TransportFailure : public std::runtime_error {
 public:
  explicit TransportFailure(const std::string& description) : std::runtime_error(description) {}
};

// A response arrived with a status outside 200-299 (redirects included: they
// are never followed). what() names both: "503 Server Error for url: <url>".
class StatusFailure : public std::runtime_error {
 public:
  StatusFailure(long status, std::string url);
  long status() const { return status_; }
  const std::string& url() const { return url_; }  // base, path and query

 private:
  long status_;
  std::string url_;
};

// A success status whose body is not JSON or lacks a member that is read.
// Never retried: asking again would get the same answer.
class ResponseFormatError : public std::runtime_error {
 public:
  explicit ResponseFormatError(const std::string& description) : std::runtime_error(description) {}
};

}  // namespace kalvora::platform_client
