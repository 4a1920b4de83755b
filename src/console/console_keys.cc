#include "console/console_keys.h"

#include <string>

#include "foundations/utf16.h"

namespace kalvora::console {
namespace {

constexpr char16_t CTRL_C = 0x03;
constexpr char16_t CTRL_D = 0x04;

}  // namespace

std::optional<KeyPress> ConsoleKeyMapper::map(std::uint16_t virtual_key, char16_t unit) {
  if (unit >= 0xd800 && unit <= 0xdbff) {
    high_surrogate_ = unit;
    return std::nullopt;
  }
  const char16_t high = high_surrogate_;
  high_surrogate_ = 0;
  if (unit >= 0xdc00 && unit <= 0xdfff) {
    if (high == 0) return KeyPress{Key::kOther, {}};
    const char16_t pair[] = {high, unit};
    return KeyPress{Key::kCharacter, foundations::utf8_from_utf16({pair, 2})};
  }
  switch (virtual_key) {
    case VK_CODE_UP:
      return KeyPress{Key::kUp, {}};
    case VK_CODE_DOWN:
      return KeyPress{Key::kDown, {}};
    case VK_CODE_RETURN:
      return KeyPress{Key::kEnter, {}};
    case VK_CODE_BACK:
      return KeyPress{Key::kBackspace, {}};
    case VK_CODE_ESCAPE:
      return KeyPress{Key::kOther, {}};  // as a lone Escape byte elsewhere
    default:
      break;
  }
  if (unit == 0) return std::nullopt;  // Shift, Ctrl, a dead key: no character yet
  if (unit == CTRL_C || unit == CTRL_D) return KeyPress{Key::kCancel, {}};
  if (unit == '\r' || unit == '\n') return KeyPress{Key::kEnter, {}};
  if (unit == '\b' || unit == 0x7f) return KeyPress{Key::kBackspace, {}};
  if (unit < 0x20) return KeyPress{Key::kOther, {}};
  return KeyPress{Key::kCharacter, foundations::utf8_from_utf16({&unit, 1})};
}

}  // namespace kalvora::console
