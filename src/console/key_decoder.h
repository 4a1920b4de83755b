#pragma once
// Key presses from the bytes that a terminal in raw mode sends.

#include <functional>
#include <optional>
#include <string>

#include "console/terminal.h"

namespace kalvora::console {

// How long the rest of an escape sequence or of a UTF-8 character may take
// after its first byte; a lone Escape key sends nothing more.
inline constexpr int KEY_SEQUENCE_WAIT_MS = 50;

// Reads one key press. `next_byte(wait_ms)` answers the next byte (0-255),
// or -1 at end of input or when none came within `wait_ms` (< 0: no limit).
// Ctrl-C and Ctrl-D read as kCancel; arrows up and down in both their
// normal and application forms.
KeyPress decode_key(const std::function<int(int wait_ms)>& next_byte);

// Reads one line of piped input, byte by byte so that nothing is read ahead
// of a later key read or of a process that inherits the input. `next_byte`
// answers the next byte (0-255) or -1 at end of input. The line break (LF or
// CRLF) is dropped; nullopt when the input ended before any byte.
std::optional<std::string> read_piped_line(const std::function<int()>& next_byte);

}  // namespace kalvora::console
