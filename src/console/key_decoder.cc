#include "console/key_decoder.h"

namespace kalvora::console {
namespace {

constexpr int CTRL_C = 0x03;
constexpr int CTRL_D = 0x04;
constexpr int ESCAPE = 0x1b;
constexpr int DELETE = 0x7f;

KeyPress decode_escape(const std::function<int(int)>& next_byte) {
  const int introducer = next_byte(KEY_SEQUENCE_WAIT_MS);
  if (introducer != '[' && introducer != 'O') return {Key::kOther, {}};
  // Parameters, then one final byte in 0x40-0x7E ends the sequence.
  for (;;) {
    const int byte = next_byte(KEY_SEQUENCE_WAIT_MS);
    if (byte < 0) return {Key::kOther, {}};
    if (byte < 0x40 || byte > 0x7e) continue;
    if (byte == 'A') return {Key::kUp, {}};
    if (byte == 'B') return {Key::kDown, {}};
    return {Key::kOther, {}};
  }
}

KeyPress decode_utf8(int lead, const std::function<int(int)>& next_byte) {
  const int length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
  if (length == 1) return {Key::kOther, {}};  // a stray continuation byte
  std::string text(1, static_cast<char>(lead));
  for (int i = 1; i < length; ++i) {
    const int byte = next_byte(KEY_SEQUENCE_WAIT_MS);
    if (byte < 0 || (byte & 0xc0) != 0x80) return {Key::kOther, {}};
    text.push_back(static_cast<char>(byte));
  }
  return {Key::kCharacter, std::move(text)};
}

}  // namespace

KeyPress decode_key(const std::function<int(int wait_ms)>& next_byte) {
  const int byte = next_byte(-1);
  if (byte < 0) return {Key::kEndOfInput, {}};
  if (byte == '\r' || byte == '\n') return {Key::kEnter, {}};
  if (byte == DELETE || byte == '\b') return {Key::kBackspace, {}};
  if (byte == CTRL_C || byte == CTRL_D) return {Key::kCancel, {}};
  if (byte == ESCAPE) return decode_escape(next_byte);
  if (byte < 0x20) return {Key::kOther, {}};
  if (byte >= 0x80) return decode_utf8(byte, next_byte);
  return {Key::kCharacter, std::string(1, static_cast<char>(byte))};
}

std::optional<std::string> read_piped_line(const std::function<int()>& next_byte) {
  std::string line;
  for (;;) {
    const int byte = next_byte();
    if (byte < 0) {
      if (line.empty()) return std::nullopt;
      break;
    }
    if (byte == '\n') break;
    line.push_back(static_cast<char>(byte));
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace kalvora::console
