#include "console/screen.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "console/text_style.h"

namespace kalvora::console {
namespace {

// Erase from the cursor to the end of the screen / of the line.
constexpr std::string_view ERASE_BELOW = "\x1b[J";
constexpr std::string_view ERASE_LINE = "\x1b[K";

}  // namespace

Screen::Screen(Terminal& terminal, bool animated) : terminal_(terminal), animated_(animated) {}

int Screen::width() const { return terminal_.width(); }

std::uint64_t Screen::new_owner() {
  std::lock_guard lock(_output_lock);
  return ++last_owner_;
}

void Screen::print_line(std::string_view text) {
  std::string out;
  std::lock_guard lock(_output_lock);
  if (animated_) {
    _erase_live(out);
    out.append(text).append("\n");
    _draw_live(out);
  } else if (!open_line_.empty()) {
    out = fmt::format("\n{}\n{}", text, open_line_);
  } else {
    out.append(text).append("\n");
  }
  terminal_.write(out);
}

void Screen::open_line(std::string text) {
  std::lock_guard lock(_output_lock);
  terminal_.write(text);
  open_line_ = std::move(text);
}

void Screen::close_open_line(std::optional<std::string_view> echo) {
  std::lock_guard lock(_output_lock);
  if (echo) terminal_.write(std::string(*echo) + "\n");
  open_line_.clear();
}

void Screen::set_spinner(std::uint64_t owner, std::string line) {
  std::lock_guard lock(_output_lock);
  const bool shown = spinner_owner_ != 0;
  spinner_owner_ = owner;
  spinner_line_ = std::move(line);
  if (shown) {
    _update_row(0, spinner_line_);
  } else {
    _redraw();
  }
}

void Screen::clear_spinner(std::uint64_t owner) {
  std::lock_guard lock(_output_lock);
  if (spinner_owner_ != owner) return;
  spinner_owner_ = 0;
  spinner_line_.clear();
  _redraw();
}

void Screen::set_prompt(std::vector<std::string> lines, std::size_t cursor_row, int cursor_column) {
  std::lock_guard lock(_output_lock);
  const bool same_shape = !prompt_lines_.empty() && prompt_lines_.size() == lines.size();
  prompt_lines_ = std::move(lines);
  prompt_cursor_row_ = cursor_row;
  prompt_cursor_column_ = cursor_column;
  if (!same_shape) {
    _redraw();
    return;
  }
  // Only the prompt's rows change while the user types: leave the bars be.
  const std::size_t first = spinner_owner_ != 0 ? 1 : 0;
  for (std::size_t i = 0; i < prompt_lines_.size(); ++i) _update_row(first + i, prompt_lines_[i]);
  std::string out;
  _park_cursor(out);
  terminal_.write(out);
}

void Screen::clear_prompt(std::optional<std::string> transcript) {
  std::lock_guard lock(_output_lock);
  std::string out;
  _erase_live(out);
  prompt_lines_.clear();
  if (transcript) out.append(*transcript).append("\n");
  _draw_live(out);
  terminal_.write(out);
}

void Screen::set_bar(int line, std::uint64_t owner, std::string text) {
  if (line < 0) return;
  std::lock_guard lock(_output_lock);
  const auto index = static_cast<std::size_t>(line);
  if (bars_.size() <= index) bars_.resize(index + 1);
  // The bar opened last holds the line; an older one still advancing there
  // must not overwrite it.
  if (bars_[index].owner > owner) return;
  const bool shown = bars_[index].owner != 0;
  bars_[index] = BarSlot{owner, std::move(text)};
  if (shown) {
    _update_row(_bar_row(line), bars_[index].text);
  } else {
    _redraw();
  }
}

void Screen::remove_bar(int line, std::uint64_t owner, std::optional<std::string> final_text) {
  std::lock_guard lock(_output_lock);
  const auto index = static_cast<std::size_t>(std::max(line, 0));
  if (index < bars_.size() && bars_[index].owner == owner) {
    bars_[index] = BarSlot{};
    while (!bars_.empty() && bars_.back().owner == 0) bars_.pop_back();
  }
  std::string out;
  _erase_live(out);
  if (final_text) out.append(*final_text).append("\n");
  _draw_live(out);
  terminal_.write(out);
}

std::vector<std::string> Screen::_live_rows() const {
  std::vector<std::string> rows;
  if (spinner_owner_ != 0) rows.push_back(spinner_line_);
  rows.insert(rows.end(), prompt_lines_.begin(), prompt_lines_.end());
  for (const BarSlot& slot : bars_) rows.push_back(slot.text);  // a free line stays blank
  // Rows past the window's bottom could not be reached again to redraw
  // them, so the bars on those lines are not shown.
  const int height = terminal_.height();
  if (height > 1 && rows.size() > static_cast<std::size_t>(height - 1)) rows.resize(height - 1);
  return rows;
}

std::size_t Screen::_bar_row(int line) const {
  return (spinner_owner_ != 0 ? 1 : 0) + prompt_lines_.size() + static_cast<std::size_t>(line);
}

void Screen::_move_to_row(std::string& out, std::size_t row) {
  if (row < cursor_row_) out += fmt::format("\x1b[{}A", cursor_row_ - row);
  if (row > cursor_row_) out += fmt::format("\x1b[{}B", row - cursor_row_);
  cursor_row_ = row;
}

void Screen::_park_cursor(std::string& out) {
  if (prompt_lines_.empty()) {
    _move_to_row(out, live_rows_ - 1);
    cursor_column_ = last_row_width_;
  } else {
    _move_to_row(out, (spinner_owner_ != 0 ? 1 : 0) + prompt_cursor_row_);
    cursor_column_ = std::min(prompt_cursor_column_, std::max(width() - 1, 0));
  }
  out += fmt::format("\x1b[{}G", cursor_column_ + 1);
}

void Screen::_update_row(std::size_t row, std::string_view text) {
  if (!animated_ || row >= live_rows_) return;
  std::string out;
  const std::size_t back = cursor_row_;
  _move_to_row(out, row);
  // Erase first: a row that fills the width leaves the cursor past its last
  // column, where erasing would take the last character.
  out.append("\r").append(ERASE_LINE).append(clip_to_width(text, width()));
  if (row + 1 == live_rows_) last_row_width_ = std::min(display_width(text), width());
  _move_to_row(out, back);
  out += fmt::format("\x1b[{}G", cursor_column_ + 1);
  terminal_.write(out);
}

void Screen::_erase_live(std::string& out) {
  if (live_rows_ == 0) return;
  out.append("\r");
  if (cursor_row_ > 0) out += fmt::format("\x1b[{}A", cursor_row_);
  out.append(ERASE_BELOW);
  live_rows_ = cursor_row_ = 0;
  cursor_column_ = 0;
}

void Screen::_draw_live(std::string& out) {
  if (!animated_) return;
  const std::vector<std::string> rows = _live_rows();
  if (rows.empty()) return;
  const int columns = width();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) out.append("\n");
    out.append(clip_to_width(rows[i], columns));
  }
  live_rows_ = rows.size();
  cursor_row_ = rows.size() - 1;
  last_row_width_ = std::min(display_width(rows.back()), columns);
  _park_cursor(out);
}

void Screen::_redraw() {
  std::string out;
  _erase_live(out);
  _draw_live(out);
  terminal_.write(out);
}

}  // namespace kalvora::console
