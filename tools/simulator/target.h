#pragma once
// The request target as it arrived on the wire ("/path?query"), split and
// decoded the way the services read it.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kalvora::simulator {

struct Target {
  std::string path;                           // still percent-encoded
  std::map<std::string, std::string> params;  // decoded; a repeated name keeps its first value
};

Target split_target(std::string_view target);

// Decodes %XX escapes; answers nothing for a malformed escape. '+' stays '+'
// (it means a space only in form bodies, never in a path).
std::optional<std::string> percent_decode(std::string_view text);

// Reads a decimal whole number of at most nine digits; nothing otherwise.
std::optional<int> parse_count(std::string_view text);

}  // namespace kalvora::simulator
