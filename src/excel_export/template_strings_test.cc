// The extraction date-time in both zones and the rendering of template
// strings, at fixed instants.

#include "excel_export/template_strings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "foundations/file_time.h"
#include "foundations/test_dir.h"

namespace kalvora::excel_export {
namespace {

namespace chrono = std::chrono;
using ::testing::HasSubstr;

// "2025-03-30 00:59:59" read as UTC, plus microseconds.
Instant utc(int y, unsigned m, unsigned d, int hh, int mm, int ss, int micro = 0) {
  // The parts are added as plain durations and nothing checks their range, so an hour of 24 would
  // roll into the next day instead of failing.
  return chrono::sys_days(chrono::year(y) / m / d) + chrono::hours(hh) + chrono::minutes(mm) +
         chrono::seconds(ss) + chrono::microseconds(micro);
}

TEST(TemplateVars, ParisOffsetFollowsTheSummerTimeChanges) {
  struct Case {
    Instant instant;
    std::string_view utc_text, paris_text;
  };
  // Each change is approached from one second before. On 30 March 01:59:59+01:00 is followed by
  // 03:00:00+02:00, and on 26 October 02:59:59+02:00 is followed by 02:00:00+01:00, so only the
  // offset tells the repeated hour apart. The July case crosses midnight in Paris and shows that a
  // fraction is written with six digits, while whole seconds get none.
  const Case cases[] = {
      {utc(2025, 1, 15, 9, 30, 0), "2025-01-15 09:30:00+00:00", "2025-01-15 10:30:00+01:00"},
      {utc(2025, 3, 30, 0, 59, 59), "2025-03-30 00:59:59+00:00", "2025-03-30 01:59:59+01:00"},
      {utc(2025, 3, 30, 1, 0, 0), "2025-03-30 01:00:00+00:00", "2025-03-30 03:00:00+02:00"},
      {utc(2025, 10, 26, 0, 59, 59), "2025-10-26 00:59:59+00:00", "2025-10-26 02:59:59+02:00"},
      {utc(2025, 10, 26, 1, 0, 0), "2025-10-26 01:00:00+00:00", "2025-10-26 02:00:00+01:00"},
      {utc(2025, 7, 1, 22, 15, 3, 120), "2025-07-01 22:15:03.000120+00:00",
       "2025-07-02 00:15:03.000120+02:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utc_text);
    TemplateVars vars = template_vars_at(c.instant);
    EXPECT_EQ(default_text_form(vars.extract_date_time_utc), c.utc_text);
    EXPECT_EQ(default_text_form(vars.extract_date_time_french), c.paris_text);
  }
}

TEST(TemplateVars, TakeTheInclusionsFileTimeElseNow) {
  foundations::TestDir dir;
  const std::string file = dir.file("kalvora_inclusions.json");
  const auto now = chrono::system_clock::time_point(utc(2030, 6, 1, 12, 0, 0));
  // Nothing has been written at this path yet, so the instant passed as now has to come back
  // unchanged.
  EXPECT_EQ(_prepare_template_variables(now, file).extract_date_time_utc.instant,
            utc(2030, 6, 1, 12, 0, 0));

  // The temporary stream closes at the end of this statement. The write must be finished before
  // the modification time is set, because a later flush would stamp the file with the current
  // time.
  std::ofstream(file) << "[]";
  // Five years away from `now`, so the fallback cannot pass for the file's time; the microseconds
  // check that the file time is not cut to whole seconds.
  const Instant written = utc(2025, 2, 3, 4, 5, 6, 789012);
  foundations::set_file_modification_time(file, written);
  TemplateVars vars = _prepare_template_variables(now, file);
  EXPECT_EQ(vars.extract_date_time_utc.instant, written);
  EXPECT_EQ(default_text_form(vars.extract_date_time_french), "2025-02-03 05:05:06.789012+01:00");
}

TEST(RenderTemplateString, ReplacesFieldsAndDoubledBraces) {
  TemplateVars vars = template_vars_at(utc(2025, 1, 15, 9, 30, 0));
  struct Case {
    std::string_view text, expected;
  };
  // At 09:30 UTC it is 10:30 in Paris, hence 1030 in the file name and 10AM under %I%p. A field
  // without a format takes the default text form, and text outside the fields, accents included,
  // passes through unchanged.
  const Case cases[] = {
      {"Dashboard_{extract_date_time_french:%Y%m%d_%H%M}.xlsx", "Dashboard_20250115_1030.xlsx"},
      {"Report {{draft}} {extract_date_time_utc:%Y}", "Report {draft} 2025"},
      {"{extract_date_time_utc}", "2025-01-15 09:30:00+00:00"},
      {"Extraction du {extract_date_time_french:%d/%m/%Y à %H:%M}",
       "Extraction du 15/01/2025 à 10:30"},
      {"{extract_date_time_french:%z %Z %j %b %A %I%p %y %%}",
       "+0100 CET 015 Jan Wednesday 10AM 25 %"},
      {"plain text", "plain text"},
      {"}}{{", "}{"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(render_template_string(c.text, vars), c.expected);
  }
}

TEST(RenderTemplateString, AnUnknownVariableIsNamed) {
  TemplateVars vars = template_vars_at(utc(2025, 1, 15, 9, 30, 0));
  // Whether a format or an attribute follows, the reported name ends before the colon or the dot,
  // so all three texts give the same error.
  for (std::string_view text :
       {"{extraction_date}", "x {extraction_date:%Y} y", "{extraction_date.year}"}) {
    SCOPED_TRACE(text);
    try {
      render_template_string(text, vars);
      ADD_FAILURE() << "no failure";
    } catch (const UnknownTemplateVariable& error) {
      EXPECT_EQ(error.name(), "extraction_date");
      EXPECT_STREQ(error.what(), "Unknown variable in template: 'extraction_date'");
    }
  }
}

TEST(RenderTemplateString, MalformedTemplatesFailWithTheirReason) {
  TemplateVars vars = template_vars_at(utc(2025, 1, 15, 9, 30, 0));
  struct Case {
    // `reason` is a fragment looked up inside the message, so the wording around it may change
    // without breaking the test.
    std::string_view text, reason;
  };
  const Case cases[] = {
      {"a } b", "Single '}'"},
      {"a {", "Single '{'"},
      {"{extract_date_time_utc", "expected '}'"},
      {"{}", "positional"},
      {"{0}", "positional"},
      {"{extract_date_time_utc!r}", "Unsupported"},
      {"{extract_date_time_utc:{extract_date_time_utc}}", "nested"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      render_template_string(c.text, vars);
      ADD_FAILURE() << "no failure";
    } catch (const UnknownTemplateVariable& error) {
      ADD_FAILURE() << "unknown variable: " << error.what();
    } catch (const TemplateError& error) {
      EXPECT_THAT(error.what(), HasSubstr(c.reason));
    }
  }
}

}  // namespace
}  // namespace kalvora::excel_export
