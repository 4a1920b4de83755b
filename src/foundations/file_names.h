#pragma once

#include <string>
#include <string_view>

#include "foundations/settings.h"

namespace kalvora::foundations {

// The configuration folder: KALVORA_CONFIG_DIR when set; else the installed
// resource folder (<prefix>/share/kalvora-dashboard/config beside an
// installed executable) when it exists; else "config" under the working
// directory (a development tree).
std::string get_config_path(const Environment& env = process_environment());

// The folder holding the running executable ("" when unknown).
std::string executable_dir();

// "kalvora_inclusions.json" -> "kalvora_inclusions_old.json": the suffix goes
// before the extension of the last path component ("/" and "\" both
// separate); a leading dot alone is no extension.
std::string get_old_filename(std::string_view file_name, std::string_view suffix = "_old");

}  // namespace kalvora::foundations
