#pragma once
// Paths from and to our UTF-8 text. On Windows a std::filesystem::path built
// from a plain std::string reads it in the ANSI code page, so "Anaïs" or
// "Études" would name another file; through char8_t it is read as UTF-8 and
// kept wide. Elsewhere both are the same bytes.

#include <filesystem>
#include <string>
#include <string_view>

namespace kalvora::foundations {

std::filesystem::path utf8_path(std::string_view text);

std::string path_utf8(const std::filesystem::path& path);

}  // namespace kalvora::foundations
