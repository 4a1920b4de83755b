#include <condition_variable>
#include <mutex>
#include <string_view>
#include <thread>

#include "console/live_items.h"
#include "console/text_style.h"

namespace kalvora::console {
namespace {

constexpr std::string_view SPINNER_FRAMES[] = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
constexpr std::size_t SPINNER_FRAME_COUNT = std::size(SPINNER_FRAMES);

class ScreenSpinner : public Spinner {
 public:
  ScreenSpinner(Screen& screen, std::string text, Style style, bool colors)
      : screen_(screen), text_(std::move(text)), style_(style), colors_(colors),
        owner_(screen.new_owner()) {
    screen_.set_spinner(owner_, _line(0));
    // Frames follow real time, not the injected clock: the spinner measures
    // nothing, and a virtual clock would make it spin without pause.
    thread_ = std::thread([this] {
      std::unique_lock lock(_spinner_lock);
      for (std::size_t frame = 1;; ++frame) {
        if (wake_.wait_for(lock, SPINNER_FRAME_INTERVAL, [this] { return stopping_; })) return;
        screen_.set_spinner(owner_, _line(frame));
      }
    });
  }

  ~ScreenSpinner() override { stop(); }

  void stop() override {
    {
      std::lock_guard lock(_spinner_lock);
      if (stopping_) return;
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
    screen_.clear_spinner(owner_);
  }

 private:
  std::string _line(std::size_t frame) const {
    return apply_style(std::string(SPINNER_FRAMES[frame % SPINNER_FRAME_COUNT]) + " " + text_,
                       style_, colors_);
  }

  Screen& screen_;
  const std::string text_;
  const Style style_;
  const bool colors_;
  const std::uint64_t owner_;
  std::mutex _spinner_lock;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

class SilentSpinner : public Spinner {
 public:
  void stop() override {}
};

}  // namespace

std::unique_ptr<Spinner> make_spinner(Screen& screen, std::string text, Style style, bool colors) {
  if (!screen.animated()) return std::make_unique<SilentSpinner>();
  return std::make_unique<ScreenSpinner>(screen, std::move(text), style, colors);
}

}  // namespace kalvora::console
