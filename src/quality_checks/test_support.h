#pragma once
// Test helpers: a console whose lines can be read back, and small JSON files.

#include <sstream>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/fake_terminal.h"
#include "foundations/atomic_file.h"
#include "foundations/json.h"

namespace kalvora::quality_checks {

// A console writing plain lines (or, with `styled`, ANSI-styled lines) to a
// fake terminal.
class CapturedConsole {
 public:
  explicit CapturedConsole(bool styled = false)
      : terminal_(console::FakeTerminal::Options{.output_is_terminal = styled}),
        console_(terminal_) {}

  console::Console& console() { return console_; }
  std::string text() const { return terminal_.output(); }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(terminal_.output());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

 private:
  console::FakeTerminal terminal_;
  console::Console console_;
};

inline void write_json(const std::string& path, const foundations::Json& value) {
  foundations::write_file_atomically(path, foundations::to_json_text(value));
}

}  // namespace kalvora::quality_checks
