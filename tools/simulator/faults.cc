/*
 * Decides, request by request, whether the simulator answers normally or with a fault, and holds
 * the page served as garbage. Options should pass check_fault_options first, since the constructor
 * does not check them. decide then hashes the key, takes that key's counters under a lock and maps
 * a reproducible number onto the rates.
 */
#include "simulator/faults.h"

#include <fmt/format.h>

namespace kalvora::simulator {

namespace {

std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ULL;
  }
  return hash;
}

// SplitMix64's finaliser: spreads nearby inputs over the whole range.
std::uint64_t mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

// NaN fails both comparisons, so it is refused like -0.1 or 1.5.
bool is_rate(double rate) { return rate >= 0 && rate <= 1; }

}  // namespace

std::string_view fault_name(FaultKind kind) {
  switch (kind) {
    case FaultKind::kNone: return "none";
    case FaultKind::kFail: return "fail";
    case FaultKind::kTimeout: return "timeout";
    case FaultKind::kCut: return "cut";
    case FaultKind::kGarbage: return "garbage";
  }
  return "none";
}

std::string check_fault_options(const FaultOptions& o) {
  if (!is_rate(o.fail_rate) || !is_rate(o.timeout_rate) || !is_rate(o.cut_rate) ||
      !is_rate(o.garbage_rate)) {
    return "fault rates lie between 0 and 1";
  }
  double total = o.fail_rate + o.timeout_rate + o.cut_rate + o.garbage_rate;
  if (total > 1) return fmt::format("fault rates add up to {}, more than 1", total);
  if (o.fail_status < 100 || o.fail_status > 599) return "--fail-status must be an HTTP status";
  if (o.max_consecutive < 1) return "--max-consecutive-faults must be at least 1";
  return {};
}

FaultInjector::FaultInjector(FaultOptions options)
    : options_(options),
      enabled_(options.fail_rate + options.timeout_rate + options.cut_rate + options.garbage_rate > 0) {}

FaultKind FaultInjector::decide(std::string_view key) {
  if (!options_.always_fail.empty() && key.find(options_.always_fail) != std::string_view::npos) {
    return FaultKind::kFail;
  }
  // Comes after the always_fail test, which therefore works with all rates at 0 and is not stopped
  // by max_consecutive.
  if (!enabled_) return FaultKind::kNone;
  std::uint64_t key_hash = fnv1a(key);
  std::uint64_t n;
  {
    std::lock_guard lock(_keys_lock);
    KeyState& state = keys_[key_hash];
    n = state.seen++;
    // n has advanced already, so a forced pass uses up one draw number.
    if (state.consecutive >= options_.max_consecutive) {
      state.consecutive = 0;
      return FaultKind::kNone;
    }
    // The top 53 bits scaled by 2^-53 give a double in [0, 1), so a rate of 1 hits on every draw
    // and a rate of 0 on none.
    double u = static_cast<double>(mix(mix(options_.seed ^ key_hash) + n) >> 11) * 0x1.0p-53;
    FaultKind kind = FaultKind::kNone;
    // edge grows into a running sum: with rates 0.2, 0.1, 0.1 and 0.1, u = 0.35 is past 0.2 and
    // 0.3 but below 0.4, so the answer is cut.
    double edge = options_.fail_rate;
    if (u < edge) {
      kind = FaultKind::kFail;
    } else if (u < (edge += options_.timeout_rate)) {
      kind = FaultKind::kTimeout;
    } else if (u < (edge += options_.cut_rate)) {
      kind = FaultKind::kCut;
    } else if (u < (edge += options_.garbage_rate)) {
      kind = FaultKind::kGarbage;
    }
    state.consecutive = kind == FaultKind::kNone ? 0 : state.consecutive + 1;
    return kind;
  }
}

std::string_view garbage_body() {
  return "<html><head><title>Maintenance</title></head>"
         "<body><h1>Service temporarily unavailable</h1></body></html>";
}

}  // namespace kalvora::simulator
