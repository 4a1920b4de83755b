#include "console/key_decoder.h"

#include <string>

#include <gtest/gtest.h>

namespace kalvora::console {
namespace {

// Decodes the first key of `bytes`; a wait past the end answers -1, as a
// terminal that sends nothing more.
KeyPress decode(const std::string& bytes, std::size_t* used = nullptr) {
  std::size_t next = 0;
  KeyPress press = decode_key([&](int) {
    return next < bytes.size() ? static_cast<unsigned char>(bytes[next++]) : -1;
  });
  if (used != nullptr) *used = next;
  return press;
}

TEST(DecodeKey, ReadsTheKeysThatPromptsUse) {
  struct Case {
    std::string name, bytes;
    Key key;
    std::string text;
  };
  const Case cases[] = {
      {"letter", "a", Key::kCharacter, "a"},
      {"two-byte character", "é", Key::kCharacter, "é"},
      {"three-byte character", "€", Key::kCharacter, "€"},
      {"carriage return", "\r", Key::kEnter, ""},
      {"line feed", "\n", Key::kEnter, ""},
      {"delete", "\x7f", Key::kBackspace, ""},
      {"ctrl-h", "\b", Key::kBackspace, ""},
      {"ctrl-c", "\x03", Key::kCancel, ""},
      {"ctrl-d", "\x04", Key::kCancel, ""},
      {"arrow up", "\x1b[A", Key::kUp, ""},
      {"arrow down", "\x1b[B", Key::kDown, ""},
      {"arrow up, application mode", "\x1bOA", Key::kUp, ""},
      {"arrow down, application mode", "\x1bOB", Key::kDown, ""},
      {"arrow right", "\x1b[C", Key::kOther, ""},
      {"page up", "\x1b[5~", Key::kOther, ""},
      {"lone escape", "\x1b", Key::kOther, ""},
      {"tab", "\t", Key::kOther, ""},
      {"end of input", "", Key::kEndOfInput, ""},
      {"broken character", "\xc3", Key::kOther, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const KeyPress press = decode(c.bytes);
    EXPECT_EQ(press.key, c.key);
    EXPECT_EQ(press.text, c.text);
  }
}

TEST(DecodeKey, ConsumesAWholeSequenceAndNothingMore) {
  std::size_t used = 0;
  EXPECT_EQ(decode("\x1b[5~x", &used).key, Key::kOther);
  EXPECT_EQ(used, 4u);
  EXPECT_EQ(decode("éx", &used).text, "é");
  EXPECT_EQ(used, 2u);
}

}  // namespace
}  // namespace kalvora::console
