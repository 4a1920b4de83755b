#include "mapping/regex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace kalvora::mapping {
namespace {

TEST(Pattern, MatchesAnywhereIgnoringCase) {
  struct Case {
    std::string_view pattern, subject;
    bool expected;
  };
  const Case cases[] = {
      {"pain", "Chronic PAIN syndrome", true},
      {"^pain", "Chronic pain", false},
      {"ÉTÉ", "un été chaud", true},
      {"\\w+ose$", "Sclérose", true},
      {"a|b", "", false},
      {"", "anything", true},
      {"x", "bad \xff utf-8 then x", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " in " + std::string(c.subject));
    Pattern pattern(c.pattern);
    ASSERT_TRUE(pattern.valid()) << pattern.error();
    EXPECT_EQ(pattern.search(c.subject), c.expected);
  }
}

TEST(Pattern, InvalidPatternKeepsTheEngineMessage) {
  Pattern pattern("[a-");
  EXPECT_FALSE(pattern.valid());
  EXPECT_EQ(pattern.error(), "missing terminating ] for character class");
  EXPECT_FALSE(pattern.search("a"));
}

TEST(PatternCache, CompilesEachTextOnceAcrossThreads) {
  PatternCache cache;
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  const Pattern* first = &cache.get("ab+c");
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        const Pattern& pattern = cache.get(i % 2 ? "ab+c" : "x" + std::to_string(i % 10));
        if (i % 2 && (&pattern != first || !pattern.search("xxABBBCxx"))) ++mismatches;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace kalvora::mapping
