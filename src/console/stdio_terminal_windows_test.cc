// The Windows terminal with redirected streams, as the tests run it: plain
// lines in, the width from COLUMNS.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>

#include <cstdlib>
#include <string>

#include "console/terminal.h"

namespace kalvora::console {
namespace {

// Puts `text` on the process's stdin for the test's duration.
class StdinFromText {
 public:
  explicit StdinFromText(const std::string& text) : saved_(_dup(0)) {
    int fds[2];
    EXPECT_EQ(_pipe(fds, 4096, _O_BINARY), 0);
    EXPECT_EQ(_write(fds[1], text.data(), static_cast<unsigned>(text.size())),
              static_cast<int>(text.size()));
    _close(fds[1]);
    _dup2(fds[0], 0);
    _close(fds[0]);
  }
  ~StdinFromText() {
    _dup2(saved_, 0);
    _close(saved_);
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
  if (make_stdio_terminal()->output_is_terminal()) GTEST_SKIP() << "needs stdout redirected";
  _putenv_s("COLUMNS", "123");
  _putenv_s("NO_COLOR", "1");
  auto terminal = make_stdio_terminal();
  EXPECT_EQ(terminal->width(), 123);
  EXPECT_FALSE(terminal->color_allowed());
  _putenv_s("COLUMNS", "");
  _putenv_s("NO_COLOR", "");
  EXPECT_EQ(make_stdio_terminal()->width(), 100);
  EXPECT_TRUE(make_stdio_terminal()->color_allowed());
}

}  // namespace
}  // namespace kalvora::console
