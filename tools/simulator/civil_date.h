/*
 * Converts between calendar dates and a count of days from 1970-01-01, so that date arithmetic is
 * plain addition, and formats such counts as text. days_from_civil and civil_from_days are
 * inverses for valid dates; the text functions go through the latter.
 */
#pragma once
// Calendar dates for the generator: day arithmetic and the two text forms
// the platform uses (ISO "2023-05-17" and French "17/05/2023").

#include <fmt/format.h>

#include <string>

namespace kalvora::simulator {

// Month and day count from 1. Nothing here checks that the date exists.
struct CivilDate {
  int year;
  int month;
  int day;
};

// Days since 1970-01-01 (H. Hinnant's algorithm).
inline long long days_from_civil(CivilDate d) {
  int y = d.year - (d.month <= 2);
  long long era = (y >= 0 ? y : y - 399) / 400;
  unsigned yoe = static_cast<unsigned>(y - era * 400);
  unsigned doy = (153 * (d.month + (d.month > 2 ? -3 : 9)) + 2) / 5 + d.day - 1;
  unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

// Years are counted from March, so the leap day falls at the end. For 0: era 4, doe 135080, yoe
// 369, doy 306, mp 10, giving 1 January 1970.
inline CivilDate civil_from_days(long long z) {
  z += 719468;
  // The shift makes the division round down for negative values too.
  long long era = (z >= 0 ? z : z - 146096) / 146097;
  unsigned doe = static_cast<unsigned>(z - era * 146097);
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long y = static_cast<long long>(yoe) + era * 400;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {static_cast<int>(y + (m <= 2)), m, d};
}

inline std::string iso_text(long long days) {
  CivilDate d = civil_from_days(days);
  return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
}

inline std::string french_text(long long days) {
  CivilDate d = civil_from_days(days);
  return fmt::format("{:02}/{:02}/{:04}", d.day, d.month, d.year);
}

}  // namespace kalvora::simulator
