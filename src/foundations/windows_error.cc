/*
 * Turns a Windows error code into one line of UTF-8 text, asking the system for US English first
 * and then for its default language.
 */
#include "foundations/windows_error.h"

#include <windows.h>

#include <string>

#include "foundations/utf16.h"

namespace kalvora::foundations {

std::string describe_windows_error(unsigned long code) {
  wchar_t* buffer = nullptr;
  const DWORD flags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  DWORD length = 0;
  for (DWORD language :
       {static_cast<DWORD>(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)), static_cast<DWORD>(0)}) {
    length = FormatMessageW(flags, nullptr, code, language, reinterpret_cast<wchar_t*>(&buffer), 0,
                            nullptr);
    if (length > 0) break;
  }
  // Codes without a message text still yield something that identifies them.
  if (length == 0 || buffer == nullptr) return "Windows error " + std::to_string(code);
  // wchar_t has 16 bits on Windows, so the units can be read as char16_t. The copy must be made
  // before LocalFree releases the system's buffer.
  std::u16string text(reinterpret_cast<const char16_t*>(buffer), length);
  LocalFree(buffer);
  // System messages usually end in a period and a line break, which would disturb a surrounding
  // sentence.
  while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r' || text.back() == u'.' ||
                           text.back() == u' ')) {
    text.pop_back();
  }
  return utf8_from_utf16(text);
}

}  // namespace kalvora::foundations
