#pragma once
// UTF-8 <-> UTF-16, for the Windows interfaces that take wide text: the
// console, file names, the command line and the environment. Our strings are
// UTF-8 everywhere else.

#include <string>
#include <string_view>

namespace kalvora::foundations {

inline constexpr char16_t REPLACEMENT_CHARACTER = u'\uFFFD';

// Decodes UTF-8 that may arrive in pieces split anywhere, even inside a
// character. Each ill-formed sequence (a stray continuation byte, an overlong
// form, a surrogate, a value past U+10FFFF, a sequence cut short) becomes
// one U+FFFD per maximal ill-formed part, as Unicode recommends, so that
// the text after it is never lost.
class Utf8ToUtf16 {
 public:
  // The UTF-16 of `bytes`; an incomplete character at the end waits for the
  // next piece.
  std::u16string convert(std::string_view bytes);
  // U+FFFD for a character left incomplete at the end; "" otherwise.
  std::u16string finish();

 private:
  void append(std::u16string& out, unsigned char byte);

  char32_t code_point_ = 0;
  int needed_ = 0;                             // continuation bytes still to come
  unsigned char lower_ = 0x80, upper_ = 0xbf;  // the range allowed for the next one
};

// A whole text at once.
std::u16string utf16_from_utf8(std::string_view bytes);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf8_from_utf16(std::u16string_view text);

}  // namespace kalvora::foundations
