// Prompts reading keys: input and output are a terminal.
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

const std::vector<std::string> RETRY_CHOICES = {
    "Retry (try another batch of retries)", "Ignore (return None and continue)",
    "Stop script (critical error)"};

class KeyPromptTest : public ::testing::Test {
 protected:
  // Keeps what the screen showed each time the prompt waited for a key.
  void record_screens() {
    terminal_.on_read([this] { screens_.push_back(terminal_.screen()); });
  }

  FakeTerminal terminal_{FakeTerminal::Options{
      .output_is_terminal = true, .input_is_terminal = true, .width = 80}};
  foundations::FakeClock clock_;
  Console console_{terminal_, clock_};
  std::vector<Rows> screens_;
};

TEST_F(KeyPromptTest, EditsTheEntryAndLeavesRawMode) {
  terminal_.type("alx");
  terminal_.add_key(Key::kBackspace);
  terminal_.add_key(Key::kUp);  // ignored
  terminal_.type("ice");
  terminal_.add_key(Key::kEnter);
  EXPECT_EQ(console_.ask_text("login :", "bob"), "alice");
  EXPECT_EQ(terminal_.screen(), (Rows{"login : [bob] alice"}));
  EXPECT_EQ(terminal_.raw_mode_entries(), 1);
  EXPECT_FALSE(terminal_.in_raw_mode());
}

TEST_F(KeyPromptTest, BackspaceRemovesAWholeCharacter) {
  terminal_.type("Zoé");
  terminal_.add_key(Key::kBackspace);
  terminal_.type("e");
  terminal_.add_key(Key::kEnter);
  EXPECT_EQ(console_.ask_text("name :"), "Zoe");
}

TEST_F(KeyPromptTest, EnterAloneGivesTheDefault) {
  terminal_.add_key(Key::kEnter);
  EXPECT_EQ(console_.ask_text("Number of threads :", "12"), "12");
}

TEST_F(KeyPromptTest, CancelKeysEndThePromptAndRestoreTheTerminal) {
  for (Key key : {Key::kCancel, Key::kEndOfInput}) {
    SCOPED_TRACE(static_cast<int>(key));
    terminal_.type("ab");
    terminal_.add_key(key);
    EXPECT_EQ(console_.ask_text("login :"), std::nullopt);
    EXPECT_FALSE(terminal_.in_raw_mode());
  }
  terminal_.add_key(Key::kCancel);
  EXPECT_EQ(console_.choose("Which?", RETRY_CHOICES), std::nullopt);
  terminal_.add_key(Key::kCancel);
  EXPECT_EQ(console_.ask_password("password :"), std::nullopt);
  terminal_.add_key(Key::kCancel);
  EXPECT_EQ(console_.confirm("Sure?", true), std::nullopt);
  EXPECT_FALSE(terminal_.in_raw_mode());
}

TEST_F(KeyPromptTest, RefusedEntryIsSaidAndAskedAgain) {
  terminal_.type("0");
  terminal_.add_key(Key::kEnter);
  terminal_.type("5");
  terminal_.add_key(Key::kEnter);
  EXPECT_EQ(console_.ask_text("Number of threads :", "12",
                              [](const std::string& entry) { return entry != "0"; }),
            "5");
  EXPECT_EQ(terminal_.screen(), (Rows{"Number of threads : [12] 0",
                                      "✗ Invalid entry, please try again.",
                                      "Number of threads : [12] 5"}));
}

TEST_F(KeyPromptTest, PasswordShowsOnlyStars) {
  record_screens();
  terminal_.type("s3cret");
  terminal_.add_key(Key::kEnter);
  EXPECT_EQ(console_.ask_password("password :", "d3fault"), "s3cret");
  EXPECT_EQ(screens_.back(), (Rows{"password : [****] ******"}));
  EXPECT_EQ(terminal_.screen(), (Rows{"password : [****]"}));
  EXPECT_EQ(terminal_.output().find("s3cret"), std::string::npos);
  EXPECT_EQ(terminal_.output().find("d3fault"), std::string::npos);
}

TEST_F(KeyPromptTest, ConfirmTakesTypedAnswer) {
  terminal_.type("N");
  terminal_.add_key(Key::kEnter);
  EXPECT_EQ(console_.confirm("Continue anyway?", true), false);
  EXPECT_EQ(terminal_.screen(), (Rows{"Continue anyway? [Y/n] N"}));
}

TEST_F(KeyPromptTest, ArrowsMoveTheHighlightedChoiceAndWrapAround) {
  struct Case {
    std::string name;
    std::vector<Key> moves;
    std::size_t expected;
  };
  const Case cases[] = {
      {"enter at once", {}, 0},
      {"down", {Key::kDown}, 1},
      {"down, down, up", {Key::kDown, Key::kDown, Key::kUp}, 1},
      {"up from the first", {Key::kUp}, 2},
      {"down past the last", {Key::kDown, Key::kDown, Key::kDown}, 0},
      {"other keys ignored", {Key::kOther, Key::kBackspace}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTerminal terminal(FakeTerminal::Options{.output_is_terminal = true, .input_is_terminal = true});
    Console console(terminal, clock_);
    for (Key key : c.moves) terminal.add_key(key);
    terminal.add_key(Key::kEnter);
    EXPECT_EQ(console.choose("Which?", RETRY_CHOICES), c.expected);
    EXPECT_EQ(terminal.screen(), (Rows{"Which? " + RETRY_CHOICES[c.expected]}));
  }
}

TEST_F(KeyPromptTest, ChoiceListMarksTheCurrentChoice) {
  record_screens();
  terminal_.add_key(Key::kDown);
  terminal_.add_key(Key::kEnter);
  console_.choose("Which?", RETRY_CHOICES);
  ASSERT_EQ(screens_.size(), 2u);
  EXPECT_EQ(screens_[1], (Rows{"Which? (↑/↓ to move, Enter to choose)",
                               "  Retry (try another batch of retries)",
                               "❯ Ignore (return None and continue)",
                               "  Stop script (critical error)"}));
  EXPECT_NE(terminal_.output().find("\x1b[1;36m❯ Ignore"), std::string::npos);
}

TEST_F(KeyPromptTest, PromptShowsAboveTheBarsAndLinesAboveThePrompt) {
  auto progress = console_.open_bar(BarOptions{"Overall", "incl.", 5, 0, true});
  const std::string bar = format_bar_line("Overall", 0, 5, 0, "incl.", 80);
  bool printed = false;
  terminal_.on_read([&] {
    screens_.push_back(terminal_.screen());
    if (!printed) {
      printed = true;
      std::thread([this] { console_.print("from a worker"); }).join();
    }
  });
  terminal_.type("al");
  terminal_.add_key(Key::kEnter);
  EXPECT_EQ(console_.ask_text("login :"), "al");
  EXPECT_EQ(screens_.back(), (Rows{"from a worker", "login : al", bar}));
  EXPECT_EQ(terminal_.screen(), (Rows{"from a worker", "login : al", bar}));
}

TEST(KeyPromptWithoutAnimation, PasswordFromATerminalIsReadAsKeysWithoutEcho) {
  // Output to a file, input still the keyboard: the password must not be
  // echoed by the terminal, so it is read in raw mode.
  FakeTerminal terminal(FakeTerminal::Options{.input_is_terminal = true});
  foundations::FakeClock clock;
  Console console(terminal, clock);
  terminal.type("s3cret");
  terminal.add_key(Key::kEnter);
  terminal.add_line("alice");
  EXPECT_EQ(console.ask_password("password :"), "s3cret");
  EXPECT_EQ(console.ask_text("login :"), "alice");  // other prompts read lines
  EXPECT_EQ(terminal.raw_mode_entries(), 1);
  EXPECT_EQ(terminal.output(), "password : \nlogin : alice\n");
}

}  // namespace
}  // namespace kalvora::console
