#include "console/console_keys.h"

#include <gtest/gtest.h>

namespace kalvora::console {
namespace {

constexpr std::uint16_t VK_SHIFT = 0x10;
constexpr std::uint16_t VK_A = 0x41;
constexpr std::uint16_t VK_C = 0x43;
constexpr std::uint16_t VK_PACKET = 0xe7;  // characters typed through an input method

TEST(ConsoleKeyMapper, MapsKeyEventsToTheKeysOfThePrompts) {
  struct Case {
    std::string_view name;
    std::uint16_t virtual_key;
    char16_t unit;
    Key key;
    std::string text;
  };
  const Case cases[] = {
      {"arrow up", VK_CODE_UP, 0, Key::kUp, ""},
      {"arrow down", VK_CODE_DOWN, 0, Key::kDown, ""},
      {"Enter", VK_CODE_RETURN, u'\r', Key::kEnter, ""},
      {"Backspace", VK_CODE_BACK, u'\b', Key::kBackspace, ""},
      {"Escape", VK_CODE_ESCAPE, 0x1b, Key::kOther, ""},
      {"Ctrl-C", VK_C, 0x03, Key::kCancel, ""},
      {"Ctrl-D", 0x44, 0x04, Key::kCancel, ""},
      {"letter", VK_A, u'a', Key::kCharacter, "a"},
      {"accented letter", 0xde, u'\u00e9', Key::kCharacter, "\xc3\xa9"},
      {"euro sign", VK_PACKET, u'\u20ac', Key::kCharacter, "\xe2\x82\xac"},
      {"other control", 0x49, 0x09, Key::kOther, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConsoleKeyMapper mapper;
    std::optional<KeyPress> press = mapper.map(c.virtual_key, c.unit);
    ASSERT_TRUE(press.has_value());
    EXPECT_EQ(press->key, c.key);
    EXPECT_EQ(press->text, c.text);
  }
}

TEST(ConsoleKeyMapper, IgnoresModifiersAlone) {
  ConsoleKeyMapper mapper;
  EXPECT_EQ(mapper.map(VK_SHIFT, 0), std::nullopt);
}

TEST(ConsoleKeyMapper, JoinsTheTwoHalvesOfASurrogatePair) {
  ConsoleKeyMapper mapper;
  EXPECT_EQ(mapper.map(VK_PACKET, 0xd83d), std::nullopt);
  std::optional<KeyPress> press = mapper.map(VK_PACKET, 0xde00);
  ASSERT_TRUE(press.has_value());
  EXPECT_EQ(press->key, Key::kCharacter);
  EXPECT_EQ(press->text, "\xf0\x9f\x98\x80");

  // A low half alone is no character.
  EXPECT_EQ(mapper.map(VK_PACKET, 0xde00)->key, Key::kOther);
}

}  // namespace
}  // namespace kalvora::console
