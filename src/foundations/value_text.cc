/*
 * Renders JSON values as text and compares them. Rendering appends to one string recursively, and
 * the quoted flag separates a text standing alone from one inside an array or mapping. Comparison
 * handles numbers and booleans first, across their storage types, and then requires equal types,
 * descending into arrays and mappings. Neither path changes its input or keeps state between
 * calls.
 */
#include "foundations/value_text.h"

#include <charconv>
#include <cmath>

namespace kalvora::foundations {
namespace {

void append_text_form(std::string& out, const Json& value, bool quoted);

void append_quoted_text(std::string& out, const std::string& text) {
  // Apostrophes unless the text holds one and no double quote, as users know
  // these forms from the tools that produced the study's earlier dashboards.
  bool has_apostrophe = text.find('\'') != std::string::npos;
  bool has_quote = text.find('"') != std::string::npos;
  // A text with both kinds of quote still gets apostrophes around it, and the loop puts a
  // backslash before those inside.
  char quote = (has_apostrophe && !has_quote) ? '"' : '\'';
  out.push_back(quote);
  for (char ch : text) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the control-character
    // test below; as unsigned values they are copied through, which keeps UTF-8 letters intact.
    unsigned char c = static_cast<unsigned char>(ch);
    if (ch == quote || ch == '\\') {
      out.push_back('\\');
      out.push_back(ch);
    } else if (ch == '\n') {
      out += "\\n";
    } else if (ch == '\r') {
      out += "\\r";
    } else if (ch == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      static constexpr char HEX[] = "0123456789abcdef";
      out += "\\x";
      // Two digits are written even for small values: byte 0x1b becomes \x1b and byte 0x01 becomes
      // \x01.
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 0xF]);
    } else {
      out.push_back(ch);
    }
  }
  out.push_back(quote);
}

// The flag matters for a string value alone. Elements and members are passed on with true, so a
// text is bare at the top level and quoted at any depth below it.
void append_text_form(std::string& out, const Json& value, bool quoted) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
    case Json::value_t::binary: out += "None"; break;
    case Json::value_t::boolean: out += value.get<bool>() ? "True" : "False"; break;
    case Json::value_t::number_integer: out += std::to_string(value.get<std::int64_t>()); break;
    case Json::value_t::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); break;
    case Json::value_t::number_float: out += format_float(value.get<double>()); break;
    case Json::value_t::string:
      if (quoted) {
        append_quoted_text(out, value.get_ref<const std::string&>());
      } else {
        out += value.get_ref<const std::string&>();
      }
      break;
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ", ";
        first = false;
        append_text_form(out, element, true);
      }
      out.push_back(']');
      break;
    }
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
        if (!first) out += ", ";
        first = false;
        // Keys are texts inside a mapping, so they follow the same quoting and escaping as values.
        append_quoted_text(out, key);
        out += ": ";
        append_text_form(out, member, true);
      }
      out.push_back('}');
      break;
    }
  }
}

bool is_numeric(const Json& v) { return v.is_number() || v.is_boolean(); }

// Booleans count as 0 and 1 in comparisons with numbers.
long double as_long_double(const Json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1.0L : 0.0L;
  // This test must precede the next one, because is_number_integer also holds for unsigned values,
  // and reading a value past the int64 range as signed would change it.
  if (v.is_number_unsigned()) return static_cast<long double>(v.get<std::uint64_t>());
  if (v.is_number_integer()) return static_cast<long double>(v.get<std::int64_t>());
  return static_cast<long double>(v.get<double>());
}

// Expects two values that is_numeric accepts. Whole numbers avoid the floating-point path, where
// large neighbours could round to the same value.
bool numbers_equal(const Json& a, const Json& b) {
  if (a.is_boolean() && b.is_boolean()) return a.get<bool>() == b.get<bool>();
  if (a.is_number_integer() && b.is_number_integer()) {
    // Both whole: compare exactly, minding unsigned values past int64.
    if (a.is_number_unsigned() != b.is_number_unsigned()) {
      const Json& u = a.is_number_unsigned() ? a : b;
      const Json& s = a.is_number_unsigned() ? b : a;
      auto sv = s.get<std::int64_t>();
      // Without the sign test, -1 would convert to 18446744073709551615 and equal that unsigned
      // number.
      return sv >= 0 && static_cast<std::uint64_t>(sv) == u.get<std::uint64_t>();
    }
    if (a.is_number_unsigned()) return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    return a.get<std::int64_t>() == b.get<std::int64_t>();
  }
  // Reached when a side is fractional or a boolean meets a number: true and 1.0 both become 1.0
  // and are equal, while true and 2 are not.
  return as_long_double(a) == as_long_double(b);
}

}  // namespace

std::string text_form(const Json& value) {
  // Same result as the unquoted string branch of append_text_form.
  if (value.is_string()) return value.get<std::string>();
  std::string out;
  append_text_form(out, value, false);
  return out;
}

std::string text_form(const Json* value) { return value ? text_form(*value) : "None"; }

std::string quoted_form(const Json& value) {
  std::string out;
  append_text_form(out, value, true);
  return out;
}

bool values_equal(const Json& a, const Json& b) {
  // Must come before the type comparison: 2 and 2.0, or true and 1, have different types and would
  // be rejected there.
  if (is_numeric(a) && is_numeric(b)) return numbers_equal(a, b);
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::null: return true;
    case Json::value_t::string:
      return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
    case Json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!values_equal(a[i], b[i])) return false;
      }
      return true;
    }
    case Json::value_t::object: {
      // With equal sizes, finding each key of a in b proves that the key sets match, so b needs no
      // loop of its own.
      if (a.size() != b.size()) return false;
      for (const auto& [key, member] : a.get_ref<const Json::object_t&>()) {
        // Lookup by key makes member order irrelevant.
        auto it = b.find(key);
        if (it == b.end() || !values_equal(member, *it)) return false;
      }
      return true;
    }
    // Binary and discarded values end here and are unequal even to themselves.
    default: return false;
  }
}

}  // namespace kalvora::foundations
