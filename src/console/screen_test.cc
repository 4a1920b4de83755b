// The live area as a user sees it: bars on their lines, lines printed above
// them, bars left or erased when closed.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "console/console.h"
#include "console/fake_terminal.h"
#include "foundations/fake_clock.h"

namespace kalvora::console {
namespace {

using Rows = std::vector<std::string>;

constexpr int WIDTH = 70;

class LiveAreaTest : public ::testing::Test {
 protected:
  std::string line(std::string_view description, std::int64_t done, std::int64_t total) {
    return format_bar_line(description, done, total, 0.0, "x", WIDTH);
  }
  std::unique_ptr<ProgressBar> open(std::string description, std::int64_t total, int line,
                                    bool leave) {
    return console_.open_bar(BarOptions{std::move(description), "x", total, line, leave});
  }

  FakeTerminal terminal_{
      FakeTerminal::Options{.output_is_terminal = true, .input_is_terminal = true, .width = WIDTH}};
  foundations::FakeClock clock_;
  Console console_{terminal_, clock_};
};

TEST_F(LiveAreaTest, BarsStayOnTheirLinesWithTheGapKeptBlank) {
  auto overall = open("Overall", 10, 0, true);
  auto second = open("2/5", 4, 3, false);
  auto first = open("1/5", 3, 2, false);
  first->advance(3);
  EXPECT_EQ(terminal_.screen(), (Rows{line("Overall", 0, 10), "", line("1/5", 3, 3), line("2/5", 0, 4)}));
}

TEST_F(LiveAreaTest, PrintedLinesGoAboveTheBars) {
  console_.print("before");
  auto overall = open("Overall", 10, 0, true);
  auto worker = open("1/5", 3, 2, false);
  console_.print("during", Style::kYellow);
  console_.print();
  worker->advance(3);
  EXPECT_EQ(terminal_.screen(),
            (Rows{"before", "during", "", line("Overall", 0, 10), "", line("1/5", 3, 3)}));
}

TEST_F(LiveAreaTest, KeptBarStaysAndErasedBarGoes) {
  auto overall = open("Overall", 2, 0, true);
  auto worker = open("1/1", 2, 2, false);
  worker->advance(2);
  worker->close();
  EXPECT_EQ(terminal_.screen(), (Rows{line("Overall", 0, 2)}));
  overall->advance(2);
  overall->close();
  console_.print("after");
  EXPECT_EQ(terminal_.screen(), (Rows{line("Overall", 2, 2), "after"}));
}

TEST_F(LiveAreaTest, ClosingAnInnerBarKeepsTheOthersInPlace) {
  auto overall = open("Overall", 10, 0, true);
  auto first = open("1/5", 3, 2, false);
  auto second = open("2/5", 4, 3, false);
  first->close();
  EXPECT_EQ(terminal_.screen(), (Rows{line("Overall", 0, 10), "", "", line("2/5", 0, 4)}));
}

TEST_F(LiveAreaTest, BarOpenedLastHoldsASharedLine) {
  auto older = open("older", 10, 0, false);
  auto newer = open("newer", 10, 0, false);
  clock_.advance(std::chrono::seconds(1));
  older->advance(5);
  older->close();
  EXPECT_EQ(terminal_.screen(), (Rows{line("newer", 0, 10)}));
}

TEST_F(LiveAreaTest, LinesWiderThanTheTerminalAreCutInsteadOfWrapping) {
  const std::string wide(WIDTH + 30, 'w');
  auto overall = open(wide, 10, 0, true);
  auto worker = open("1/5", 3, 2, false);
  console_.print("after");
  EXPECT_EQ(terminal_.screen(), (Rows{"after", std::string(WIDTH, 'w'), "", line("1/5", 0, 3)}));
}

TEST(LiveAreaHeight, ShowsOnlyTheBarsThatFitInTheWindow) {
  FakeTerminal terminal(FakeTerminal::Options{.output_is_terminal = true, .width = 60, .height = 4});
  foundations::FakeClock clock;
  Console console(terminal, clock);
  std::vector<std::unique_ptr<ProgressBar>> bars;
  for (int line = 0; line < 6; ++line) {
    bars.push_back(console.open_bar(BarOptions{"b" + std::to_string(line), "x", 9, line, false}));
  }
  bars[4]->advance(9);  // below the window: nothing to draw
  console.print("above");
  const Rows screen = terminal.screen();
  ASSERT_EQ(screen.size(), 4u);
  EXPECT_EQ(screen[0], "above");
  EXPECT_EQ(screen[3], format_bar_line("b2", 0, 9, 0, "x", 60));
  bars[5]->close();
  EXPECT_EQ(terminal.screen(), screen);
}

TEST_F(LiveAreaTest, SpinnerShowsItsTextAndLeavesNothingBehind) {
  const auto spinning = [](const std::string& row) {
    return row.size() > 4 && row.substr(3) == " Fetching organizations...";  // a 3-byte dot frame
  };
  auto spinner = console_.start_spinner("Fetching organizations...", Style::kDim);
  ASSERT_EQ(terminal_.screen().size(), 1u);
  EXPECT_TRUE(spinning(terminal_.screen()[0])) << terminal_.screen()[0];
  console_.print("meanwhile");
  ASSERT_EQ(terminal_.screen().size(), 2u);
  EXPECT_EQ(terminal_.screen()[0], "meanwhile");
  EXPECT_TRUE(spinning(terminal_.screen()[1])) << terminal_.screen()[1];
  spinner->stop();
  EXPECT_EQ(terminal_.screen(), (Rows{"meanwhile"}));
}

// Forty workers each move their own bar and the overall bar and print a few
// lines: every line arrives whole above the bars, and the bars end erased
// or left as asked.
TEST_F(LiveAreaTest, ManyThreadsDrawWithoutMixingLines) {
  constexpr int WORKERS = 40;
  constexpr int ITEMS = 50;
  auto overall = open("Overall", WORKERS * ITEMS, 0, true);
  std::vector<std::thread> threads;
  for (int w = 0; w < WORKERS; ++w) {
    threads.emplace_back([&, w] {
      auto mine = open("worker " + std::to_string(w), ITEMS, w + 2, false);
      for (int i = 0; i < ITEMS; ++i) {
        clock_.advance(std::chrono::milliseconds(7));
        mine->advance();
        overall->advance();
        if (i % 10 == 0) console_.print("worker " + std::to_string(w) + " item " + std::to_string(i));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  overall->close();

  const Rows screen = terminal_.screen();
  ASSERT_EQ(screen.size(), static_cast<std::size_t>(WORKERS * ITEMS / 10 + 1));
  for (std::size_t i = 0; i + 1 < screen.size(); ++i) {
    EXPECT_EQ(screen[i].rfind("worker ", 0), 0u) << screen[i];
    EXPECT_NE(screen[i].find(" item "), std::string::npos) << screen[i];
  }
  EXPECT_EQ(screen.back().rfind("Overall: 100%|", 0), 0u) << screen.back();
  EXPECT_NE(screen.back().find("2000/2000"), std::string::npos) << screen.back();
}

}  // namespace
}  // namespace kalvora::console
