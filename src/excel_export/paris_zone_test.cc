// The compiled-in Paris rule at the changes of a few years.

#include "excel_export/paris_zone.h"

#include <date/date.h>
#include <gtest/gtest.h>

#include <string>

namespace kalvora::excel_export {
namespace {

namespace chrono = std::chrono;

std::string text(chrono::sys_seconds instant) { return date::format("%F %T UTC", instant); }

TEST(ParisZone, ChangesAtOneInTheMorningUtc) {
  struct Case {
    chrono::sys_seconds instant;
    int offset_hours;
    std::string_view abbreviation;
  };
  auto utc = [](int y, unsigned m, unsigned d, int hh, int mm, int ss) {
    return chrono::sys_days(chrono::year(y) / m / d) + chrono::hours(hh) + chrono::minutes(mm) +
           chrono::seconds(ss);
  };
  const Case cases[] = {
      {utc(1996, 3, 31, 0, 59, 59), 1, "CET"},   {utc(1996, 3, 31, 1, 0, 0), 2, "CEST"},
      {utc(1996, 10, 27, 0, 59, 59), 2, "CEST"}, {utc(1996, 10, 27, 1, 0, 0), 1, "CET"},
      {utc(2024, 3, 31, 1, 0, 0), 2, "CEST"},    {utc(2024, 10, 27, 1, 0, 0), 1, "CET"},
      {utc(2037, 12, 31, 23, 0, 0), 1, "CET"},   {utc(2030, 7, 14, 12, 0, 0), 2, "CEST"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(text(c.instant));
    ZoneOffset rule = paris_offset_at(c.instant);
    EXPECT_EQ(rule.offset, chrono::hours(c.offset_hours));
    EXPECT_EQ(rule.abbreviation, c.abbreviation);
  }
}

}  // namespace
}  // namespace kalvora::excel_export
