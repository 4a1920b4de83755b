// LEN, LEFT, RIGHT, MID, UPPER, LOWER, PROPER, TRIM, CLEAN, CONCAT,
// CONCATENATE, TEXTJOIN, SUBSTITUTE, REPLACE, FIND, SEARCH, EXACT, REPT,
// VALUE, TEXT.
//
// Lengths and positions count UTF-16 code units, as Excel does: a letter
// of the Basic Multilingual Plane (every letter of the study's texts) is
// one, a character beyond it (an emoji) two. A cut through such a pair
// (=LEFT(text,1) of an emoji) leaves half of it, which is written as U+FFFD.
#include <utf8proc.h>

#include <cctype>
#include <string>
#include <vector>

#include "calc/coercion.h"
#include "calc/function.h"
#include "calc/functions/date_values.h"
#include "calc/functions/elementwise.h"
#include "calc/functions/number_format.h"
#include "foundations/utf16.h"

namespace kalvora::calc {
namespace {

// The longest text a cell holds; longer results are #VALUE!.
constexpr std::size_t kMaxTextLength = 32767;

using foundations::utf16_from_utf8;
using foundations::utf8_from_utf16;

Value text_result(std::u16string text) {
  if (text.size() > kMaxTextLength) return ErrorCode::kValue;
  return utf8_from_utf16(text);
}

Value text_result(std::string text) {
  if (text.size() > kMaxTextLength && utf16_from_utf8(text).size() > kMaxTextLength) {
    return ErrorCode::kValue;
  }
  return text;
}

// Maps `f` over one call's values after bringing every parameter listed
// in `texts` to its text (numbers as General shows them, TRUE/FALSE) and
// stopping at the first error among all parameters.
template <typename F>
Arg on_texts(std::span<const Arg> args, const CallContext& context, F f) {
  return call_elementwise(args, context, [&](std::span<const Value> v) -> Value {
    for (const Value& x : v) {
      if (x.is_error()) return x;
    }
    return f(v);
  });
}

std::string text_of(const Value& v) { return to_text(v).text(); }

// A count or position parameter; absent gives `fallback`, left empty 0.
WholeNumber count_arg(std::span<const Value> v, std::size_t index, long long fallback) {
  if (v.size() <= index) return {fallback, std::nullopt};
  return whole_number(v[index]);
}

std::size_t clip(long long n, std::size_t size) {
  return n < 0 ? 0 : static_cast<std::size_t>(n) > size ? size : static_cast<std::size_t>(n);
}

// ---- Case ----

template <typename Map>
std::string map_code_points(const std::string& text, Map map) {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  const auto size = static_cast<utf8proc_ssize_t>(text.size());
  bool after_letter = false;
  for (utf8proc_ssize_t at = 0; at < size;) {
    utf8proc_int32_t cp = 0;
    const utf8proc_ssize_t length = utf8proc_iterate(bytes + at, size - at, &cp);
    if (length <= 0) {
      // Not well-formed UTF-8: the byte as it is.
      out += text[static_cast<std::size_t>(at)];
      ++at;
      after_letter = false;
      continue;
    }
    const utf8proc_int32_t mapped = map(cp, after_letter);
    const utf8proc_category_t category = utf8proc_category(cp);
    after_letter = category == UTF8PROC_CATEGORY_LU || category == UTF8PROC_CATEGORY_LL ||
                   category == UTF8PROC_CATEGORY_LT || category == UTF8PROC_CATEGORY_LM ||
                   category == UTF8PROC_CATEGORY_LO;
    utf8proc_uint8_t buffer[4];
    const utf8proc_ssize_t written = utf8proc_encode_char(mapped, buffer);
    out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(written));
    at += length;
  }
  return out;
}

// ß has no capital of its own in Excel's case table (utf8proc's gives ẞ).
utf8proc_int32_t upper_code_point(utf8proc_int32_t cp) {
  return cp == 0xDF ? cp : utf8proc_toupper(cp);
}
utf8proc_int32_t title_code_point(utf8proc_int32_t cp) {
  return cp == 0xDF ? cp : utf8proc_totitle(cp);
}

std::string upper_case(const std::string& text) {
  return map_code_points(text, [](utf8proc_int32_t cp, bool) { return upper_code_point(cp); });
}
std::string lower_case(const std::string& text) {
  return map_code_points(text, [](utf8proc_int32_t cp, bool) { return utf8proc_tolower(cp); });
}
// The first letter of every run of letters in capitals, the others in
// lower case: a digit or an apostrophe ends a run ("2-way" "2-Way", "it's"
// "It'S", as Excel writes them).
std::string proper_case(const std::string& text) {
  return map_code_points(text, [](utf8proc_int32_t cp, bool after_letter) {
    return after_letter ? utf8proc_tolower(cp) : title_code_point(cp);
  });
}

// One UTF-16 unit in lower case, for SEARCH; a unit whose lower case lies
// outside the plane, and half of a pair, stay as they are.
char16_t fold_unit(char16_t u) {
  if (u >= 0xD800 && u <= 0xDFFF) return u;
  const utf8proc_int32_t lower = utf8proc_tolower(u);
  return lower <= 0xFFFF ? static_cast<char16_t>(lower) : u;
}

// ---- Searching ----

// Whether `pattern` (with * ? and ~ escapes) matches the start of `text`
// from `from` on; the rest of the text may be anything.
bool wildcard_prefix(const std::u16string& text, std::size_t from, const std::u16string& pattern) {
  struct Unit {
    char16_t c;
    bool wild;  // a * or ? that is not escaped
  };
  std::vector<Unit> p;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == u'~' && i + 1 < pattern.size() &&
        (pattern[i + 1] == u'*' || pattern[i + 1] == u'?' || pattern[i + 1] == u'~')) {
      p.push_back({pattern[++i], false});
    } else {
      p.push_back({pattern[i], pattern[i] == u'*' || pattern[i] == u'?'});
    }
  }
  p.push_back({u'*', true});  // the open end
  auto star_at = [&](std::size_t k) { return p[k].wild && p[k].c == u'*'; };
  std::size_t t = from, k = 0, star = std::u16string::npos, star_t = 0;
  while (t < text.size()) {
    if (star_at(k)) {
      // The open end matches whatever is left.
      if (k + 1 == p.size()) return true;
      star = k++;
      star_t = t;
    } else if (p[k].wild || p[k].c == text[t]) {  // a ? or the same unit
      ++t, ++k;
    } else if (star != std::u16string::npos) {
      k = star + 1;
      t = ++star_t;
    } else {
      return false;
    }
  }
  while (k < p.size() && star_at(k)) ++k;
  return k == p.size();
}

// FIND (case-sensitive, no wildcards) and SEARCH (case-insensitive, with
// wildcards): the position from 1 of the first match at or after `start`;
// #VALUE! when there is none or `start` lies outside the text.
template <bool Search>
Arg fn_find(std::span<const Arg> args, CallContext& context) {
  return on_texts(args, context, [](std::span<const Value> v) -> Value {
    std::u16string needle = utf16_from_utf8(text_of(v[0]));
    std::u16string haystack = utf16_from_utf8(text_of(v[1]));
    const WholeNumber start = count_arg(v, 2, 1);
    if (start.error) return *start.error;
    if (start.number < 1 || static_cast<std::size_t>(start.number) > haystack.size() + 1 ||
        (static_cast<std::size_t>(start.number) > haystack.size() && !needle.empty())) {
      return ErrorCode::kValue;
    }
    const std::size_t from = static_cast<std::size_t>(start.number) - 1;
    if (needle.empty()) return static_cast<double>(from + 1);
    if (!Search) {
      const std::size_t at = haystack.find(needle, from);
      return at == std::u16string::npos ? Value(ErrorCode::kValue) : Value(double(at + 1));
    }
    for (char16_t& u : needle) u = fold_unit(u);
    for (char16_t& u : haystack) u = fold_unit(u);
    for (std::size_t at = from; at < haystack.size(); ++at) {
      if (wildcard_prefix(haystack, at, needle)) return static_cast<double>(at + 1);
    }
    return ErrorCode::kValue;
  });
}

// ---- The functions ----

Arg fn_len(std::span<const Arg> args, CallContext& context) {
  return on_texts(args, context, [](std::span<const Value> v) -> Value {
    return static_cast<double>(utf16_from_utf8(text_of(v[0])).size());
  });
}

enum class Side { kLeft, kRight };

template <Side S>
Arg fn_side(std::span<const Arg> args, CallContext& context) {
  return on_texts(args, context, [](std::span<const Value> v) -> Value {
    const std::u16string text = utf16_from_utf8(text_of(v[0]));
    const WholeNumber n = count_arg(v, 1, 1);
    if (n.error) return *n.error;
    if (n.number < 0) return ErrorCode::kValue;
    const std::size_t count = clip(n.number, text.size());
    return text_result(S == Side::kLeft ? text.substr(0, count) : text.substr(text.size() - count));
  });
}

Arg fn_mid(std::span<const Arg> args, CallContext& context) {
  return on_texts(args, context, [](std::span<const Value> v) -> Value {
    const std::u16string text = utf16_from_utf8(text_of(v[0]));
    const WholeNumber start = whole_number(v[1]);
    if (start.error) return *start.error;
    const WholeNumber n = whole_number(v[2]);
    if (n.error) return *n.error;
    if (start.number < 1 || n.number < 0) return ErrorCode::kValue;
    const std::size_t from = clip(start.number - 1, text.size());
    return text_result(text.substr(from, clip(n.number, text.size() - from)));
  });
}

template <std::string (*Map)(const std::string&)>
Arg fn_case(std::span<const Arg> args, CallContext& context) {
  return on_texts(args, context,
                  [](std::span<const Value> v) -> Value { return Map(text_of(v[0])); });
}

// TRIM removes spaces (U+0020 only, as Excel does; a no-break space stays)
// at both ends and leaves one between words.
Arg fn_trim(std::span<const Arg> args, CallContext& context) {
  return on_texts(args, context, [](std::span<const Value> v) -> Value {
    const std::string text = text_of(v[0]);
    std::string out;
    bool pending = false;
    for (char c : text) {
      if (c == ' ') {
        pending = !out.empty();
        continue;
      }
      if (pending) out += ' ';
      pending = false;
      out += c;
    }
    return out;
  });
}

// CLEAN removes the control characters 0 to 31.
Arg fn_clean(std::span<const Arg> args, CallContext& context) {
  return on_texts(args, context, [](std::span<const Value> v) -> Value {
    std::string out;
    for (char c : text_of(v[0])) {
      if (static_cast<unsigned char>(c) >= 32) out += c;
    }
    return out;
  });
}

// Every value of an argument in order, row by row and area after area,
// for CONCAT and TEXTJOIN: a range's cells (blank ones as blanks within the
// first area), an array's elements, a single value. `visit` answers false
// to stop.
template <typename Visit>
void each_value(const Arg& a, const CallContext& context, Visit visit) {
  if (a.is_range()) {
    const Range& range = *a.range;
    if (range.areas().size() == 1) {
      for (int r = 0; r < range.rows(); ++r) {
        for (int c = 0; c < range.columns(); ++c) {
          if (!visit(range.at(r, c))) return;
        }
      }
      return;
    }
    range.for_each_nonblank([&](int, int, int, const Value& v) { return visit(v); });
  } else if (a.is_array()) {
    for (const Value& v : a.array->values) {
      if (!visit(v)) return;
    }
  } else {
    visit(scalar(a, context));
  }
}

Arg fn_concat(std::span<const Arg> args, CallContext& context) {
  std::string out;
  std::optional<ErrorCode> error;
  for (const Arg& a : args) {
    each_value(a, context, [&](const Value& v) {
      if (v.is_error()) {
        error = v.error();
        return false;
      }
      out += text_of(v);
      return out.size() <= 4 * kMaxTextLength;
    });
    if (error) return Arg::of(Value(*error));
  }
  return Arg::of(text_result(std::move(out)));
}

Arg fn_concatenate(std::span<const Arg> args, CallContext& context) {
  return on_texts(args, context, [](std::span<const Value> v) -> Value {
    std::string out;
    for (const Value& x : v) out += text_of(x);
    return text_result(std::move(out));
  });
}

// TEXTJOIN(delimiter, ignore_empty, text...): a range or array of
// delimiters is used in turn, starting again when it runs out.
Arg fn_textjoin(std::span<const Arg> args, CallContext& context) {
  std::vector<std::string> delimiters;
  std::optional<ErrorCode> error;
  each_value(args[0], context, [&](const Value& v) {
    if (v.is_error()) {
      error = v.error();
      return false;
    }
    delimiters.push_back(text_of(v));
    return true;
  });
  if (error) return Arg::of(Value(*error));
  if (delimiters.empty()) delimiters.emplace_back();
  const Value ignore = to_boolean(scalar(args[1], context));
  if (ignore.is_error()) return Arg::of(ignore);
  std::string out;
  std::size_t joined = 0;
  for (const Arg& a : args.subspan(2)) {
    each_value(a, context, [&](const Value& v) {
      if (v.is_error()) {
        error = v.error();
        return false;
      }
      const std::string text = text_of(v);
      if (ignore.boolean() && text.empty()) return true;
      if (joined > 0) out += delimiters[(joined - 1) % delimiters.size()];
      out += text;
      ++joined;
      return out.size() <= 4 * kMaxTextLength;
    });
    if (error) return Arg::of(Value(*error));
  }
  return Arg::of(text_result(std::move(out)));
}

// SUBSTITUTE(text, old, new, [instance]): every occurrence of `old`
// (case-sensitive), or only the instance'th.
Arg fn_substitute(std::span<const Arg> args, CallContext& context) {
  return on_texts(args, context, [](std::span<const Value> v) -> Value {
    const std::string text = text_of(v[0]), old = text_of(v[1]), replacement = text_of(v[2]);
    long long instance = 0;
    if (v.size() > 3) {
      const WholeNumber n = whole_number(v[3]);
      if (n.error) return *n.error;
      if (n.number < 1) return ErrorCode::kValue;
      instance = n.number;
    }
    if (old.empty()) return text;
    std::string out;
    std::size_t at = 0;
    long long seen = 0;
    for (std::size_t found; (found = text.find(old, at)) != std::string::npos;) {
      ++seen;
      out.append(text, at, found - at);
      out += instance == 0 || seen == instance ? replacement : old;
      at = found + old.size();
      if (instance != 0 && seen == instance) break;
    }
    out.append(text, at, std::string::npos);
    return text_result(std::move(out));
  });
}

// REPLACE(text, start, count, new): `count` units from `start` replaced.
Arg fn_replace(std::span<const Arg> args, CallContext& context) {
  return on_texts(args, context, [](std::span<const Value> v) -> Value {
    std::u16string text = utf16_from_utf8(text_of(v[0]));
    const WholeNumber start = whole_number(v[1]);
    if (start.error) return *start.error;
    const WholeNumber n = whole_number(v[2]);
    if (n.error) return *n.error;
    if (start.number < 1 || n.number < 0) return ErrorCode::kValue;
    const std::size_t from = clip(start.number - 1, text.size());
    text.replace(from, clip(n.number, text.size() - from), utf16_from_utf8(text_of(v[3])));
    return text_result(std::move(text));
  });
}

Arg fn_exact(std::span<const Arg> args, CallContext& context) {
  return on_texts(args, context,
                  [](std::span<const Value> v) -> Value { return text_of(v[0]) == text_of(v[1]); });
}

Arg fn_rept(std::span<const Arg> args, CallContext& context) {
  return on_texts(args, context, [](std::span<const Value> v) -> Value {
    const std::string text = text_of(v[0]);
    const WholeNumber n = whole_number(v[1]);
    if (n.error) return *n.error;
    if (n.number < 0) return ErrorCode::kValue;
    const std::size_t units = utf16_from_utf8(text).size();
    if (units != 0 && static_cast<unsigned long long>(n.number) > kMaxTextLength / units) {
      return ErrorCode::kValue;
    }
    std::string out;
    for (long long i = 0; i < n.number && units != 0; ++i) out += text;
    return out;
  });
}

// "1,234,567.5": thousands in groups of three, which VALUE reads too.
std::optional<double> grouped_number(std::string_view text, bool date1904) {
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  if (whole.find(',') == std::string_view::npos) return std::nullopt;
  std::string plain;
  std::size_t group = 0;
  bool first = true;
  for (char c : whole) {
    if (c == ',') {
      if ((first && (group == 0 || group > 3)) || (!first && group != 3)) return std::nullopt;
      first = false;
      group = 0;
    } else {
      ++group;
      plain += c;
    }
  }
  if (group != 3) return std::nullopt;
  if (point != std::string_view::npos) plain += text.substr(point);
  const Value n = to_number(Value(plain), date1904);
  if (!n.is_number()) return std::nullopt;
  return n.number();
}

// VALUE: a number from a text as Excel reads typed numbers, dates and
// times; a boolean is #VALUE!.
Arg fn_value(std::span<const Arg> args, CallContext& context) {
  return call_elementwise(args, context, [&](std::span<const Value> v) -> Value {
    const Value& x = v[0];
    if (x.is_error() || x.is_number()) return x;
    if (x.is_blank()) return 0.0;
    if (x.is_boolean()) return ErrorCode::kValue;
    const Value n = to_number(x, context.date1904);
    if (n.is_number()) return n;
    if (auto s = serial_from_text(x.text(), context.date1904)) return *s;
    std::string_view trimmed = x.text();
    while (!trimmed.empty() && trimmed.front() == ' ') trimmed.remove_prefix(1);
    while (!trimmed.empty() && trimmed.back() == ' ') trimmed.remove_suffix(1);
    if (auto g = grouped_number(trimmed, context.date1904)) return *g;
    return ErrorCode::kValue;
  });
}

// TEXT(value, format): a number (or a text that reads as one) through the
// format; any other text through the format's text section; TRUE and
// FALSE as they are; a format Excel cannot apply #VALUE!. A format whose
// text in Excel we do not know leaves the cell to the spreadsheet
// (number_format.h).
Arg fn_text(std::span<const Arg> args, CallContext& context) {
  return on_texts(args, context, [&](std::span<const Value> v) -> Value {
    const std::string format = text_of(v[1]);
    const Value& x = v[0];
    if (x.is_boolean()) return text_of(x);
    Value n = to_number(x, context.date1904);
    if (n.is_error() && x.is_text()) {
      if (auto s = serial_from_text(x.text(), context.date1904)) n = *s;
    }
    std::optional<std::string> out = n.is_number()
                                         ? format_number(n.number(), format, context.date1904)
                                         : format_text(x.text(), format);
    if (!out) return ErrorCode::kValue;
    return text_result(std::move(*out));
  });
}

}  // namespace

void register_text_functions(FunctionRegistry& registry) {
  registry.add({"LEN", 1, 1}, fn_len);
  registry.add({"LEFT", 1, 2}, fn_side<Side::kLeft>);
  registry.add({"RIGHT", 1, 2}, fn_side<Side::kRight>);
  registry.add({"MID", 3, 3}, fn_mid);
  registry.add({"UPPER", 1, 1}, fn_case<upper_case>);
  registry.add({"LOWER", 1, 1}, fn_case<lower_case>);
  registry.add({"PROPER", 1, 1}, fn_case<proper_case>);
  registry.add({"TRIM", 1, 1}, fn_trim);
  registry.add({"CLEAN", 1, 1}, fn_clean);
  registry.add({"CONCAT", 1, -1}, fn_concat);
  registry.add({"CONCATENATE", 1, -1}, fn_concatenate);
  registry.add({"TEXTJOIN", 3, -1}, fn_textjoin);
  registry.add({"SUBSTITUTE", 3, 4}, fn_substitute);
  registry.add({"REPLACE", 4, 4}, fn_replace);
  registry.add({"FIND", 2, 3}, fn_find<false>);
  registry.add({"SEARCH", 2, 3}, fn_find<true>);
  registry.add({"EXACT", 2, 2}, fn_exact);
  registry.add({"REPT", 2, 2}, fn_rept);
  registry.add({"VALUE", 1, 1}, fn_value);
  registry.add({"TEXT", 2, 2}, fn_text);
}

}  // namespace kalvora::calc
