#pragma once
// One JSON line per request: when, what, and how it was answered. Lines are
// buffered and written at most about once a second (and at close), so the
// log costs no file I/O on most requests. Thread-safe. Never given tokens,
// passwords or bodies.

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace kalvora::simulator {

struct LogEntry {
  std::chrono::system_clock::time_point time;
  std::string_view method;
  std::string_view path;  // as sent, without the query
  int status = 0;
  std::string_view fault;  // "none", "fail", ...
  double milliseconds = 0;
  // The patient a record or questionnaire request names (its id), or a visit
  // search (its pseudonym): what tells one patient's requests from another's,
  // whose paths are all alike. Empty: the line has no "subject".
  std::string_view subject;
};

// The line for one entry, without the line break.
std::string format_log_line(const LogEntry& entry);

class RequestLog {
 public:
  // Throws std::runtime_error when the file cannot be opened.
  explicit RequestLog(const std::string& file_name);
  ~RequestLog();
  RequestLog(const RequestLog&) = delete;
  RequestLog& operator=(const RequestLog&) = delete;

  void write(const LogEntry& entry);
  void flush();

 private:
  void _flush_locked();

  std::mutex _log_lock;
  std::FILE* file_;
  std::string buffer_;
  std::chrono::steady_clock::time_point last_flush_;
};

}  // namespace kalvora::simulator
