#include "excel_export/template_strings.h"

#include <fmt/format.h>
#ifndef _WIN32
#include <date/tz.h>
#endif

#include <system_error>

#include "excel_export/paris_zone.h"
#include "foundations/file_time.h"

namespace kalvora::excel_export {

namespace chrono = std::chrono;

const ZonedDateTime* TemplateVars::find(std::string_view name) const {
  if (name == "extract_date_time_utc") return &extract_date_time_utc;
  if (name == "extract_date_time_french") return &extract_date_time_french;
  return nullptr;
}

TemplateVars template_vars_at(Instant instant) {
#ifdef _WIN32
  // No tz data files on Windows: the summer-time rule compiled in, which
  // agrees with the database for every instant since 1996.
  ZoneOffset paris = paris_offset_at(chrono::floor<chrono::seconds>(instant));
  ZonedDateTime french{instant, paris.offset, std::string(paris.abbreviation)};
#else
  // The zone's own rules decide the offset, so the change to and from summer
  // time falls on the right instant whatever the year.
  static const date::time_zone* const paris = date::locate_zone("Europe/Paris");
  date::sys_info info = paris->get_info(instant);
  ZonedDateTime french{instant, chrono::duration_cast<chrono::seconds>(info.offset), info.abbrev};
#endif
  return TemplateVars{ZonedDateTime{instant, chrono::seconds(0), "UTC"}, std::move(french)};
}

TemplateVars _prepare_template_variables(chrono::system_clock::time_point now,
                                         const std::filesystem::path& inclusions_file) {
  std::error_code error;
  const foundations::FileTime modified =
      foundations::file_modification_time(inclusions_file, error);
  if (!error) return template_vars_at(chrono::round<chrono::microseconds>(modified));
  return template_vars_at(chrono::round<chrono::microseconds>(now));
}

UnknownTemplateVariable::UnknownTemplateVariable(std::string name)
    : TemplateError("Unknown variable in template: '" + name + "'"), name_(std::move(name)) {}

namespace {

constexpr std::string_view MONTHS[] = {"January",   "February", "March",    "April",
                                       "May",       "June",     "July",     "August",
                                       "September", "October",  "November", "December"};
constexpr std::string_view WEEKDAYS[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                         "Thursday", "Friday", "Saturday"};

struct LocalParts {
  int year;
  unsigned month, day, weekday, yday;
  long long hour, minute, second, micro;
};

LocalParts local_parts(const ZonedDateTime& value) {
  auto local = value.instant + value.offset;
  auto day = chrono::floor<chrono::days>(local);
  chrono::year_month_day ymd(day);
  chrono::hh_mm_ss<chrono::microseconds> time(local - day);
  auto first_of_year = chrono::sys_days(ymd.year() / chrono::January / 1);
  return LocalParts{static_cast<int>(ymd.year()),
                    static_cast<unsigned>(ymd.month()),
                    static_cast<unsigned>(ymd.day()),
                    chrono::weekday(day).c_encoding(),
                    static_cast<unsigned>((day - first_of_year).count() + 1),
                    time.hours().count(),
                    time.minutes().count(),
                    time.seconds().count(),
                    time.subseconds().count()};
}

std::string offset_text(chrono::seconds offset, bool with_colon) {
  long long total = offset.count();
  char sign = total < 0 ? '-' : '+';
  if (total < 0) total = -total;
  return fmt::format("{}{:02}{}{:02}", sign, total / 3600, with_colon ? ":" : "",
                     total % 3600 / 60);
}

}  // namespace

std::string default_text_form(const ZonedDateTime& value) {
  LocalParts p = local_parts(value);
  std::string text = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", p.year, p.month, p.day,
                                 p.hour, p.minute, p.second);
  if (p.micro != 0) text += fmt::format(".{:06}", p.micro);
  return text + offset_text(value.offset, true);
}

std::string format_date_time(const ZonedDateTime& value, std::string_view pattern) {
  LocalParts p = local_parts(value);
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%' || i + 1 == pattern.size()) {
      out.push_back(pattern[i]);
      continue;
    }
    char directive = pattern[++i];
    switch (directive) {
      case 'Y':
        out += fmt::format("{:04}", p.year);
        break;
      case 'y':
        out += fmt::format("{:02}", (p.year % 100 + 100) % 100);
        break;
      case 'm':
        out += fmt::format("{:02}", p.month);
        break;
      case 'd':
        out += fmt::format("{:02}", p.day);
        break;
      case 'H':
        out += fmt::format("{:02}", p.hour);
        break;
      case 'I':
        out += fmt::format("{:02}", p.hour % 12 == 0 ? 12 : p.hour % 12);
        break;
      case 'p':
        out += p.hour < 12 ? "AM" : "PM";
        break;
      case 'M':
        out += fmt::format("{:02}", p.minute);
        break;
      case 'S':
        out += fmt::format("{:02}", p.second);
        break;
      case 'f':
        out += fmt::format("{:06}", p.micro);
        break;
      case 'j':
        out += fmt::format("{:03}", p.yday);
        break;
      case 'b':
        out += MONTHS[p.month - 1].substr(0, 3);
        break;
      case 'B':
        out += MONTHS[p.month - 1];
        break;
      case 'a':
        out += WEEKDAYS[p.weekday].substr(0, 3);
        break;
      case 'A':
        out += WEEKDAYS[p.weekday];
        break;
      case 'z':
        out += offset_text(value.offset, false);
        break;
      case 'Z':
        out += value.abbreviation;
        break;
      case '%':
        out.push_back('%');
        break;
      default:
        out.push_back('%');
        out.push_back(directive);
        break;
    }
  }
  return out;
}

namespace {

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::string render_field(std::string_view field, const TemplateVars& vars) {
  std::size_t colon = field.find(':');
  std::string_view head = field.substr(0, colon);
  std::string_view pattern =
      colon == std::string_view::npos ? std::string_view() : field.substr(colon + 1);
  std::size_t name_end = head.find_first_of(".[!");
  std::string_view name = head.substr(0, name_end);
  if (name.empty() || all_digits(name)) {
    throw TemplateError("Format string contains positional fields");
  }
  const ZonedDateTime* value = vars.find(name);
  if (value == nullptr) throw UnknownTemplateVariable(std::string(name));
  if (name_end != std::string_view::npos) {
    throw TemplateError("Unsupported template field '{" + std::string(field) +
                        "}': only {name} and {name:pattern} are accepted");
  }
  if (pattern.find_first_of("{}") != std::string_view::npos) {
    throw TemplateError("Unsupported template field '{" + std::string(field) +
                        "}': nested fields are not accepted");
  }
  return colon == std::string_view::npos ? default_text_form(*value)
                                         : format_date_time(*value, pattern);
}

}  // namespace

std::string render_template_string(std::string_view text, const TemplateVars& vars) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    char c = text[i];
    if (c == '}') {
      if (i + 1 < text.size() && text[i + 1] == '}') {
        out.push_back('}');
        i += 2;
        continue;
      }
      throw TemplateError("Single '}' encountered in format string");
    }
    if (c != '{') {
      out.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '{') {
      out.push_back('{');
      i += 2;
      continue;
    }
    if (i + 1 == text.size()) throw TemplateError("Single '{' encountered in format string");
    // The field runs to the brace that closes it; braces inside it nest.
    std::size_t depth = 1, end = i + 1;
    for (; end < text.size(); ++end) {
      if (text[end] == '{') ++depth;
      if (text[end] == '}' && --depth == 0) break;
    }
    if (end == text.size()) throw TemplateError("expected '}' before end of string");
    out += render_field(text.substr(i + 1, end - i - 1), vars);
    i = end + 1;
  }
  return out;
}

}  // namespace kalvora::excel_export
