/*
 * Checks the UTF-8 and UTF-16 conversions with tables of literal byte and unit sequences.
 * Well-formed text is converted in both directions, while ill-formed UTF-8 is only decoded,
 * because replacement loses the original bytes. A separate test feeds one decoder in two pieces to
 * exercise the state it carries between calls.
 */
#include "foundations/utf16.h"

#include <gtest/gtest.h>

#include <string>

namespace kalvora::foundations {
namespace {

TEST(Utf16, ConvertsWhatTheConsoleShows) {
  struct Case {
    std::string_view name;
    std::string utf8;
    std::u16string utf16;
  };
  const Case cases[] = {
      {"ascii", "Sites: 12\n", u"Sites: 12\n"},
      {"accents", "Études d'Anaïs, élève", u"\u00c9tudes d'Ana\u00efs, \u00e9l\u00e8ve"},
      {"box drawing", "╔═╗║╚╝", u"\u2554\u2550\u2557\u2551\u255a\u255d"},
      {"blocks", "█▓▒░▏", u"\u2588\u2593\u2592\u2591\u258f"},
      {"emoji as a surrogate pair", "ok \xf0\x9f\x98\x80!", u"ok \xd83d\xde00!"},
      {"last code point", "\xf4\x8f\xbf\xbf", u"\xdbff\xdfff"},
      {"colour escape kept", "\x1b[1;31mX\x1b[0m", u"\x1b[1;31mX\x1b[0m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf16_from_utf8(c.utf8), c.utf16);
    EXPECT_EQ(utf8_from_utf16(c.utf16), c.utf8);
  }
}

TEST(Utf16, ReplacesEachIllFormedPartAndKeepsWhatFollows) {
  struct Case {
    std::string_view name;
    std::string utf8;
    std::u16string utf16;
  };
  // The expected counts follow from restarting at the rejected byte. For ED A0 80, ED allows at
  // most 9F next, so A0 ends the sequence with one U+FFFD, then A0 and 80 each add one as stray
  // bytes.
  const Case cases[] = {
      {"stray continuation", "a\x80z", u"a\uFFFDz"},
      {"Latin-1 byte", "caf\xe9!", u"caf\uFFFD!"},
      {"cut short before ASCII", "\xe2\x95x", u"\uFFFDx"},
      {"cut short at the end", "ab\xf0\x9f\x98", u"ab\uFFFD"},
      {"overlong slash", "\xc0\xaf/", u"\uFFFD\uFFFD/"},
      {"overlong three-byte", "\xe0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"surrogate encoded", "\xed\xa0\x80x", u"\uFFFD\uFFFD\uFFFDx"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"F5 and FF", "\xf5\xff", u"\uFFFD\uFFFD"},
      {"lead after lead", "\xc3\xc3\xa9", u"\uFFFD\u00e9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf16_from_utf8(c.utf8), c.utf16);
  }
}

TEST(Utf16, JoinsACharacterSplitAcrossWrites) {
  const std::string text = "═ é \xf0\x9f\x98\x80";
  // Both ends are included, so an empty first or last piece is tried along with cuts inside the
  // three-byte, two-byte and four-byte characters.
  for (std::size_t split = 0; split <= text.size(); ++split) {
    SCOPED_TRACE(split);
    Utf8ToUtf16 decoder;
    std::u16string out = decoder.convert(std::string_view(text).substr(0, split));
    out += decoder.convert(std::string_view(text).substr(split));
    out += decoder.finish();
    EXPECT_EQ(out, u"\u2550 \u00e9 \xd83d\xde00");
  }
}

TEST(Utf16, UnpairedSurrogatesBecomeReplacementCharacters) {
  // EF BF BD is U+FFFD in UTF-8. The first case has its high surrogate at the very end, the second
  // a low one with nothing before it.
  EXPECT_EQ(utf8_from_utf16(u"a\xd83d"), "a\xef\xbf\xbd");
  EXPECT_EQ(utf8_from_utf16(u"\xde00z"), "\xef\xbf\xbdz");
}

}  // namespace
}  // namespace kalvora::foundations
