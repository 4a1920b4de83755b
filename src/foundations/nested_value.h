#pragma once

#include <string_view>

#include "foundations/json.h"

namespace kalvora::foundations {

// Text that stands for "the data to read was null": distinct from every default
// a caller passes, so a missing source can be told from a missing value.
inline constexpr std::string_view NO_DATA_MARKER = "$$$$ No Data";

// Reads one value along `path`: an array of keys (texts), indices (whole
// numbers, negative from the end) and "*" to gather from every element of an
// array. Null data gives NO_DATA_MARKER whatever the path; a path that cannot
// be followed gives `fallback`; a wildcard path gives an array (possibly
// empty) of what was found, flattened one level, or `fallback` when the value
// before the wildcard is not an array. Never throws; changes nothing.
Json get_nested_value(const Json& data, const Json& path, const Json& fallback = nullptr);

// True for the text NO_DATA_MARKER.
bool is_no_data(const Json& value);

}  // namespace kalvora::foundations
