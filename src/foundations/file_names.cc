#include "foundations/file_names.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "foundations/constants.h"

namespace kalvora::foundations {

std::string executable_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path().string();
}

std::string get_config_path(const Environment& env) {
  if (auto dir = env("KALVORA_CONFIG_DIR"); dir && !dir->empty()) return *dir;
  // An installed executable finds what was delivered with it in its prefix's
  // share folder; a development build runs from the source tree.
  std::string exe_dir = executable_dir();
  if (!exe_dir.empty()) {
    std::filesystem::path installed = std::filesystem::path(exe_dir) / ".." / "share" /
                                      "kalvora-dashboard" / std::string(CONFIG_FOLDER_NAME);
    std::error_code ec;
    if (std::filesystem::is_directory(installed, ec)) {
      return std::filesystem::weakly_canonical(installed, ec).string();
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
