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

}  // namespace kalvora::foundations
