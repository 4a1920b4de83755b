// The compiled-in Paris rule against the time-zone database, over every
// change from 1996 to 2037 (where the database exists: not on Windows).

#include <date/tz.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "excel_export/paris_zone.h"

namespace kalvora::excel_export {
namespace {

namespace chrono = std::chrono;

std::string text(chrono::sys_seconds instant) { return date::format("%F %T UTC", instant); }

TEST(ParisZone, AgreesWithTheDatabaseFrom1996To2037) {
  const date::time_zone* paris = date::locate_zone("Europe/Paris");
  const chrono::sys_seconds first = chrono::sys_days(chrono::year(1996) / 1 / 1);
  const chrono::sys_seconds last = chrono::sys_days(chrono::year(2038) / 1 / 1);

  // Each span of constant offset: its first second, its middle and its last
  // second read the same under the rule; and the span's ends are changes of
  // the rule.
  std::set<chrono::sys_seconds> database_changes;
  for (chrono::sys_seconds at = first; at < last;) {
    const date::sys_info info = paris->get_info(at);
    const chrono::sys_seconds end = std::min(info.end, last);
    for (chrono::sys_seconds probe : {at, at + (end - at) / 2, end - chrono::seconds(1)}) {
      SCOPED_TRACE(text(probe));
      const ZoneOffset rule = paris_offset_at(probe);
      EXPECT_EQ(rule.offset, info.offset);
      EXPECT_EQ(rule.abbreviation, info.abbrev);
    }
    if (info.end < last) database_changes.insert(info.end);
    at = end;
  }

  // Two changes a year, the same instants as the database's.
  std::set<chrono::sys_seconds> rule_changes;
  for (chrono::sys_seconds at = first; at < last; at += chrono::minutes(30)) {
    if (paris_offset_at(at).offset != paris_offset_at(at - chrono::seconds(1)).offset) {
      rule_changes.insert(at);
    }
  }
  EXPECT_EQ(rule_changes.size(), 2u * (2037 - 1996 + 1));
  EXPECT_EQ(rule_changes, database_changes);
}

}  // namespace
}  // namespace kalvora::excel_export
