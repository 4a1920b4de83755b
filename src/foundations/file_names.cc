#include "foundations/file_names.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <filesystem>
#include <system_error>

#include "foundations/constants.h"
#include "foundations/file_path.h"
#ifdef _WIN32
#include "foundations/utf16.h"
#endif

namespace kalvora::foundations {

#ifdef _WIN32
std::string executable_dir() {
  // Long paths exceed MAX_PATH: grow the buffer until the name fits.
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (length == 0) return {};
    if (length < name.size()) {
      name.resize(length);
      break;
    }
    name.resize(name.size() * 2);
  }
  const std::u16string wide(name.begin(), name.end());
  return path_utf8(utf8_path(utf8_from_utf16(wide)).parent_path());
}
#else
std::string executable_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path().string();
}
#endif

std::string get_config_path(const Environment& env) {
  if (auto dir = env("KALVORA_CONFIG_DIR"); dir && !dir->empty()) return *dir;
  // The delivered executable finds what came with it: beside it when unpacked
  // from the Windows zip (started from any folder), in its prefix's share
  // folder when installed; a development build runs from the source tree.
  std::string exe_dir = executable_dir();
  if (!exe_dir.empty()) {
    std::error_code ec;
    std::filesystem::path beside = utf8_path(exe_dir) / std::string(CONFIG_FOLDER_NAME);
    if (std::filesystem::is_directory(beside, ec)) return path_utf8(beside);
    std::filesystem::path installed =
        utf8_path(exe_dir) / ".." / "share" / "kalvora-dashboard" / std::string(CONFIG_FOLDER_NAME);
    if (std::filesystem::is_directory(installed, ec)) {
      return path_utf8(std::filesystem::weakly_canonical(installed, ec));
    }
  }
  return std::string(CONFIG_FOLDER_NAME);
}

std::string get_old_filename(std::string_view file_name, std::string_view suffix) {
  auto separator = file_name.find_last_of("/\\");
  std::size_t component_start = separator == std::string_view::npos ? 0 : separator + 1;
  std::string_view component = file_name.substr(component_start);
  auto dot = component.rfind('.');
  // A dot counts only when some character other than "." stands before it in
  // the component, so ".profile" and "..x" have no extension.
  bool has_extension = dot != std::string_view::npos &&
                       component.substr(0, dot).find_first_not_of('.') != std::string_view::npos;
  std::size_t split = has_extension ? component_start + dot : file_name.size();
  std::string out(file_name.substr(0, split));
  out += suffix;
  out += file_name.substr(split);
  return out;
}

}  // namespace kalvora::foundations
