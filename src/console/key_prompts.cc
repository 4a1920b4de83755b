// The prompts' raw-mode half: line editing and the arrow-key choice.
#include <fmt/format.h>

#include "console/prompts.h"
#include "console/text_style.h"

namespace kalvora::console {
namespace {

constexpr std::string_view PROMPT_CHOICE_HINT = "(↑/↓ to move, Enter to choose)";
constexpr std::string_view PROMPT_CHOICE_MARKER = "❯ ";
constexpr std::string_view PROMPT_CHOICE_INDENT = "  ";

// Leaves raw mode however the prompt ends: answered, cancelled or failed.
class RawMode {
 public:
  explicit RawMode(Terminal& terminal) : terminal_(terminal) { terminal_.enter_raw_mode(); }
  ~RawMode() { terminal_.leave_raw_mode(); }
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;

 private:
  Terminal& terminal_;
};

void erase_last_character(std::string& text) {
  while (!text.empty()) {
    const auto byte = static_cast<unsigned char>(text.back());
    text.pop_back();
    if ((byte & 0xc0) != 0x80) return;  // not a UTF-8 continuation byte
  }
}

std::size_t count_characters(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char byte : text) count += (byte & 0xc0) != 0x80;
  return count;
}

}  // namespace

std::optional<std::string> Prompter::_edit_with_keys(const std::string& head, bool masked,
                                                     bool live) {
  RawMode raw(terminal_);
  std::string entry;
  const auto shown = [&] {
    return masked ? std::string(count_characters(entry), '*') : entry;
  };
  const auto show = [&] {
    if (!live) return;
    const std::string line = head + shown();
    screen_.set_prompt({line}, 0, display_width(line));
  };
  show();
  for (;;) {
    const KeyPress press = terminal_.read_key();
    switch (press.key) {
      case Key::kCharacter:
        entry += press.text;
        break;
      case Key::kBackspace:
        erase_last_character(entry);
        break;
      case Key::kEnter:
        if (live) screen_.clear_prompt(masked ? head : head + entry);
        return entry;
      case Key::kCancel:
      case Key::kEndOfInput:
        if (live) screen_.clear_prompt(head);
        return std::nullopt;
      default:
        continue;
    }
    show();
  }
}

std::optional<std::size_t> Prompter::_choose_with_keys(std::string_view question,
                                                       const std::vector<std::string>& choices) {
  RawMode raw(terminal_);
  std::size_t current = 0;
  const std::string head = fmt::format("{} ", question);
  const auto show = [&] {
    std::vector<std::string> lines;
    lines.push_back(head + apply_style(PROMPT_CHOICE_HINT, Style::kDim, colors_));
    for (std::size_t i = 0; i < choices.size(); ++i) {
      lines.push_back(i == current ? apply_style(fmt::format("{}{}", PROMPT_CHOICE_MARKER,
                                                             choices[i]),
                                                 Style::kBoldCyan, colors_)
                                   : fmt::format("{}{}", PROMPT_CHOICE_INDENT, choices[i]));
    }
    screen_.set_prompt(std::move(lines), 0, display_width(head));
  };
  show();
  for (;;) {
    const KeyPress press = terminal_.read_key();
    switch (press.key) {
      case Key::kUp:
        current = (current + choices.size() - 1) % choices.size();
        break;
      case Key::kDown:
        current = (current + 1) % choices.size();
        break;
      case Key::kEnter:
        screen_.clear_prompt(head + choices[current]);
        return current;
      case Key::kCancel:
      case Key::kEndOfInput:
        screen_.clear_prompt(head);
        return std::nullopt;
      default:
        continue;
    }
    show();
  }
}

}  // namespace kalvora::console
