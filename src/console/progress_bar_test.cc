#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "console/console.h"
#include "console/fake_terminal.h"
#include "foundations/fake_clock.h"

namespace kalvora::console {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

BarOptions bar(std::string description, std::int64_t total, bool leave = true, int line = 0) {
  return BarOptions{std::move(description), "incl.", total, line, leave};
}

class BarWithoutTerminalTest : public ::testing::Test {
 protected:
  FakeTerminal terminal_;  // neither side a terminal, width 100
  foundations::FakeClock clock_;
  Console console_{terminal_, clock_};
};

TEST_F(BarWithoutTerminalTest, KeptBarPrintsExactlyOneFinalLine) {
  auto progress = console_.open_bar(bar("Overall", 10));
  for (int i = 0; i < 10; ++i) {
    clock_.advance(seconds(6));
    progress->advance();
  }
  EXPECT_EQ(terminal_.output(), "");
  progress->close();
  progress.reset();  // destroying a closed bar prints nothing more
  EXPECT_EQ(terminal_.output(),
            format_bar_line("Overall", 10, 10, 60.0, "incl.", 100) + "\n");
}

TEST_F(BarWithoutTerminalTest, ErasedBarPrintsNothing) {
  auto progress = console_.open_bar(bar("1/3      - Org", 5, /*leave=*/false));
  progress->advance(5);
  progress->close();
  EXPECT_EQ(terminal_.output(), "");
}

TEST_F(BarWithoutTerminalTest, DestroyingAnOpenBarClosesIt) {
  console_.open_bar(bar("Counters", 0)).reset();
  EXPECT_EQ(terminal_.output(), format_bar_line("Counters", 0, 0, 0.0, "incl.", 100) + "\n");
}

TEST_F(BarWithoutTerminalTest, UsesTheTerminalWidth) {
  FakeTerminal narrow(FakeTerminal::Options{.width = 72});
  Console console(narrow, clock_);
  console.open_bar(bar("Overall", 4))->close();
  EXPECT_EQ(narrow.output(), format_bar_line("Overall", 0, 4, 0.0, "incl.", 72) + "\n");
}

TEST_F(BarWithoutTerminalTest, CountsEveryAdvanceFromManyThreads) {
  auto progress = console_.open_bar(bar("Overall", 40000));
  std::vector<std::thread> threads;
  for (int t = 0; t < 40; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) progress->advance();
    });
  }
  for (auto& thread : threads) thread.join();
  progress->close();
  EXPECT_NE(terminal_.output().find("100%|"), std::string::npos);
  EXPECT_NE(terminal_.output().find("40000/40000"), std::string::npos);
}

class BarOnTerminalTest : public ::testing::Test {
 protected:
  FakeTerminal terminal_{FakeTerminal::Options{.output_is_terminal = true, .width = 80}};
  foundations::FakeClock clock_;
  Console console_{terminal_, clock_};
};

TEST_F(BarOnTerminalTest, RedrawsAtMostTenTimesASecond) {
  auto progress = console_.open_bar(bar("Throttled", 1000));
  for (int i = 0; i < 999; ++i) {
    clock_.advance(milliseconds(2));  // 999 advances in about two seconds
    progress->advance();
  }
  const std::size_t draws = count_of(terminal_.output(), "Throttled:");
  EXPECT_GE(draws, 15u);
  EXPECT_LE(draws, 22u);
}

TEST_F(BarOnTerminalTest, DrawsWhenOpenedWhenCompleteAndWhenClosed) {
  auto progress = console_.open_bar(bar("Quick", 3));
  EXPECT_EQ(terminal_.screen(), std::vector<std::string>{format_bar_line("Quick", 0, 3, 0, "incl.", 80)});
  progress->advance(2);  // same instant: throttled
  EXPECT_EQ(terminal_.screen(), std::vector<std::string>{format_bar_line("Quick", 0, 3, 0, "incl.", 80)});
  progress->advance();  // complete
  EXPECT_EQ(terminal_.screen(), std::vector<std::string>{format_bar_line("Quick", 3, 3, 0, "incl.", 80)});
  clock_.advance(seconds(2));
  progress->close();
  EXPECT_EQ(terminal_.screen(), std::vector<std::string>{format_bar_line("Quick", 3, 3, 2, "incl.", 80)});
}

TEST_F(BarOnTerminalTest, FinalDrawShowsTheCountThatThrottlingHeldBack) {
  auto progress = console_.open_bar(bar("Held", 10));
  progress->advance(4);
  progress->close();
  EXPECT_EQ(terminal_.screen(), std::vector<std::string>{format_bar_line("Held", 4, 10, 0, "incl.", 80)});
}

}  // namespace
}  // namespace kalvora::console
