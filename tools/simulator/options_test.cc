/*
 * Checks parse_options() on its defaults, on both ways of writing a value and on input that it has
 * to refuse, without starting a server.
 */
#include "simulator/options.h"

#include <gtest/gtest.h>

namespace kalvora::simulator {
namespace {

TEST(ParseOptions, DefaultsServeAGeneratedStudyOnAnyPort) {
  Options o = parse_options({});
  EXPECT_TRUE(o.fixture_path.empty());
  EXPECT_TRUE(o.generate_path.empty());
  EXPECT_EQ(o.server.port, 0);
  EXPECT_EQ(o.server.threads, 128);
  EXPECT_EQ(o.faults.fail_status, 503);
  EXPECT_FALSE(o.faults.include_auth);
  EXPECT_FALSE(o.ignore_page);
}

// The flags stand between options with values, which shows that they do not consume the argument
// after them.
TEST(ParseOptions, ReadsBothSpellingsOfValues) {
  Options o =
      parse_options({"--fixture", "study.json", "--port=8123", "--fail-rate", "0.25",
                     "--fault-seed=99", "--token-ttl", "20", "--fault-auth", "--request-log",
                     "log.jsonl", "--big-organization=2500", "--ignore-page"});
  EXPECT_EQ(o.fixture_path, "study.json");
  EXPECT_EQ(o.server.port, 8123);
  EXPECT_DOUBLE_EQ(o.faults.fail_rate, 0.25);
  EXPECT_EQ(o.faults.seed, 99u);
  EXPECT_EQ(o.token_ttl_seconds, 20);
  EXPECT_TRUE(o.faults.include_auth);
  EXPECT_EQ(o.server.request_log, "log.jsonl");
  EXPECT_EQ(o.generator.big_organization, 2500);
  EXPECT_TRUE(o.ignore_page);
}

TEST(ParseOptions, RefusesWhatCannotBeUsed) {
  // Some cases fail while an argument is read, others only in the final check. The two rates of
  // 0.6 are refused together because they add up to 1.2.
  const std::vector<std::vector<std::string>> cases = {
      {"--no-such-option"},
      {"--port"},
      {"--port", "eighty"},
      {"--port", "70000"},
      {"--fail-rate", "1.5"},
      {"--fail-rate", "0.6", "--cut-rate", "0.6"},
      {"--threads", "0"},
      {"--token-ttl", "0"},
      {"--excluded-centers", "4"},
      {"--fixture", "a.json", "--generate", "b.json"},
  };
  for (const auto& args : cases) {
    // A case may hold a single argument, so the second is read only if it exists.
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    EXPECT_THROW(parse_options(args), OptionsError);
  }
}

}  // namespace
}  // namespace kalvora::simulator
