#pragma once
// The run's log: "dashboard.log" in the working directory, emptied at start,
// threshold warning. Each line reads
//   2026-12-15 09:03:07,123 - WARNING - message
// in local time. Thread-safe: lines from many threads never interleave.
// Information lines are accepted and dropped, so code states what it would log.

#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

namespace kalvora::foundations {

enum class LogLevel { kInfo, kWarning, kError, kCritical };

class Log {
 public:
  // Opens `path` for writing, emptying it. Throws FileError naming the file.
  void open(const std::string& path);
  // Sends lines to `sink` (tests); nullptr stops logging.
  void set_sink(std::ostream* sink);

  void info(std::string_view message);
  void warning(std::string_view message);
  void error(std::string_view message);
  // `trace`, when not empty, follows the message on the next lines.
  void critical(std::string_view message, std::string_view trace = {});

  void write(LogLevel level, std::string_view message, std::string_view trace = {});

  Log();
  ~Log();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The process-wide log. Until open() or set_sink() is called, nothing is written.
Log& log();

// The line prefix for a local time, "YYYY-MM-DD HH:MM:SS,mmm" (exposed for tests).
std::string format_log_time(std::int64_t unix_millis);

}  // namespace kalvora::foundations
