#pragma once
// The extraction date-time and the template strings rendered with it: output
// file names and the texts of "Variable" targets, such as
//   Kalvora_Dashboard_{extract_date_time_french:%Y%m%d_%H%M}.xlsx

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "foundations/constants.h"

namespace kalvora::excel_export {

using Instant = std::chrono::sys_time<std::chrono::microseconds>;

// One instant as seen in one time zone.
struct ZonedDateTime {
  Instant instant;                 // UTC
  std::chrono::seconds offset{0};  // local time = instant + offset
  std::string abbreviation;        // "UTC", "CET", "CEST" (%Z)
};

// The two template variables: the extraction instant in UTC and in
// Europe/Paris.
struct TemplateVars {
  ZonedDateTime extract_date_time_utc;
  ZonedDateTime extract_date_time_french;
  // By variable name; nullptr for an unknown name.
  const ZonedDateTime* find(std::string_view name) const;
};

// Both variables for `instant`, Paris by the zone's rules (system tzdata).
// Throws std::runtime_error when the time-zone database lacks Europe/Paris.
TemplateVars template_vars_at(Instant instant);

// The variables of an export: the last modification time of `inclusions_file`
// (the inclusions output file in the working directory), to the microsecond,
// or `now` when there is no such file.
TemplateVars _prepare_template_variables(
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now(),
    const std::filesystem::path& inclusions_file = foundations::INCLUSIONS_FILE_NAME);

// A template string that cannot be rendered.
class TemplateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A field names neither variable. name() is the name before any ":".
class UnknownTemplateVariable : public TemplateError {
 public:
  explicit UnknownTemplateVariable(std::string name);
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

// "YYYY-MM-DD HH:MM:SS[.ffffff]+HH:MM", the microseconds only when not zero.
std::string default_text_form(const ZonedDateTime& value);

// strftime-like: %Y %m %d %H %M %S %f %y %j %b %B %a %A %p %I %z (+HHMM)
// %Z %% of the local time; any other character, and an unknown directive,
// is copied.
std::string format_date_time(const ZonedDateTime& value, std::string_view pattern);

// Renders `text`: "{{" and "}}" give "{" and "}", "{name}" the variable's
// default text form, "{name:pattern}" the variable formatted with the
// pattern. Throws UnknownTemplateVariable, or TemplateError for a brace
// without its partner, an empty or numeric field name, or a field form that
// is not supported (attribute, index, conversion, nested field).
std::string render_template_string(std::string_view text, const TemplateVars& vars);

}  // namespace kalvora::excel_export
