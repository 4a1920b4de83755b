#include "console/console.h"

#include <string>

#include <gtest/gtest.h>

#include "console/fake_terminal.h"
#include "foundations/fake_clock.h"

namespace kalvora::console {
namespace {

TEST(ConsolePrint, StylesLinesOnAColourTerminal) {
  FakeTerminal terminal(FakeTerminal::Options{.output_is_terminal = true});
  foundations::FakeClock clock;
  Console console(terminal, clock);
  EXPECT_TRUE(console.styled());
  console.print("═══ Loading ═══", Style::kBoldCyan);
  console.print("✓ Data saved to JSON files", Style::kGreen);
  console.print();
  console.print("plain");
  EXPECT_EQ(terminal.output(),
            "\x1b[1;36m═══ Loading ═══\x1b[0m\n\x1b[32m✓ Data saved to JSON files\x1b[0m\n\nplain\n");
}

// A whole session, every kind of output, and not one escape code: a
// transcript stays readable in a file or under NO_COLOR.
TEST(ConsolePlain, WritesNoEscapeCodeWithoutAColourTerminal) {
  struct Case {
    std::string name;
    FakeTerminal::Options options;
  };
  const Case cases[] = {
      {"output to a file", {}},
      {"NO_COLOR on a terminal", {.output_is_terminal = true, .color_allowed = false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTerminal terminal(c.options);
    foundations::FakeClock clock;
    Console console(terminal, clock);
    EXPECT_FALSE(console.styled());
    for (const auto& line : {"alice", "secret", "y", "2"}) terminal.add_line(line);

    auto spinner = console.start_spinner("Fetching...", Style::kBoldCyan);
    auto overall = console.open_bar(BarOptions{"Overall", "incl.", 2, 0, true});
    auto worker = console.open_bar(BarOptions{"1/1", "Incl.", 2, 2, false});
    console.print("⚠ skipped", Style::kYellow);
    console.ask_text("login :", "bob");
    console.ask_password("password :", "pw");
    console.confirm("Continue?", false);
    console.choose("Which?", {"a", "b"});
    worker->advance(2);
    overall->advance(2);
    worker->close();
    overall->close();
    spinner->stop();

    const std::string output = terminal.output();
    EXPECT_EQ(output.find('\x1b'), std::string::npos) << output;
    EXPECT_NE(output.find("⚠ skipped\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("Fetching"), std::string::npos) << output;
    EXPECT_EQ(output.find("1/1"), std::string::npos) << output;
    EXPECT_NE(output.find("Overall: 100%|"), std::string::npos) << output;
  }
}

}  // namespace
}  // namespace kalvora::console
