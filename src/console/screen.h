#pragma once
// The console's output, shared by lines, prompts, the spinner and the bars.
//
// An animated screen (output is a styled terminal) keeps a live area at the
// bottom: the spinner line, the open prompt, then the bar area. Finished
// lines go above the live area, which is then drawn again below them, so a
// line printed by any thread never lands inside a bar or a prompt.
// A screen that is not animated has no live area: every line is written once,
// in order, without escape codes.
//
// All members are thread-safe; one lock guards everything written.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/terminal.h"

namespace kalvora::console {

class Screen {
 public:
  Screen(Terminal& terminal, bool animated);
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  bool animated() const { return animated_; }
  int width() const;

  // One finished line (a line break is added).
  void print_line(std::string_view text);

  // Not animated: a question waiting for its answer on the same line. A line
  // printed meanwhile by another thread starts on a line of its own and the
  // question is repeated under it. `echo` (the answer as the transcript should
  // show it) ends the line; std::nullopt when the input already echoed it.
  void open_line(std::string text);
  void close_open_line(std::optional<std::string_view> echo);

  // Animated only. Every owner is a number from new_owner(); a slot taken
  // over by another owner is not cleared by the former one.
  std::uint64_t new_owner();
  void set_spinner(std::uint64_t owner, std::string line);
  void clear_spinner(std::uint64_t owner);
  // The prompt's lines; the cursor waits on `cursor_row` after
  // `cursor_column` columns, where the user's typing appears.
  void set_prompt(std::vector<std::string> lines, std::size_t cursor_row, int cursor_column);
  // Removes the prompt; `transcript`, when given, is printed in its place as
  // a finished line, in the same redraw.
  void clear_prompt(std::optional<std::string> transcript = std::nullopt);
  void set_bar(int line, std::uint64_t owner, std::string text);
  // Frees the bar's line; `final_text`, when given, is printed as a finished
  // line so the bar stays on screen above the live area.
  void remove_bar(int line, std::uint64_t owner, std::optional<std::string> final_text);

 private:
  struct BarSlot {
    std::uint64_t owner = 0;  // 0: free line
    std::string text;
  };

  std::vector<std::string> _live_rows() const;
  std::size_t _bar_row(int line) const;
  // These write to the terminal, or append to `out`, with the lock held.
  void _erase_live(std::string& out);
  void _draw_live(std::string& out);
  void _redraw();
  void _update_row(std::size_t row, std::string_view text);
  void _move_to_row(std::string& out, std::size_t row);
  void _park_cursor(std::string& out);

  Terminal& terminal_;
  const bool animated_;
  std::mutex _output_lock;
  std::uint64_t last_owner_ = 0;
  std::string open_line_;  // not animated: the open question, if any
  std::uint64_t spinner_owner_ = 0;
  std::string spinner_line_;
  std::vector<std::string> prompt_lines_;
  std::size_t prompt_cursor_row_ = 0;
  int prompt_cursor_column_ = 0;
  std::vector<BarSlot> bars_;
  // What is on the screen now: rows of the live area, and the cursor within.
  std::size_t live_rows_ = 0;
  std::size_t cursor_row_ = 0;
  int cursor_column_ = 0;
  int last_row_width_ = 0;
};

}  // namespace kalvora::console
