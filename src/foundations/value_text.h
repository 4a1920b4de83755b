#pragma once
// How any value reads as text, and when two values are equal. Shared by the
// record assembly, the custom functions, the checks and the export, so that a
// value compares and prints the same way everywhere.

#include <string>

#include "foundations/json.h"

namespace kalvora::foundations {

// Text form: a text is itself; true/false read "True"/"False"; null (and an
// absent value, passed as nullptr) reads "None"; whole numbers as digits;
// fractional numbers as format_float; arrays as "['a', 2]"; mappings as
// "{'k': 'v'}", texts inside them quoted.
std::string text_form(const Json& value);
std::string text_form(const Json* value);

// The quoted form of a value inside an array or mapping's text form.
std::string quoted_form(const Json& value);

// Value equality: texts when identical; numbers numerically (2 == 2.0); a
// boolean equals the same boolean and the number 1 (true) or 0 (false); null
// only null; arrays element by element; mappings by the same keys with equal
// values, in any order. Any other pairing ("1" and 1) is unequal.
bool values_equal(const Json& a, const Json& b);

}  // namespace kalvora::foundations
