#pragma once
// A JSON file holding an array, kept as text: checked whole when opened, each
// element parsed only when asked for. Made for the large record files, whose
// records are mostly compared as text and seldom needed as values.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundations/json.h"
#include "foundations/json_reader.h"
#include "foundations/mapped_file.h"

namespace kalvora::foundations {

class JsonArrayFile {
 public:
  // Maps and checks the file. Throws FileError when it cannot be read and
  // JsonParseError when it is not JSON, with parse_json_file's messages.
  // A document that is valid JSON but not an array opens with is_array()
  // false and no elements.
  static JsonArrayFile open(const std::string& path);

  bool is_array() const { return is_array_; }
  std::size_t size() const { return outline_.elements.size(); }

  // The text of an element, as it stands in the file.
  std::string_view element_text(std::size_t i) const { return outline_.elements[i]; }

  // The text of the value of member `name` of element i, found without
  // scanning the element again; of a repeated name, the last value (as
  // parsing keeps it). Nothing when the element is not an object or has no
  // such member.
  std::optional<std::string_view> member_text(std::size_t i, std::string_view name) const;

  // The element as a value: parsed afresh at each call.
  Json element(std::size_t i) const;

 private:
  std::unique_ptr<MappedFile> file_;
  bool is_array_ = false;
  JsonOutline outline_;
};

// The text of the value of member `name` in `object_text`, a well-formed JSON
// text such as an element of a JsonArrayFile; of a repeated name, the last
// value (as parsing keeps it). Nothing when the text is not an object or has
// no such member.
std::optional<std::string_view> find_json_member(std::string_view object_text,
                                                 std::string_view name);

// Whether two well-formed JSON texts are the same text apart from the blanks
// between tokens (so the same value, written with any indentation). Texts
// that differ otherwise may still hold equal values (1 and 1.0, "\u00e9" and
// "é"): a false answer means "compare the values".
bool same_json_text(std::string_view a, std::string_view b);

}  // namespace kalvora::foundations
