#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include "console/live_items.h"

namespace kalvora::console {
namespace {

class ScreenBar : public ProgressBar {
 public:
  ScreenBar(Screen& screen, foundations::Clock& clock, const BarOptions& options)
      : screen_(screen), clock_(clock), options_(options), start_(clock.now()) {
    if (!screen_.animated()) return;
    std::lock_guard lock(_bar_lock);
    owner_ = screen_.new_owner();
    _draw(start_);
  }

  ~ScreenBar() override { close(); }

  void advance(std::int64_t count) override {
    std::lock_guard lock(_bar_lock);
    if (closed_) return;
    done_ += count;
    if (!screen_.animated()) return;
    const auto now = clock_.now();
    if (now - last_draw_ >= BAR_MIN_REDRAW_INTERVAL || done_ == options_.total) _draw(now);
  }

  void close() override {
    std::lock_guard lock(_bar_lock);
    if (closed_) return;
    closed_ = true;
    std::optional<std::string> final_line;
    if (options_.leave) final_line = _line(clock_.now());
    if (screen_.animated()) {
      screen_.remove_bar(options_.line, owner_, std::move(final_line));
    } else if (final_line) {
      screen_.print_line(*final_line);
    }
  }

 private:
  std::string _line(std::chrono::steady_clock::time_point now) const {
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    return format_bar_line(options_.description, done_, options_.total, elapsed, options_.unit,
                           screen_.width());
  }

  // Called with _bar_lock held, so two threads never draw a bar's values out
  // of order.
  void _draw(std::chrono::steady_clock::time_point now) {
    last_draw_ = now;
    screen_.set_bar(options_.line, owner_, _line(now));
  }

  Screen& screen_;
  foundations::Clock& clock_;
  const BarOptions options_;
  const std::chrono::steady_clock::time_point start_;
  std::mutex _bar_lock;
  std::uint64_t owner_ = 0;
  std::int64_t done_ = 0;
  std::chrono::steady_clock::time_point last_draw_;
  bool closed_ = false;
};

}  // namespace

std::unique_ptr<ProgressBar> make_progress_bar(Screen& screen, foundations::Clock& clock,
                                               const BarOptions& options) {
  return std::make_unique<ScreenBar>(screen, clock, options);
}

}  // namespace kalvora::console
