#pragma once

#include <chrono>

namespace kalvora::foundations {

// Time as the program sees it. Real runs use system_clock(); tests pass a
// FakeClock so retry pauses of 1 s and 20 s pass in virtual time.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

// steady_clock and std::this_thread::sleep_for. Shared, thread-safe.
Clock& system_clock();

// Real time whose pauses last `factor` times as long (0 < factor <= 1): lets
// black-box tests run the real program through its retry pauses quickly.
class ScaledClock : public Clock {
 public:
  explicit ScaledClock(double factor) : factor_(factor) {}
  std::chrono::steady_clock::time_point now() override { return system_clock().now(); }
  void sleep_for(std::chrono::milliseconds duration) override {
    system_clock().sleep_for(std::chrono::milliseconds(
        static_cast<std::chrono::milliseconds::rep>(static_cast<double>(duration.count()) * factor_)));
  }

 private:
  double factor_;
};

}  // namespace kalvora::foundations
