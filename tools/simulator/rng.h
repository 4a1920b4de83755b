#pragma once
// A small random generator whose sequence is fixed by its seed on every
// platform and standard library (the standard distributions are not), so a
// seed always gives the same fixture.

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace kalvora::simulator {

class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}

  // SplitMix64.
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }

  // In [0, 1).
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  bool chance(double p) { return unit() < p; }
  // In [low, high], both included.
  long long between(long long low, long long high) {
    return low + static_cast<long long>(next() % static_cast<std::uint64_t>(high - low + 1));
  }
  // Rounded to `decimals` decimal places.
  double real(double low, double high, int decimals) {
    double scale = decimals == 0 ? 1 : (decimals == 1 ? 10 : (decimals == 2 ? 100 : 1000));
    return static_cast<double>(static_cast<long long>((low + unit() * (high - low)) * scale + 0.5)) /
           scale;
  }
  template <typename T>
  T pick(const std::vector<T>& items) {
    return items[static_cast<std::size_t>(between(0, static_cast<long long>(items.size()) - 1))];
  }

  // A version 4 UUID in its 36-character text form.
  std::string uuid() {
    std::uint64_t high = (next() & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL;
    std::uint64_t low = (next() & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;
    return fmt::format("{:08x}-{:04x}-{:04x}-{:04x}-{:012x}", high >> 32, (high >> 16) & 0xFFFF,
                       high & 0xFFFF, low >> 48, low & 0xFFFFFFFFFFFFULL);
  }

 private:
  std::uint64_t state_;
};

}  // namespace kalvora::simulator
