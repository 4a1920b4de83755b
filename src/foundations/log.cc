#include "foundations/log.h"

#include <chrono>
#include <ctime>
#include <fstream>
#include <mutex>
#include <ostream>

#include "foundations/errors.h"
#include "foundations/file_path.h"

namespace kalvora::foundations {

struct Log::State {
  std::mutex mutex;
  std::ofstream file;
  std::ostream* sink = nullptr;
};

Log::Log() : state_(std::make_unique<State>()) {}
Log::~Log() = default;

void Log::open(const std::string& path) {
  std::lock_guard lock(state_->mutex);
  state_->file.close();
  state_->file.clear();
  state_->file.open(utf8_path(path), std::ios::out | std::ios::trunc | std::ios::binary);
  if (!state_->file) {
    state_->sink = nullptr;
    throw FileError("Cannot open the log file " + path + " for writing");
  }
  state_->sink = &state_->file;
}

void Log::set_sink(std::ostream* sink) {
  std::lock_guard lock(state_->mutex);
  state_->sink = sink;
}

std::string format_log_time(std::int64_t unix_millis) {
  std::time_t seconds = static_cast<std::time_t>(unix_millis / 1000);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &seconds);
#else
  localtime_r(&seconds, &local);
#endif
  char buf[40];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
  std::snprintf(buf + n, sizeof buf - n, ",%03d", static_cast<int>(unix_millis % 1000));
  return buf;
}

void Log::write(LogLevel level, std::string_view message, std::string_view trace) {
  if (level == LogLevel::kInfo) return;
  const char* name = level == LogLevel::kWarning ? "WARNING"
                     : level == LogLevel::kError ? "ERROR"
                                                 : "CRITICAL";
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  std::string line = format_log_time(now);
  line += " - ";
  line += name;
  line += " - ";
  // One line per entry: a message of several lines (several problems found at
  // once) is joined, so every line of the log starts with its time stamp.
  for (char c : message) line += (c == '\n' || c == '\r') ? ' ' : c;
  line += '\n';
  if (!trace.empty()) {
    line += trace;
    if (trace.back() != '\n') line += '\n';
  }
  std::lock_guard lock(state_->mutex);
  if (state_->sink == nullptr) return;
  state_->sink->write(line.data(), static_cast<std::streamsize>(line.size()));
  state_->sink->flush();
}

void Log::info(std::string_view message) { write(LogLevel::kInfo, message); }
void Log::warning(std::string_view message) { write(LogLevel::kWarning, message); }
void Log::error(std::string_view message) { write(LogLevel::kError, message); }
void Log::critical(std::string_view message, std::string_view trace) {
  write(LogLevel::kCritical, message, trace);
}

Log& log() {
  static Log instance;
  return instance;
}

}  // namespace kalvora::foundations
