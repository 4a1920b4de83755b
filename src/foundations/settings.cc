#include "foundations/settings.h"

#include <cstdlib>
#include <fstream>
#include <regex>
#include <toml++/toml.h>

#include "foundations/constants.h"
#include "foundations/atomic_file.h"
#include "foundations/errors.h"
#include "foundations/file_path.h"
#ifdef _WIN32
#include "foundations/utf16.h"
#endif

namespace kalvora::foundations {
namespace {

struct Entry {
  const char* key;
  std::string Settings::*member;
};

// The settings a file may hold; the password is deliberately not among them.
constexpr Entry FILE_ENTRIES[] = {
    {"IAM_URL", &Settings::iam_url},
    {"RC_URL", &Settings::rc_url},
    {"GDD_URL", &Settings::gdd_url},
    {"RC_APP_ID", &Settings::rc_app_id},
    {"DEFAULT_USER_NAME", &Settings::default_user_name},
    {"CA_BUNDLE", &Settings::ca_bundle},
};

std::string where(const std::string& file, const toml::source_region& region) {
  return file + ", line " + std::to_string(region.begin.line);
}

void read_settings_file(const std::filesystem::path& path, Settings& settings) {
  // Read through our own file layer, which takes every folder name on
  // Windows ("C:\Users\Anaïs\..."), then parsed from memory.
  const std::string file = path_utf8(path.lexically_normal());
  const std::string content = read_file(path_utf8(path));
  toml::table table;
  try {
    table = toml::parse(content, file);
  } catch (const toml::parse_error& e) {
    throw ConfigurationError(
        "Malformed settings file " + where(file, e.source()) + ": " +
        std::string(e.description()) +
        " (a Windows path goes in single quotes, 'C:\\Users\\me\\roots.pem', or in double "
        "quotes with each backslash doubled, \"C:\\\\Users\\\\me\\\\roots.pem\")");
  }
  for (const auto& [key, node] : table) {
    std::string name(key.str());
    if (name == "DEFAULT_PASSWORD") {
      throw ConfigurationError(
          "Settings file " + where(file, node.source()) +
          ": DEFAULT_PASSWORD must not be written in a file; set the environment variable "
          "KALVORA_DEFAULT_PASSWORD instead.");
    }
    const Entry* entry = nullptr;
    for (const auto& e : FILE_ENTRIES) {
      if (name == e.key) entry = &e;
    }
    if (entry == nullptr) {
      throw ConfigurationError("Settings file " + where(file, node.source()) +
                               ": unknown setting '" + name +
                               "' (known: IAM_URL, RC_URL, GDD_URL, RC_APP_ID, "
                               "DEFAULT_USER_NAME, CA_BUNDLE).");
    }
    const auto* text = node.as_string();
    if (text == nullptr) {
      throw ConfigurationError("Settings file " + where(file, node.source()) + ": " + name +
                               " must be a text in double quotes.");
    }
    settings.*(entry->member) = text->get();
  }
  settings.source = file;
}

// A base address: http(s)://host or http(s)://host:port, an IPv6 host in
// brackets.
struct BaseAddress {
  std::optional<long> port;  // as written, when it is
};

std::optional<BaseAddress> parse_base_address(const std::string& url) {
  static const std::regex pattern(
      R"(^https?://(?:[A-Za-z0-9.\-]+|\[[0-9A-Fa-f:.]+\])(?::([0-9]{1,5}))?$)");
  std::smatch match;
  if (!std::regex_match(url, match, pattern)) return std::nullopt;
  BaseAddress address;
  if (match[1].matched) address.port = std::stol(match[1].str());
  return address;
}

bool is_uuid(const std::string& text) {
  static const std::regex pattern(
      R"(^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$)");
  return std::regex_match(text, pattern);
}

std::string how_to_set(const char* key) {
  return std::string("set ") + key + " in " + std::string(SETTINGS_FILE_NAME) +
         " or the environment variable KALVORA_" + key;
}

}  // namespace

Environment process_environment() {
#ifdef _WIN32
  // The narrow environment is in the ANSI code page; the wide one keeps
  // every character of a value such as a folder under "Anaïs".
  return [](const std::string& name) -> std::optional<std::string> {
    const std::u16string wide_name = utf16_from_utf8(name);
    const wchar_t* value = _wgetenv(reinterpret_cast<const wchar_t*>(wide_name.c_str()));
    if (value == nullptr) return std::nullopt;
    return utf8_from_utf16(reinterpret_cast<const char16_t*>(value));
  };
#else
  return [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
#endif
}

Settings load_settings(const Environment& env, const std::filesystem::path& working_dir,
                       const std::filesystem::path& executable_dir) {
  Settings settings;
  std::error_code ec;
  for (const auto& dir : {working_dir, executable_dir}) {
    if (dir.empty()) continue;
    auto candidate = dir / std::string(SETTINGS_FILE_NAME);
    if (std::filesystem::is_regular_file(candidate, ec)) {
      read_settings_file(candidate, settings);
      break;
    }
    std::error_code absolute_ec;
    const std::filesystem::path shown = std::filesystem::absolute(candidate, absolute_ec);
    settings.searched.push_back(path_utf8((absolute_ec ? candidate : shown).lexically_normal()));
  }
  if (!settings.source.empty()) settings.searched.clear();
  for (const auto& e : FILE_ENTRIES) {
    if (auto value = env(std::string("KALVORA_") + e.key)) settings.*(e.member) = *value;
  }
  if (auto password = env("KALVORA_DEFAULT_PASSWORD")) settings.default_password = *password;
  return settings;
}

void validate_settings(const Settings& settings) {
  std::string problems;
  auto add = [&](const std::string& problem) {
    if (!problems.empty()) problems += "\n";
    problems += problem;
  };
  const std::pair<const char*, const std::string*> addresses[] = {
      {"IAM_URL", &settings.iam_url}, {"RC_URL", &settings.rc_url}, {"GDD_URL", &settings.gdd_url}};
  for (const auto& [key, value] : addresses) {
    if (value->empty()) {
      add(std::string("Setting ") + key + " is missing: " + how_to_set(key) + ".");
    } else if (const auto address = parse_base_address(*value); !address) {
      add(std::string("Setting ") + key + " must be a base address such as https://host or " +
          "https://host:port, without a path or a trailing \"/\" (found \"" + *value + "\"): " +
          how_to_set(key) + ".");
    } else if (address->port && (*address->port < 1 || *address->port > 65535)) {
      add(std::string("Setting ") + key + " has the port " + std::to_string(*address->port) +
          ", which is not from 1 to 65535 (found \"" + *value + "\"): " + how_to_set(key) + ".");
    }
  }
  if (settings.rc_app_id.empty()) {
    add("Setting RC_APP_ID is missing: " + how_to_set("RC_APP_ID") + ".");
  } else if (!is_uuid(settings.rc_app_id)) {
    add("Setting RC_APP_ID must be a UUID of 36 characters such as "
        "123e4567-e89b-12d3-a456-426614174000 (found \"" + settings.rc_app_id + "\"): " +
        how_to_set("RC_APP_ID") + ".");
  }
  if (!settings.ca_bundle.empty()) {
    std::ifstream probe(utf8_path(settings.ca_bundle));
    if (!probe) {
      add("Setting CA_BUNDLE names a file that cannot be read (\"" + settings.ca_bundle + "\"): " +
          how_to_set("CA_BUNDLE") + ".");
    }
  }
  if (!problems.empty()) {
    // Which files were tried, so that a file put in the wrong folder shows.
    if (settings.source.empty() && !settings.searched.empty()) {
      std::string files;
      for (const std::string& file : settings.searched) {
        files += (files.empty() ? "" : " and ") + file;
      }
      add("No " + std::string(SETTINGS_FILE_NAME) + " was found: looked for " + files + ".");
    } else if (!settings.source.empty()) {
      add("Settings read from " + settings.source + ".");
    }
    throw ConfigurationError(problems);
  }
}

}  // namespace kalvora::foundations
