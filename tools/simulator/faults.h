#pragma once
// Transient faults injected in front of the handlers. Whether the n-th
// request with a given key (method, target and body) is faulty depends only
// on the fault seed, the key and n, never on how requests from many threads
// interleave, so a faulty run replays with the same seed. After
// `max_consecutive` faults in a row on one key the next request with that key
// is answered normally, so the client's retries always get through.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kalvora::simulator {

enum class FaultKind {
  kNone,
  kFail,     // an error status instead of the answer
  kTimeout,  // the answer, held past the client's time-out
  kCut,      // the connection closed halfway through the answer
  kGarbage,  // status 200 with a body that is not JSON
};

std::string_view fault_name(FaultKind kind);

struct FaultOptions {
  double fail_rate = 0;
  double timeout_rate = 0;
  double cut_rate = 0;
  double garbage_rate = 0;
  int fail_status = 503;
  std::uint64_t seed = 1;
  int max_consecutive = 2;
  bool include_auth = false;  // sign-in and refresh are spared unless set
  // Requests whose target contains this text always fail with fail_status:
  // a fault that no retry gets through, so the client ends up asking its user.
  std::string always_fail;
};

// Non-empty when the options cannot be used: the message says why.
std::string check_fault_options(const FaultOptions& options);

class FaultInjector {
 public:
  explicit FaultInjector(FaultOptions options);

  // Thread-safe.
  FaultKind decide(std::string_view key);

  const FaultOptions& options() const { return options_; }

 private:
  struct KeyState {
    std::uint64_t seen = 0;
    int consecutive = 0;
  };

  FaultOptions options_;
  bool enabled_;
  std::mutex _keys_lock;
  std::unordered_map<std::uint64_t, KeyState> keys_;
};

// The body of a garbage answer: what a proxy's maintenance page looks like.
std::string_view garbage_body();

}  // namespace kalvora::simulator
