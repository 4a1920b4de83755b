#include "simulator/request_log.h"

#include <fmt/format.h>

#include <cmath>
#include <ctime>
#include <stdexcept>

#include "foundations/json.h"

namespace kalvora::simulator {

namespace {

constexpr std::size_t FLUSH_SIZE = 64 * 1024;
constexpr auto FLUSH_INTERVAL = std::chrono::seconds(1);

std::string utc_text(std::chrono::system_clock::time_point time) {
  auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(millis / 1000);
  std::tm parts{};
#ifdef _WIN32
  gmtime_s(&parts, &seconds);
#else
  gmtime_r(&seconds, &parts);
#endif
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", parts.tm_year + 1900,
                     parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                     millis % 1000);
}

}  // namespace

std::string format_log_line(const LogEntry& entry) {
  foundations::Json line = {{"time", utc_text(entry.time)},
                            {"method", entry.method},
                            {"path", entry.path},
                            {"status", entry.status},
                            {"fault", entry.fault},
                            {"ms", std::round(entry.milliseconds * 1000) / 1000}};
  if (!entry.subject.empty()) line["subject"] = entry.subject;
  return line.dump(-1, ' ', false, foundations::Json::error_handler_t::replace);
}

RequestLog::RequestLog(const std::string& file_name)
    : file_(std::fopen(file_name.c_str(), "w")), last_flush_(std::chrono::steady_clock::now()) {
  if (file_ == nullptr) throw std::runtime_error("cannot open request log \"" + file_name + "\"");
}

RequestLog::~RequestLog() {
  flush();
  std::fclose(file_);
}

void RequestLog::write(const LogEntry& entry) {
  std::string line = format_log_line(entry);
  std::lock_guard lock(_log_lock);
  buffer_ += line;
  buffer_.push_back('\n');
  auto now = std::chrono::steady_clock::now();
  if (buffer_.size() >= FLUSH_SIZE || now - last_flush_ >= FLUSH_INTERVAL) _flush_locked();
}

void RequestLog::flush() {
  std::lock_guard lock(_log_lock);
  _flush_locked();
}

void RequestLog::_flush_locked() {
  if (!buffer_.empty()) {
    std::fwrite(buffer_.data(), 1, buffer_.size(), file_);
    buffer_.clear();
  }
  std::fflush(file_);
  last_flush_ = std::chrono::steady_clock::now();
}

}  // namespace kalvora::simulator
