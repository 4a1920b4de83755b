#include "foundations/json.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "foundations/atomic_file.h"
#include "foundations/json_reader.h"

namespace kalvora::foundations {

Json parse_json(std::string_view text) { return read_json(text); }

std::string format_float(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

  // Shortest round-trip digits and decimal exponent, then laid out the way
  // the data managers' previous tools wrote numbers.
  char buf[64];
  auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, result.ptr - buf);
  bool negative = !sci.empty() && sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  auto e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+' ? 1 : 0),
                  sci.data() + sci.size(), exponent);

  std::string out;
  if (negative) out.push_back('-');
  if (exponent >= -4 && exponent < 16) {
    if (exponent >= 0) {
      std::size_t int_len = static_cast<std::size_t>(exponent) + 1;
      if (digits.size() <= int_len) {
        out += digits;
        out.append(int_len - digits.size(), '0');
        out += ".0";
      } else {
        out.append(digits, 0, int_len);
        out.push_back('.');
        out.append(digits, int_len, std::string::npos);
      }
    } else {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    }
  } else {
    out.push_back(digits[0]);
    if (digits.size() > 1) {
      out.push_back('.');
      out.append(digits, 1, std::string::npos);
    }
    char exp_buf[16];
    std::snprintf(exp_buf, sizeof exp_buf, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    out += exp_buf;
  }
  return out;
}

namespace {

void append_string(std::string& out, const std::string& text) {
  static constexpr char HEX[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text, run_start, i - run_start);
    run_start = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(HEX[c >> 4]);
        out.push_back(HEX[c & 0xF]);
    }
  }
  out.append(text, run_start, std::string::npos);
  out.push_back('"');
}

void append_indent(std::string& out, std::string_view line_end, int depth) {
  out += line_end;
  out.append(static_cast<std::size_t>(depth) * 4, ' ');
}

// When writing to a file, the text is handed over in pieces of about this
// size, so the whole text is never in memory next to the value.
constexpr std::size_t FILE_PIECE_SIZE = std::size_t{1} << 20;

void drain_if_full(std::string& out, const PieceWriter* drain) {
  if (drain != nullptr && out.size() >= FILE_PIECE_SIZE) {
    (*drain)(out);
    out.clear();
  }
}

void append_value(std::string& out, const Json& value, std::string_view line_end, int depth,
                  const PieceWriter* drain);

// An array's text from its elements, wherever they are held: a Json array,
// or the run's own list of records.
template <typename Elements>
void append_array(std::string& out, const Elements& elements, std::string_view line_end, int depth,
                  const PieceWriter* drain) {
  if (std::empty(elements)) {
    out += "[]";
    return;
  }
  out.push_back('[');
  bool first = true;
  for (const Json& element : elements) {
    if (!first) out.push_back(',');
    first = false;
    append_indent(out, line_end, depth + 1);
    append_value(out, element, line_end, depth + 1, drain);
    drain_if_full(out, drain);
  }
  append_indent(out, line_end, depth);
  out.push_back(']');
}

void append_value(std::string& out, const Json& value, std::string_view line_end, int depth,
                  const PieceWriter* drain) {
  switch (value.type()) {
    case Json::value_t::null: out += "null"; break;
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_integer: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, value.get<std::int64_t>());
      out.append(buf, r.ptr);
      break;
    }
    case Json::value_t::number_unsigned: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, value.get<std::uint64_t>());
      out.append(buf, r.ptr);
      break;
    }
    case Json::value_t::number_float: {
      double d = value.get<double>();
      if (std::isnan(d)) {
        out += "NaN";
      } else if (std::isinf(d)) {
        out += d < 0 ? "-Infinity" : "Infinity";
      } else {
        out += format_float(d);
      }
      break;
    }
    case Json::value_t::string: append_string(out, value.get_ref<const std::string&>()); break;
    case Json::value_t::array: append_array(out, value, line_end, depth, drain); break;
    case Json::value_t::object: {
      if (value.empty()) {
        out += "{}";
        break;
      }
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        append_indent(out, line_end, depth + 1);
        append_string(out, key);
        out += ": ";
        append_value(out, member, line_end, depth + 1, drain);
        drain_if_full(out, drain);
      }
      append_indent(out, line_end, depth);
      out.push_back('}');
      break;
    }
    case Json::value_t::binary:
    case Json::value_t::discarded: out += "null"; break;
  }
}

// The text that `append` builds, handed to `write` in pieces as it grows
// (append drains the piece through the writer it is given), then the rest.
template <typename Append>
void write_in_pieces(const PieceWriter& write, const Append& append) {
  std::string piece;
  piece.reserve(FILE_PIECE_SIZE + FILE_PIECE_SIZE / 4);
  append(piece, &write);
  write(piece);
}

}  // namespace

void append_json_text(std::string& out, const Json& value, std::string_view line_end, int depth) {
  append_value(out, value, line_end, depth, nullptr);
}

std::string to_json_text(const Json& value, std::string_view line_end) {
  std::string out;
  append_json_text(out, value, line_end);
  return out;
}

void write_json_array_in_pieces(std::span<const Json> elements,
                                const std::function<void(std::string_view piece)>& write,
                                std::string_view line_end) {
  write_in_pieces(write, [&](std::string& piece, const PieceWriter* drain) {
    append_array(piece, elements, line_end, 0, drain);
  });
}

void write_json_file_atomically(const std::string& path, const Json& value,
                                std::string_view line_end) {
  write_file_atomically_in_pieces(path, [&](const PieceWriter& write) {
    write_in_pieces(write, [&](std::string& piece, const PieceWriter* drain) {
      append_value(piece, value, line_end, 0, drain);
    });
  });
}

}  // namespace kalvora::foundations
