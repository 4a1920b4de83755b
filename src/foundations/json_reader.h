#pragma once
// The JSON reader behind parse_json: builds Json values directly from the
// text, several times faster and with far less memory than going through
// nlohmann's SAX parser, and accepting and rejecting the same texts with the
// same values and number kinds, with these differences:
//   - nesting deeper than JSON_MAX_DEPTH is rejected (nlohmann has no limit);
//   - a number too large for a double (1e400) is a JsonParseError, where
//     nlohmann throws its out_of_range error;
//   - messages are worded differently; they all read
//     "parse error at line L, column C: <what was wrong>", lines and columns
//     counted from 1, columns in bytes.
// As with nlohmann, non-negative whole numbers are number_unsigned, negative
// ones number_integer, whole numbers beyond 64 bits and numbers with a
// fraction or an exponent number_float; strings must be well-formed UTF-8
// without raw control characters; a leading UTF-8 byte-order mark is skipped.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "foundations/json.h"

namespace kalvora::foundations {

inline constexpr int JSON_MAX_DEPTH = 512;

// Parses one JSON document held in memory. Throws JsonParseError.
Json read_json(std::string_view text);

// Parses the JSON file at `path` without holding the whole text in memory:
// the file is mapped and, every `release_step` bytes, the part already read
// is handed back to the system. The same value and errors as
// parse_json(read_file(path)): FileError naming the file when it cannot be
// read, JsonParseError (its message without the path) when it is not JSON.
inline constexpr std::size_t JSON_FILE_RELEASE_STEP = std::size_t{32} << 20;
Json parse_json_file(const std::string& path, std::size_t release_step = JSON_FILE_RELEASE_STEP);

// Where the parts of a document that is an array lie in its text: the
// elements and, for elements that are objects, their members, all as views
// of the text. Member names are as written between their quotes, escapes
// not decoded; a repeated name is listed each time.
struct JsonOutline {
  struct Member {
    std::string_view written_name;
    std::string_view value;
  };
  std::vector<std::string_view> elements;
  // The members of element i are members[first_member[i]] up to
  // members[first_member[i + 1]]; one entry more than there are elements.
  std::vector<std::size_t> first_member;
  std::vector<Member> members;
};

// Checks that `text` is one JSON document, accepting and rejecting exactly
// what read_json does with the same messages, but builds nothing: about ten
// times faster, and no memory beyond `outline`. True when the document is an
// array; its outline is then appended to `outline` when that is given.
bool check_json(std::string_view text, JsonOutline* outline = nullptr);

}  // namespace kalvora::foundations
