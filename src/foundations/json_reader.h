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

}  // namespace kalvora::foundations
