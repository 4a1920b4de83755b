/*
 * Checks that FaultInjector replays its faults from the seed, keeps to the rates and lets a key
 * through after enough faults in a row, and that unusable options are refused. run sends many keys
 * through one injector round by round, and mixed gives options under which half the draws are
 * faults. Each scenario builds its own injector, because the counters per key persist between
 * calls.
 */
#include "simulator/faults.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace kalvora::simulator {
namespace {

std::vector<FaultKind> run(FaultInjector& faults, int keys, int attempts) {
  std::vector<FaultKind> out;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    for (int key = 0; key < keys; ++key) out.push_back(faults.decide("POST /k" + std::to_string(key)));
  }
  return out;
}

FaultOptions mixed(std::uint64_t seed) {
  FaultOptions o;
  o.fail_rate = 0.2;
  o.timeout_rate = 0.1;
  o.cut_rate = 0.1;
  o.garbage_rate = 0.1;
  o.seed = seed;
  return o;
}

TEST(FaultInjector, SameSeedReplaysTheSameFaultsWhateverTheOrderOfKeys) {
  FaultInjector a(mixed(7)), b(mixed(7));
  std::map<std::string, std::vector<FaultKind>> by_key_a, by_key_b;
  for (int attempt = 0; attempt < 5; ++attempt) {
    for (int key = 0; key < 200; ++key) {
      std::string k = "k" + std::to_string(key);
      by_key_a[k].push_back(a.decide(k));
    }
    // The same keys in reverse: k0 comes first for a and last for b in each round, yet its own
    // n-th call must agree.
    for (int key = 199; key >= 0; --key) {
      std::string k = "k" + std::to_string(key);
      by_key_b[k].push_back(b.decide(k));
    }
  }
  EXPECT_EQ(by_key_a, by_key_b);

  FaultInjector c(mixed(8)), d(mixed(7));
  // One differing fault among the 200 first draws is enough to tell the seeds apart.
  EXPECT_NE(run(c, 200, 1), run(d, 200, 1));
}

TEST(FaultInjector, DrawsEachKindAtRoughlyItsRate) {
  FaultInjector faults(mixed(3));
  std::map<FaultKind, int> counts;
  // One attempt per key keeps max_consecutive out of play, so the counts follow the rates alone:
  // 0.2 of 20000 is 4000 failures, and the unassigned 0.5 leaves 10000 normal answers. The seed is
  // fixed, so the counts do not vary between runs.
  for (FaultKind kind : run(faults, 20000, 1)) ++counts[kind];
  EXPECT_NEAR(counts[FaultKind::kNone], 10000, 400);
  EXPECT_NEAR(counts[FaultKind::kFail], 4000, 300);
  for (FaultKind kind : {FaultKind::kTimeout, FaultKind::kCut, FaultKind::kGarbage}) {
    SCOPED_TRACE(fault_name(kind));
    EXPECT_NEAR(counts[kind], 2000, 250);
  }
}

TEST(FaultInjector, ARequestPassesAfterTheAllowedFaultsInARow) {
  FaultOptions always;
  always.fail_rate = 1;
  always.max_consecutive = 2;
  FaultInjector faults(always);
  std::vector<FaultKind> seen;
  for (int i = 0; i < 6; ++i) seen.push_back(faults.decide("GET /x"));
  using K = FaultKind;
  // The third call finds consecutive at 2, resets it and passes, which starts the pattern again.
  EXPECT_EQ(seen, (std::vector<K>{K::kFail, K::kFail, K::kNone, K::kFail, K::kFail, K::kNone}));
}

TEST(FaultInjector, AlwaysFailingTargetsFailEveryTimeWithoutRates) {
  FaultOptions options;
  options.always_fail = "by-tube-id/KV23-000116";
  FaultInjector faults(options);
  // Five calls exceed the default max_consecutive of 2, so a forced pass would show up here.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(faults.decide("GET /api/requests/by-tube-id/KV23-000116?isAdmin=true\n"),
              FaultKind::kFail);
  }
  EXPECT_EQ(faults.decide("GET /api/requests/by-tube-id/KV23-000117?isAdmin=true\n"),
            FaultKind::kNone);
}

TEST(FaultInjector, NoRatesNoFaults) {
  FaultInjector faults(FaultOptions{});
  for (FaultKind kind : run(faults, 100, 3)) EXPECT_EQ(kind, FaultKind::kNone);
}

TEST(CheckFaultOptions, RefusesRatesOutsideZeroToOneOrAddingUpPastOne) {
  struct Case {
    const char* name;
    FaultOptions options;
    bool ok;
  };
  // Each bad case breaks one rule on top of usable defaults: 0.6 + 0.5 makes 1.1 although each
  // rate alone is allowed, and 42 is below 100.
  FaultOptions negative, too_much, bad_status, good = mixed(1);
  negative.cut_rate = -0.1;
  too_much.fail_rate = 0.6;
  too_much.garbage_rate = 0.5;
  bad_status.fail_status = 42;
  const Case cases[] = {{"negative", negative, false},
                        {"sum above one", too_much, false},
                        {"bad status", bad_status, false},
                        {"good", good, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_fault_options(c.options).empty(), c.ok);
  }
}

}  // namespace
}  // namespace kalvora::simulator
