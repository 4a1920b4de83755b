#include "excel_export/paris_zone.h"

namespace kalvora::excel_export {
namespace {

namespace chrono = std::chrono;

// The instant of a change: the last Sunday of `month` at 01:00 UTC.
chrono::sys_seconds change_at(chrono::year year, chrono::month month) {
  chrono::sys_days last_sunday{year / month / chrono::Sunday[chrono::last]};
  return last_sunday + chrono::hours(1);
}

}  // namespace

ZoneOffset paris_offset_at(chrono::sys_seconds instant) {
  const chrono::year year = chrono::year_month_day(chrono::floor<chrono::days>(instant)).year();
  const bool summer =
      instant >= change_at(year, chrono::March) && instant < change_at(year, chrono::October);
  return summer ? ZoneOffset{chrono::hours(2), "CEST"} : ZoneOffset{chrono::hours(1), "CET"};
}

}  // namespace kalvora::excel_export
