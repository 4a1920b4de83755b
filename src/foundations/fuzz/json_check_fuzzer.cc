// The checking reader must judge every text as the building reader does, and
// what it finds in a text (elements, members, same texts) must agree with
// the values built from it. Any disagreement aborts.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "foundations/json_array_file.h"
#include "foundations/json_reader.h"

using kalvora::foundations::check_json;
using kalvora::foundations::find_json_member;
using kalvora::foundations::Json;
using kalvora::foundations::JsonOutline;
using kalvora::foundations::JsonParseError;
using kalvora::foundations::read_json;
using kalvora::foundations::same_json_text;

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

// Every member of an object element is found in its text with the value the
// object holds.
void check_members(std::string_view text, const Json& value) {
  if (!value.is_object()) {
    require(!find_json_member(text, "a").has_value());
    return;
  }
  for (const auto& [name, member] : value.items()) {
    auto found = find_json_member(text, name);
    require(found.has_value());
    require(read_json(*found) == member);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string read_error, check_error;
  Json value;
  try {
    value = read_json(text);
  } catch (const JsonParseError& e) {
    read_error = e.what();
  }
  JsonOutline outline;
  bool is_array = false;
  try {
    is_array = check_json(text, &outline);
  } catch (const JsonParseError& e) {
    check_error = e.what();
  }
  require(read_error == check_error);
  if (!read_error.empty()) return 0;
  require(is_array == value.is_array());
  if (!is_array) return 0;
  require(outline.elements.size() == value.size());
  require(outline.first_member.size() == value.size() + 1);
  for (std::size_t i = 0; i < value.size(); ++i) {
    require(read_json(outline.elements[i]) == value[i]);
    check_members(outline.elements[i], value[i]);
    // The same text but for blanks is the same value.
    for (std::size_t j = 0; j < i; ++j) {
      if (same_json_text(outline.elements[i], outline.elements[j])) {
        require(value[i] == value[j]);
      }
    }
  }
  return 0;
}
