#pragma once
// Europe/Paris without a time-zone database: the European Union's summer-time
// rule, compiled in. Windows has no tz data files for the database library to
// read; the rule gives the same offsets and abbreviations as the database for
// every instant since 1996, when the autumn change moved to October.

#include <chrono>
#include <string_view>

namespace kalvora::excel_export {

struct ZoneOffset {
  std::chrono::seconds offset;    // local time = UTC + offset
  std::string_view abbreviation;  // "CET" or "CEST"
};

// CEST (+02:00) from the last Sunday of March at 01:00 UTC until the last
// Sunday of October at 01:00 UTC; CET (+01:00) otherwise.
ZoneOffset paris_offset_at(std::chrono::sys_seconds instant);

}  // namespace kalvora::excel_export
