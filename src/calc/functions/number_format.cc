#include "calc/functions/number_format.h"

#include <fmt/format.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <tuple>
#include <utility>
#include <vector>

#include "calc/coercion.h"
#include "calc/dates.h"
#include "calc/function.h"
#include "calc/functions/date_values.h"

namespace kalvora::calc {
namespace {

enum class Kind {
  kLiteral,
  kDigit,  // 0 # ?
  kPoint,
  kComma,
  kPercent,
  kExponent,  // text: "E+", "E-", "e+", "e-"
  kDate,      // text: a run of one of y m d h s ("yyyy", "mm", ...)
  kElapsed,   // text: "h", "m" or "s" (a run in brackets)
  kAmPm,      // text: "AM/PM" or "A/P" as written
  kGeneral,
  kAt,
  kSlash,        // a fraction's bar
  kDenominator,  // text: a fraction's fixed denominator ("8", "100")
};

struct Token {
  Kind kind;
  std::string text;
};

// A section's condition: "[>100]", "[<=9999999]", "[<>0]"...
struct Condition {
  enum class Op { kLess, kLessEqual, kGreater, kGreaterEqual, kEqual, kNotEqual };
  Op op = Op::kEqual;
  double value = 0;

  bool holds(double x) const {
    switch (op) {
      case Op::kLess: return x < value;
      case Op::kLessEqual: return x <= value;
      case Op::kGreater: return x > value;
      case Op::kGreaterEqual: return x >= value;
      case Op::kEqual: return x == value;
      case Op::kNotEqual: return x != value;
    }
    return false;
  }
};

struct Section {
  std::vector<Token> tokens;
  bool date = false;
  bool fraction = false;  // "# ?/?", "?/8"
  std::optional<Condition> condition;
  // Month and day names or AM/PM would come out in a language other than
  // English ("[$-40C]mmmm" is "mars"): we only know the English ones.
  bool foreign_locale = false;
  // Something whose effect in Excel we cannot tell: a letter with no
  // meaning in an English format (a French Excel reads "jj/mm/aaaa"), a
  // bracketed code other than a colour, a condition or a locale, a system
  // date or time format, another calendar or numeral system.
  bool unknown = false;
};

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// The sections of a format, split at ';' outside quotes, escapes and brackets.
std::vector<std::string_view> split_sections(std::string_view format) {
  std::vector<std::string_view> sections;
  std::size_t start = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (quoted) {
      if (c == '"') quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;
    } else if (c == '[') {
      while (i < format.size() && format[i] != ']') ++i;
    } else if (c == ';') {
      sections.push_back(format.substr(start, i - start));
      start = i + 1;
    }
  }
  sections.push_back(format.substr(start));
  return sections;
}

void add_literal(Section& s, std::string_view text) {
  if (!s.tokens.empty() && s.tokens.back().kind == Kind::kLiteral) {
    s.tokens.back().text += text;
  } else {
    s.tokens.push_back({Kind::kLiteral, std::string(text)});
  }
}

bool equal_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && starts_with_nocase(a, b);
}

// Excel's eight colour names and its numbered palette ("[Color12]").
bool is_colour(std::string_view inside) {
  for (std::string_view name :
       {"black", "blue", "cyan", "green", "magenta", "red", "white", "yellow"}) {
    if (equal_nocase(inside, name)) return true;
  }
  if (!starts_with_nocase(inside, "color") || inside.size() == 5) return false;
  for (char c : inside.substr(5)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<Condition> read_condition(std::string_view inside) {
  using Op = Condition::Op;
  struct Spelling {
    std::string_view text;
    Op op;
  };
  // Two-character operators first, so that "<=" is not read as "<".
  constexpr Spelling kOperators[] = {{"<=", Op::kLessEqual}, {">=", Op::kGreaterEqual},
                                     {"<>", Op::kNotEqual},  {"<", Op::kLess},
                                     {">", Op::kGreater},    {"=", Op::kEqual}};
  for (const Spelling& o : kOperators) {
    if (!inside.starts_with(o.text)) continue;
    const std::string number(inside.substr(o.text.size()));
    // Only a plain decimal number: no spaces, no hexadecimal, no "inf".
    if (number.find_first_not_of("0123456789.+-eE") != std::string::npos ||
        number.find_first_of("0123456789") == std::string::npos) {
      return std::nullopt;
    }
    char* end = nullptr;
    const double value = std::strtod(number.c_str(), &end);
    if (number.empty() || end != number.c_str() + number.size() || !std::isfinite(value)) {
      return std::nullopt;
    }
    return Condition{o.op, value};
  }
  return std::nullopt;
}

// The locale after "[$sym-": an LCID in hexadecimal ("40C", "809"), whose
// upper bytes choose a calendar or a numeral system.
void read_locale(std::string_view code, Section& s) {
  if (code.empty()) return;
  char* end = nullptr;
  const std::string text(code);
  const unsigned long long id = std::strtoull(text.c_str(), &end, 16);
  if (end == text.c_str() + text.size() && code.size() <= 8) {
    const unsigned long long lcid = id & 0xFFFF;
    if ((id >> 16) != 0 || lcid == 0xF800 || lcid == 0xF400) {
      // Another calendar or numeral system, or the system's own long
      // date or time format in place of the one written.
      s.unknown = true;
    } else if (lcid != 0 && (lcid & 0x3FF) != 0x09) {
      s.foreign_locale = true;  // 0x09: English, in every country
    }
    return;
  }
  s.unknown = true;  // a tag, or the system's date ("x-sysdate"): not known to us
}

Section parse_section(std::string_view f) {
  Section s;
  for (std::size_t i = 0; i < f.size();) {
    const char c = f[i];
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c == '"') {
      const std::size_t end = f.find('"', i + 1);
      add_literal(s, f.substr(i + 1, (end == std::string_view::npos ? f.size() : end) - i - 1));
      i = end == std::string_view::npos ? f.size() : end + 1;
    } else if (c == '\\') {
      if (i + 1 < f.size()) add_literal(s, f.substr(i + 1, 1));
      i += 2;
    } else if (c == '_') {
      add_literal(s, " ");
      i += 2;
    } else if (c == '*') {
      i += 2;
    } else if (c == '[') {
      const std::size_t end = f.find(']', i);
      const std::string_view inside =
          f.substr(i + 1, (end == std::string_view::npos ? f.size() : end) - i - 1);
      i = end == std::string_view::npos ? f.size() : end + 1;
      const char first =
          inside.empty() ? 0
                         : static_cast<char>(std::tolower(static_cast<unsigned char>(inside[0])));
      bool run = !inside.empty() && (first == 'h' || first == 'm' || first == 's');
      for (char k : inside) run = run && std::tolower(static_cast<unsigned char>(k)) == first;
      if (run) {
        s.tokens.push_back({Kind::kElapsed, std::string(1, first)});
        s.date = true;
      } else if (!inside.empty() && inside[0] == '$') {
        const std::size_t dash = inside.find('-');
        add_literal(
            s, inside.substr(1, dash == std::string_view::npos ? inside.size() - 1 : dash - 1));
        if (dash != std::string_view::npos) read_locale(inside.substr(dash + 1), s);
      } else if (!inside.empty() &&
                 std::string_view("<>=").find(inside[0]) != std::string_view::npos) {
        s.condition = read_condition(inside);
        s.unknown = s.unknown || !s.condition;
      } else if (!is_colour(inside)) {
        s.unknown = true;
      }
    } else if (c == '0' || c == '#' || c == '?') {
      s.tokens.push_back({Kind::kDigit, std::string(1, c)});
      ++i;
    } else if (c == '.') {
      s.tokens.push_back({Kind::kPoint, "."});
      ++i;
    } else if (c == ',') {
      s.tokens.push_back({Kind::kComma, ","});
      ++i;
    } else if (c == '%') {
      s.tokens.push_back({Kind::kPercent, "%"});
      ++i;
    } else if (c == '@') {
      s.tokens.push_back({Kind::kAt, "@"});
      ++i;
    } else if (starts_with_nocase(f.substr(i), "general")) {
      s.tokens.push_back({Kind::kGeneral, ""});
      i += 7;
    } else if (starts_with_nocase(f.substr(i), "am/pm")) {
      s.tokens.push_back({Kind::kAmPm, std::string(f.substr(i, 5))});
      s.date = true;
      i += 5;
    } else if (starts_with_nocase(f.substr(i), "a/p")) {
      s.tokens.push_back({Kind::kAmPm, std::string(f.substr(i, 3))});
      s.date = true;
      i += 3;
    } else if (lower == 'e' && i + 1 < f.size() && (f[i + 1] == '+' || f[i + 1] == '-')) {
      s.tokens.push_back({Kind::kExponent, std::string(f.substr(i, 2))});
      i += 2;
    } else if (lower == 'y' || lower == 'm' || lower == 'd' || lower == 'h' || lower == 's') {
      std::size_t j = i;
      while (j < f.size() && std::tolower(static_cast<unsigned char>(f[j])) == lower) ++j;
      s.tokens.push_back({Kind::kDate, std::string(j - i, lower)});
      s.date = true;
      i = j;
    } else if (c == '/' && !s.tokens.empty() && s.tokens.back().kind == Kind::kDigit) {
      s.fraction = true;
      s.tokens.push_back({Kind::kSlash, "/"});
      ++i;
      // A denominator written as a number is fixed ("?/8", "#/100").
      std::size_t j = i;
      while (j < f.size() && f[j] >= '0' && f[j] <= '9') ++j;
      if (j > i && f[i] != '0') {
        s.tokens.push_back({Kind::kDenominator, std::string(f.substr(i, j - i))});
        i = j;
      } else if (j > i + 1) {
        s.unknown = true;  // "?/04": a placeholder or a fixed 4?
      }
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      // A letter that means nothing in an English format may mean
      // something in the Excel that opens the file.
      s.unknown = true;
      add_literal(s, f.substr(i, 1));
      ++i;
    } else {
      // Any other character stands for itself (bytes of a UTF-8 sequence too).
      add_literal(s, f.substr(i, 1));
      ++i;
    }
  }
  return s;
}

// ---- Numbers ----

// `value` (>= 0) rounded to `decimals` places as a spreadsheet rounds what
// it shows: from its 15 significant digits, halves away from zero (2.675
// shows as 2.68, as typed). The whole part without leading zeros ("" for
// 0) and exactly `decimals` digits of the fraction.
struct Digits {
  std::string whole;
  std::string fraction;
};

Digits round_digits(double value, int decimals) {
  Digits out;
  if (value == 0) {
    out.fraction.assign(decimals, '0');
    return out;
  }
  const std::string e = fmt::format("{:.14e}", value);
  std::string mantissa;
  for (char c : e.substr(0, e.find('e'))) {
    if (c != '.') mantissa += c;
  }
  const int exponent = std::atoi(e.c_str() + e.find('e') + 1);
  // All digits with the point after position `point`.
  std::string all = mantissa;
  int point = exponent + 1;
  if (point <= 0) {
    all.insert(0, static_cast<std::size_t>(-point) + 1, '0');
    point = 1;
  }
  if (static_cast<int>(all.size()) < point + decimals + 1) {
    all.append(static_cast<std::size_t>(point + decimals + 1) - all.size(), '0');
  }
  const bool up = all[point + decimals] >= '5';
  all.resize(point + decimals);
  if (up) {
    int i = static_cast<int>(all.size()) - 1;
    while (i >= 0 && all[i] == '9') all[i--] = '0';
    if (i >= 0) {
      ++all[i];
    } else {
      all.insert(0, 1, '1');
      ++point;
    }
  }
  out.whole = all.substr(0, point);
  out.fraction = all.substr(point);
  const std::size_t first = out.whole.find_first_not_of('0');
  out.whole = first == std::string::npos ? "" : out.whole.substr(first);
  return out;
}

// Digits of the whole part into the integer placeholders, right to left:
// a digit where there is one, else '0' shows 0, '?' a space, '#' nothing;
// digits beyond the placeholders join the first one. Literals between
// placeholders stay where they are ("000-000").
std::string place_whole(const std::vector<Token>& part, const std::string& whole, bool grouping) {
  std::vector<std::string> pieces(part.size());
  if (grouping) {
    std::size_t minimum = 0, seen = 0;
    for (const Token& t : part) {
      if (t.kind != Kind::kDigit) continue;
      ++seen;
      if (t.text == "0" && minimum == 0) minimum = seen;
    }
    const std::size_t digit_count = seen;
    const std::size_t zeros = minimum == 0 ? 0 : digit_count - minimum + 1;
    std::string padded = whole;
    if (padded.size() < zeros) padded.insert(0, zeros - padded.size(), '0');
    std::string grouped;
    for (std::size_t i = 0; i < padded.size(); ++i) {
      if (i > 0 && (padded.size() - i) % 3 == 0) grouped += ',';
      grouped += padded[i];
    }
    bool placed = false;
    std::string out;
    for (const Token& t : part) {
      if (t.kind == Kind::kDigit) {
        if (!placed) out += grouped;
        placed = true;
      } else if (t.kind == Kind::kLiteral) {
        out += t.text;
      }
    }
    return out;
  }
  int next = static_cast<int>(whole.size()) - 1;
  int first_digit = -1;
  for (int i = 0; i < static_cast<int>(part.size()); ++i) {
    if (part[i].kind == Kind::kDigit && first_digit < 0) first_digit = i;
  }
  for (int i = static_cast<int>(part.size()) - 1; i >= 0; --i) {
    const Token& t = part[i];
    if (t.kind == Kind::kLiteral) {
      pieces[i] = t.text;
    } else if (t.kind == Kind::kDigit) {
      if (next >= 0) {
        pieces[i] = i == first_digit ? whole.substr(0, next + 1) : std::string(1, whole[next]);
        next = i == first_digit ? -1 : next - 1;
      } else if (t.text == "0") {
        pieces[i] = "0";
      } else if (t.text == "?") {
        pieces[i] = " ";
      }
    }
  }
  std::string out;
  for (const std::string& p : pieces) out += p;
  return out;
}

// Digits of the fraction into the decimal placeholders, left to right;
// trailing zeros under '#' vanish, under '?' become spaces.
std::string place_fraction(const std::vector<Token>& part, const std::string& fraction) {
  std::size_t last_shown = 0, index = 0;  // placeholders up to last_shown keep their digit
  for (const Token& t : part) {
    if (t.kind != Kind::kDigit) continue;
    ++index;
    if (t.text == "0" || fraction[index - 1] != '0') last_shown = index;
  }
  std::string out;
  index = 0;
  for (const Token& t : part) {
    if (t.kind == Kind::kLiteral) {
      out += t.text;
    } else if (t.kind == Kind::kDigit) {
      ++index;
      if (index <= last_shown)
        out += fraction[index - 1];
      else if (t.text == "?")
        out += ' ';
    }
  }
  return out;
}

std::optional<std::string> format_plain(double value, const Section& s) {
  const std::vector<Token>& tokens = s.tokens;
  // General and @ show the number as General does, literals around it.
  for (const Token& t : tokens) {
    if (t.kind == Kind::kGeneral || t.kind == Kind::kAt) {
      std::string out;
      for (const Token& u : tokens) {
        if (u.kind == Kind::kGeneral || u.kind == Kind::kAt)
          out += to_text(Value(value)).text();
        else if (u.kind == Kind::kLiteral)
          out += u.text;
      }
      return out;
    }
  }
  int first_digit = -1, last_digit = -1, point = -1, exponent = -1, percents = 0;
  for (int i = 0; i < static_cast<int>(tokens.size()); ++i) {
    const Kind k = tokens[i].kind;
    if (k == Kind::kDigit) {
      if (first_digit < 0) first_digit = i;
      if (exponent < 0) last_digit = i;
    } else if (k == Kind::kPoint && point < 0 && exponent < 0) {
      point = i;
    } else if (k == Kind::kExponent && exponent < 0) {
      exponent = i;
    } else if (k == Kind::kPercent) {
      ++percents;
    }
  }
  if (first_digit < 0) {
    // No placeholder: the literals alone (and the point, which shows).
    std::string out;
    for (const Token& t : tokens) {
      if (t.kind != Kind::kComma && t.kind != Kind::kDigit) out += t.text;
    }
    return out;
  }
  const int number_end = exponent >= 0 ? exponent : static_cast<int>(tokens.size());
  const int whole_end = point >= 0 ? point : number_end;
  // A comma between two placeholders of the whole part groups thousands;
  // commas right after the last placeholder divide by 1000 each.
  bool grouping = false;
  int scale = 0;
  for (int i = 0; i < number_end; ++i) {
    if (tokens[i].kind != Kind::kComma) continue;
    const bool digit_before = i > first_digit;
    bool digit_after = false;
    for (int j = i + 1; j < whole_end; ++j)
      digit_after = digit_after || tokens[j].kind == Kind::kDigit;
    if (digit_before && digit_after && i < whole_end)
      grouping = true;
    else if (digit_before && i > last_digit)
      ++scale;
  }
  std::vector<Token> whole_part, fraction_part;
  for (int i = 0; i < number_end; ++i) {
    const Token& t = tokens[i];
    if (t.kind == Kind::kComma && (i < first_digit || i > last_digit)) {
      // A comma outside the digits is a literal unless it scales.
      if (i < first_digit)
        (i < whole_end ? whole_part : fraction_part).push_back({Kind::kLiteral, ","});
      continue;
    }
    if (t.kind != Kind::kDigit && t.kind != Kind::kLiteral && t.kind != Kind::kPercent) continue;
    Token u = t.kind == Kind::kPercent ? Token{Kind::kLiteral, "%"} : t;
    if (i < first_digit || i < whole_end)
      whole_part.push_back(u);
    else
      fraction_part.push_back(u);
  }
  // Literals before the first placeholder stay in front of the number even
  // when its digits overflow into the first placeholder.
  int decimals = 0;
  for (const Token& t : fraction_part) decimals += t.kind == Kind::kDigit ? 1 : 0;
  double x = value * std::pow(100.0, percents) / std::pow(1000.0, scale);
  if (!std::isfinite(x)) return std::nullopt;
  std::string exponent_text;
  if (exponent >= 0) {
    int integer_places = 0;
    bool hash = false;
    for (const Token& t : whole_part) {
      if (t.kind == Kind::kDigit) {
        ++integer_places;
        hash = hash || t.text == "#";
      }
    }
    integer_places = std::max(integer_places, 1);
    int e = 0;
    if (x != 0) {
      const int magnitude = static_cast<int>(std::floor(std::log10(x)));
      e = hash && integer_places > 1
              ? static_cast<int>(std::floor(static_cast<double>(magnitude) / integer_places)) *
                    integer_places
              : magnitude - (integer_places - 1);
      Digits d = round_digits(x / std::pow(10.0, e), decimals);
      if (static_cast<int>(d.whole.size()) > integer_places && !(hash && integer_places > 1)) ++e;
    }
    x = x == 0 ? 0 : x / std::pow(10.0, e);
    int exponent_digits = 0;
    for (int i = exponent + 1; i < static_cast<int>(tokens.size()); ++i) {
      if (tokens[i].kind == Kind::kDigit) ++exponent_digits;
    }
    const char sign_mode = tokens[exponent].text[1];
    exponent_text = tokens[exponent].text.substr(0, 1);
    if (e < 0)
      exponent_text += '-';
    else if (sign_mode == '+')
      exponent_text += '+';
    exponent_text += fmt::format("{:0{}d}", std::abs(e), std::max(exponent_digits, 1));
    for (int i = exponent + 1; i < static_cast<int>(tokens.size()); ++i) {
      if (tokens[i].kind == Kind::kLiteral) exponent_text += tokens[i].text;
    }
  }
  const Digits digits = round_digits(x, decimals);
  std::string out = place_whole(whole_part, digits.whole, grouping);
  if (point >= 0) out += '.';
  out += place_fraction(fraction_part, digits.fraction);
  out += exponent_text;
  return out;
}

// ---- Dates and times ----

constexpr std::string_view kMonthNames[] = {"January",   "February", "March",    "April",
                                            "May",       "June",     "July",     "August",
                                            "September", "October",  "November", "December"};
constexpr std::string_view kDayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};

std::optional<std::string> format_date(double value, const Section& s, bool date1904) {
  const double last = 2958465 - (date1904 ? 1462 : 0);
  if (value < 0 || value >= last + 1) return std::nullopt;
  const std::vector<Token>& tokens = s.tokens;
  bool twelve_hours = false;
  int second_decimals = 0;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].kind == Kind::kAmPm) twelve_hours = true;
    if (tokens[i].kind == Kind::kPoint) {
      int n = 0;
      for (std::size_t j = i + 1; j < tokens.size() && tokens[j].kind == Kind::kDigit; ++j) ++n;
      second_decimals = std::max(second_decimals, std::min(n, 3));
    }
  }
  // Rounded once to what the format shows, so that 23:59:59.6 shows as the
  // next day's 00:00:00 rather than as 23:59:60.
  const long long per_second = second_decimals == 0   ? 1
                               : second_decimals == 1 ? 10
                               : second_decimals == 2 ? 100
                                                      : 1000;
  const long long units = std::llround(value * 86400.0 * static_cast<double>(per_second));
  const long long per_day = 86400LL * per_second;
  const long long days = units / per_day;
  const long long in_day = units % per_day;
  const long long seconds = in_day / per_second, sub = in_day % per_second;
  const long long hour = seconds / 3600, minute = seconds / 60 % 60, second = seconds % 60;
  const std::optional<CivilDate> date = civil_from_serial(static_cast<double>(days), date1904);
  if (!date) return std::nullopt;

  // Which m runs are minutes: after an hour or before a second.
  std::vector<bool> minutes(tokens.size(), false);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    if (t.kind != Kind::kDate || t.text[0] != 'm' || t.text.size() > 2) continue;
    for (std::size_t j = i; j-- > 0;) {
      if (tokens[j].kind == Kind::kDate || tokens[j].kind == Kind::kElapsed) {
        minutes[i] = tokens[j].text[0] == 'h';
        break;
      }
    }
    for (std::size_t j = i + 1; j < tokens.size() && !minutes[i]; ++j) {
      if (tokens[j].kind == Kind::kDate || tokens[j].kind == Kind::kElapsed) {
        minutes[i] = tokens[j].text[0] == 's';
        break;
      }
    }
  }

  std::string out;
  bool after_seconds = false;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    const std::size_t n = t.text.size();
    switch (t.kind) {
      case Kind::kDate: {
        const char c = t.text[0];
        after_seconds = c == 's';
        if (c == 'y') {
          out +=
              n <= 2 ? fmt::format("{:02d}", date->year % 100) : fmt::format("{:04d}", date->year);
        } else if (c == 'm' && minutes[i]) {
          out += fmt::format("{:0{}d}", minute, n == 1 ? 1 : 2);
        } else if (c == 'm') {
          const std::string_view name = kMonthNames[date->month - 1];
          if (n <= 2)
            out += fmt::format("{:0{}d}", date->month, n);
          else if (n == 3)
            out += name.substr(0, 3);
          else if (n == 5)
            out += name.substr(0, 1);
          else
            out += name;
        } else if (c == 'd') {
          const std::string_view name = kDayNames[day_of_week(static_cast<double>(days), date1904)];
          if (n <= 2)
            out += fmt::format("{:0{}d}", date->day, n);
          else if (n == 3)
            out += name.substr(0, 3);
          else
            out += name;
        } else if (c == 'h') {
          long long h = hour;
          if (twelve_hours) h = h % 12 == 0 ? 12 : h % 12;
          out += fmt::format("{:0{}d}", h, n == 1 ? 1 : 2);
        } else if (c == 's') {
          out += fmt::format("{:0{}d}", second, n == 1 ? 1 : 2);
        }
        break;
      }
      case Kind::kElapsed: {
        const long long total_seconds = days * 86400 + seconds;
        const char c = t.text[0];
        after_seconds = c == 's';
        out += fmt::format("{}", c == 'h'   ? total_seconds / 3600
                                 : c == 'm' ? total_seconds / 60
                                            : total_seconds);
        break;
      }
      case Kind::kAmPm: {
        const bool pm = hour >= 12;
        if (t.text.size() == 5) {
          const bool upper = std::isupper(static_cast<unsigned char>(t.text[0]));
          out += pm ? (upper ? "PM" : "pm") : (upper ? "AM" : "am");
        } else {
          out += pm ? t.text[2] : t.text[0];
        }
        break;
      }
      case Kind::kPoint: {
        std::size_t j = i + 1;
        int n_digits = 0;
        while (j < tokens.size() && tokens[j].kind == Kind::kDigit) ++j, ++n_digits;
        if (after_seconds && n_digits > 0) {
          const std::string fraction = fmt::format("{:0{}d}", sub, second_decimals);
          out += '.';
          out += fraction.substr(0, std::min<std::size_t>(n_digits, fraction.size()));
          i = j - 1;
        } else {
          out += '.';
        }
        break;
      }
      case Kind::kGeneral:
      case Kind::kAt:
        out += to_text(Value(value)).text();
        break;
      default:
        out += t.text;
        break;
    }
  }
  return out;
}

// ---- Fractions ----

// The fraction p/q closest to `x` (>= 0) with q up to `largest`; the
// smaller q on a tie.
std::pair<double, double> closest_fraction(double x, int largest) {
  double best_p = std::round(x), best_q = 1, best_error = std::fabs(x - best_p);
  for (int q = 2; q <= largest && best_error > 0; ++q) {
    const double p = std::round(x * q);
    const double error = std::fabs(x - p / q);
    if (error < best_error) {
      best_p = p;
      best_q = q;
      best_error = error;
    }
  }
  return {best_p, best_q};
}

// "# ?/?", "# ??/??", "?/8", "0 #/100": an optional whole part, then the
// numerator's placeholders, the bar and either the denominator's
// placeholders (the closest fraction with that many digits at most) or a
// fixed denominator. `value` >= 0; `negative` when a minus will stand in
// front. Throws CaseNotComputed where Excel's text is not known to us.
std::string format_fraction(double value, const Section& s, bool negative) {
  const std::vector<Token>& tokens = s.tokens;
  int slash = -1;
  for (int i = 0; i < static_cast<int>(tokens.size()); ++i) {
    const Kind k = tokens[i].kind;
    if (k == Kind::kSlash) {
      if (slash >= 0) throw CaseNotComputed{};
      slash = i;
    } else if (k != Kind::kDigit && k != Kind::kLiteral && k != Kind::kComma &&
               k != Kind::kDenominator) {
      // A point, a percent, an exponent or a date code beside a fraction.
      throw CaseNotComputed{};
    }
  }
  int numerator_start = slash;
  while (numerator_start > 0 && tokens[numerator_start - 1].kind == Kind::kDigit) --numerator_start;
  const std::vector<Token> numerator(tokens.begin() + numerator_start, tokens.begin() + slash);
  std::vector<Token> whole_part;
  bool mixed = false, grouping = false;
  for (int i = 0; i < numerator_start; ++i) mixed = mixed || tokens[i].kind == Kind::kDigit;
  for (int i = 0; i < numerator_start; ++i) {
    if (tokens[i].kind != Kind::kComma) {
      whole_part.push_back(tokens[i]);
      continue;
    }
    // A comma between two whole placeholders groups thousands; one that
    // would divide by 1000 is not known beside a fraction.
    bool before = false, after = false;
    for (int j = 0; j < i; ++j) before = before || tokens[j].kind == Kind::kDigit;
    for (int j = i + 1; j < numerator_start; ++j) after = after || tokens[j].kind == Kind::kDigit;
    if (!before || !after) throw CaseNotComputed{};
    grouping = true;
  }
  std::size_t next = static_cast<std::size_t>(slash) + 1;
  std::vector<Token> denominator;
  std::string fixed;
  if (next < tokens.size() && tokens[next].kind == Kind::kDenominator) {
    fixed = tokens[next++].text;
  } else {
    while (next < tokens.size() && tokens[next].kind == Kind::kDigit) {
      denominator.push_back(tokens[next++]);
    }
  }
  std::string suffix;
  for (; next < tokens.size(); ++next) {
    if (tokens[next].kind != Kind::kLiteral) throw CaseNotComputed{};
    suffix += tokens[next].text;
  }
  if (denominator.empty() && fixed.empty()) throw CaseNotComputed{};
  if (denominator.size() > 4 || fixed.size() > 9 || value >= 1e15) throw CaseNotComputed{};

  double whole = mixed ? std::floor(value) : 0;
  double p = 0, q = 0;
  if (!fixed.empty()) {
    q = std::strtod(fixed.c_str(), nullptr);
    p = std::round((value - whole) * q);
  } else {
    const int largest = static_cast<int>(std::pow(10.0, denominator.size())) - 1;
    std::tie(p, q) = closest_fraction(value - whole, largest);
  }
  if (mixed && p == q) {
    whole += 1;
    p = 0;
  }
  if (p == 0) {
    // Excel leaves a zero fraction blank under "?" placeholders; under
    // "#" or "0", with a fixed denominator or with no whole part, what it
    // shows is not known to us.
    if (!mixed || !fixed.empty()) throw CaseNotComputed{};
    for (const Token& t : numerator) {
      if (t.text != "?") throw CaseNotComputed{};
    }
    for (const Token& t : denominator) {
      if (t.text != "?") throw CaseNotComputed{};
    }
  }
  // Whether Excel writes "-1/2" or "- 1/2" for -0.5 under "# ?/?" is not
  // known to us.
  if (negative && mixed && whole == 0 && p != 0) throw CaseNotComputed{};

  std::string out;
  if (mixed) {
    // Zero as a whole shows even under "#" when no fraction stands beside it.
    const std::string digits = whole == 0 ? (p == 0 ? "0" : "") : fmt::format("{:.0f}", whole);
    out = place_whole(whole_part, digits, grouping);
  } else {
    for (const Token& t : whole_part) out += t.text;
  }
  if (p == 0) {
    out.append(numerator.size() + 1 + denominator.size(), ' ');
    return out + suffix;
  }
  out += place_whole(numerator, fmt::format("{:.0f}", p), false);
  out += '/';
  if (!fixed.empty()) {
    out += fixed;
  } else {
    // The denominator's digits from the left, the bar aligned: a "?" it
    // leaves shows as a space.
    const std::string digits = fmt::format("{:.0f}", q);
    for (std::size_t i = 0; i < denominator.size(); ++i) {
      if (i < digits.size()) {
        out += digits[i];
      } else if (denominator[i].text == "?") {
        out += ' ';
      } else if (denominator[i].text == "0") {
        throw CaseNotComputed{};  // "1/02" or "1/20"? Not known to us.
      }
    }
  }
  return out + suffix;
}

// True when a date section writes month or day names or AM/PM.
bool names_in(const Section& s) {
  for (const Token& t : s.tokens) {
    if (t.kind == Kind::kAmPm) return true;
    if (t.kind == Kind::kDate && t.text.size() >= 3 && (t.text[0] == 'm' || t.text[0] == 'd')) {
      return true;
    }
  }
  return false;
}

std::optional<std::string> apply(double value, const Section& s, bool date1904, bool negative) {
  if (s.unknown || (s.foreign_locale && s.date && names_in(s))) throw CaseNotComputed{};
  if (s.fraction) return format_fraction(value, s, negative);
  return s.date ? format_date(value, s, date1904) : format_plain(value, s);
}

// The section that shows `number`, and whether it shows it with a minus in
// front (`minus`) or as its absolute value written by the section itself.
// -1: no section, General.
struct Choice {
  int section = 0;
  bool minus = false;
};

Choice choose(double number, const std::vector<Section>& sections) {
  const std::size_t count = sections.size();
  for (std::size_t i = 2; i < count; ++i) {
    if (sections[i].condition) throw CaseNotComputed{};  // only the first two may hold one
  }
  const bool first = sections[0].condition.has_value();
  const bool second = count >= 2 && sections[1].condition.has_value();
  if (!first && !second) {
    if (number < 0 && count >= 2) return {1, false};
    if (number == 0 && count >= 3) return {2, false};
    return {0, number < 0};
  }
  if (!first) throw CaseNotComputed{};
  // With conditions, whether Excel writes a minus for a negative number
  // depends on rules we do not know, but for the one case that the plain
  // negative section of three or more takes.
  Choice c{-1, false};
  if (sections[0].condition->holds(number)) {
    c = {0, false};
  } else if (count == 1) {
    if (number < 0) throw CaseNotComputed{};
    return {-1, false};  // no section matches: General
  } else if (second ? sections[1].condition->holds(number) : count == 2) {
    c = {1, false};
  } else if (count == 2) {
    throw CaseNotComputed{};  // no section matches: the cell fills with #
  } else if (!second && number < 0) {
    return {1, false};
  } else {
    c = {2, false};
  }
  if (number < 0) throw CaseNotComputed{};
  return c;
}

}  // namespace

std::optional<std::string> format_number(double number, std::string_view format, bool date1904) {
  const std::vector<std::string_view> parts = split_sections(format);
  std::vector<Section> sections;
  for (std::size_t i = 0; i < parts.size() && i < 4; ++i) {
    sections.push_back(parse_section(parts[i]));
  }
  const Choice choice = choose(number, sections);
  if (choice.section < 0) return to_text(Value(number)).text();
  const Section& s = sections[choice.section];
  const bool minus = choice.minus;
  const double shown = number < 0 ? -number : number;
  if (minus && s.date) return std::nullopt;
  std::optional<std::string> text = apply(shown, s, date1904, minus);
  if (!text) return std::nullopt;
  if (minus) {
    // No minus sign for a negative number that rounds to zero: it shows
    // as 0 on its own.
    bool any_digit = false;
    for (char c : *text) any_digit = any_digit || (c >= '1' && c <= '9');
    if (any_digit) text->insert(0, 1, '-');
  }
  return text;
}

std::optional<std::string> format_text(const std::string& text, std::string_view format) {
  const std::vector<std::string_view> parts = split_sections(format);
  std::string_view part;
  if (parts.size() >= 4) {
    part = parts[3];
  } else {
    const Section first = parse_section(parts[0]);
    bool at = false;
    for (const Token& t : first.tokens) at = at || t.kind == Kind::kAt;
    if (parts.size() > 1 || !at) return text;
    part = parts[0];
  }
  const Section s = parse_section(part);
  std::string out;
  for (const Token& t : s.tokens) out += t.kind == Kind::kAt ? text : t.text;
  return out;
}

}  // namespace kalvora::calc
