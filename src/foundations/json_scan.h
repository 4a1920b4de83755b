#pragma once
// Scanners over JSON text that has already been checked to be well-formed
// (check_json): they only find where things end, never judge them. Shared
// by the readers that pick members out of a checked file without parsing
// the rest.

namespace kalvora::foundations::json_scan {

constexpr bool is_blank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

inline const char* skip_blanks(const char* p, const char* end) {
  while (p != end && is_blank(*p)) ++p;
  return p;
}

// `p` is at an opening quote; returns the position past the closing one.
// Member names and field values are short: a plain loop beats memchr here.
inline const char* skip_string(const char* p, const char* end) {
  for (++p; p < end; ++p) {
    if (*p == '\\') {
      ++p;
    } else if (*p == '"') {
      return p + 1;
    }
  }
  return end;
}

// `p` is at the first character of a value; returns the position past it.
inline const char* skip_value(const char* p, const char* end) {
  if (p == end) return p;
  if (*p == '"') return skip_string(p, end);
  if (*p != '{' && *p != '[') {
    while (p != end && *p != ',' && *p != '}' && *p != ']' && !is_blank(*p)) ++p;
    return p;
  }
  int depth = 0;
  while (p != end) {
    const char c = *p;
    if (c == '"') {
      p = skip_string(p, end);
      continue;
    }
    if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return p + 1;
    }
    ++p;
  }
  return p;
}

}  // namespace kalvora::foundations::json_scan
