/*
 * Runs the terminal from make_stdio_terminal against the process's real stdin and environment. A
 * pipe swapped in for descriptor 0 supplies the lines, while COLUMNS and NO_COLOR are set and then
 * cleared around the checks, since both outlive a test.
 */
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "console/terminal.h"

namespace kalvora::console {
namespace {

// Puts `text` on the process's stdin for the test's duration.
class StdinFromText {
 public:
  explicit StdinFromText(const std::string& text) : saved_(dup(STDIN_FILENO)) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    // The text goes in before anything reads the pipe, so it must fit the pipe's buffer or this
    // write would block.
    EXPECT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    // With no write end left open, the reader gets end of input after "last" instead of waiting.
    close(fds[1]);
    dup2(fds[0], STDIN_FILENO);
    close(fds[0]);
  }
  ~StdinFromText() {
    dup2(saved_, STDIN_FILENO);
    close(saved_);
  }

 private:
  int saved_;
};

TEST(StdioTerminal, ReadsLinesWithoutTheirLineEnds) {
  StdinFromText input("alice\r\n\nlast");
  auto terminal = make_stdio_terminal();
  EXPECT_FALSE(terminal->input_is_terminal());
  EXPECT_EQ(terminal->read_line(), "alice");
  EXPECT_EQ(terminal->read_line(), "");
  EXPECT_EQ(terminal->read_line(), "last");
  EXPECT_EQ(terminal->read_line(), std::nullopt);
}

TEST(StdioTerminal, TakesWidthFromColumnsAndColourFromNoColor) {
  if (isatty(STDOUT_FILENO)) GTEST_SKIP() << "needs stdout redirected";
  setenv("COLUMNS", "123", 1);
  setenv("NO_COLOR", "1", 1);
  auto terminal = make_stdio_terminal();
  EXPECT_EQ(terminal->width(), 123);
  EXPECT_FALSE(terminal->color_allowed());
  unsetenv("COLUMNS");
  unsetenv("NO_COLOR");
  EXPECT_EQ(make_stdio_terminal()->width(), 100);
  EXPECT_TRUE(make_stdio_terminal()->color_allowed());
}

}  // namespace
}  // namespace kalvora::console
