#pragma once
// Key presses from the key events of a Windows console (ReadConsoleInputW),
// mapped to the keys that the byte decoder gives on other terminals. Kept
// free of Windows headers so that the mapping is tested everywhere.

#include <cstdint>
#include <optional>

#include "console/terminal.h"

namespace kalvora::console {

// The virtual-key codes used here, as Windows numbers them.
inline constexpr std::uint16_t VK_CODE_BACK = 0x08;
inline constexpr std::uint16_t VK_CODE_RETURN = 0x0d;
inline constexpr std::uint16_t VK_CODE_ESCAPE = 0x1b;
inline constexpr std::uint16_t VK_CODE_UP = 0x26;
inline constexpr std::uint16_t VK_CODE_DOWN = 0x28;

// One key event's worth of state: a character outside the Basic
// Multilingual Plane comes as two events, one per surrogate.
class ConsoleKeyMapper {
 public:
  // The press for one key-down event, or nothing for an event that presses
  // no key of ours (Shift alone, the first half of a surrogate pair).
  // `unit` is the event's UTF-16 character, 0 when it has none.
  std::optional<KeyPress> map(std::uint16_t virtual_key, char16_t unit);

 private:
  char16_t high_surrogate_ = 0;
};

}  // namespace kalvora::console
