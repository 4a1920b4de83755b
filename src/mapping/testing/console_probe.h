#pragma once
// Test helper: a console over a fake colour terminal, to read back what was
// printed and in which style.

#include <string>
#include <string_view>

#include "console/console.h"
#include "console/fake_terminal.h"

namespace kalvora::mapping::testing {

class ConsoleProbe {
 public:
  // Wide enough that no message wraps on the fake screen.
  ConsoleProbe()
      : terminal_(console::FakeTerminal::Options{.output_is_terminal = true, .width = 1000}),
        console_(terminal_) {}

  console::Console& console() { return console_; }
  // Every byte written, escape codes included.
  std::string output() const { return terminal_.output(); }
  // The lines as the user reads them.
  std::vector<std::string> screen() const { return terminal_.screen(); }

  // The escape sequence that starts a line of `style`.
  static std::string_view style_code(console::Style style) {
    switch (style) {
      case console::Style::kGreen: return "\x1b[32m";
      case console::Style::kYellow: return "\x1b[33m";
      case console::Style::kBoldRed: return "\x1b[1;31m";
      default: return "";
    }
  }
  bool printed(std::string_view text, console::Style style) const {
    return output().find(std::string(style_code(style)) + std::string(text)) != std::string::npos;
  }

 private:
  console::FakeTerminal terminal_;
  console::Console console_;
};

}  // namespace kalvora::mapping::testing
