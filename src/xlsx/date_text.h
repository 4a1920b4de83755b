#pragma once
// Dates written as text, recognised so that a date-formatted cell can hold
// the date itself rather than its text. Internal to the xlsx library.

#include <optional>
#include <string_view>

namespace kalvora::xlsx {

// The serial number of a calendar day in the 1900 date system
// (1900-01-01 is 1). Days from 1900-03-01 on count one more, because the
// system holds a 29 February 1900 that never was; that day itself is not a
// date and gives nullopt, as does any day before 1900 or after 9999 and any
// impossible day (31 April, 29 February of a common year).
std::optional<int> date_serial(int year, int month, int day);

// A text holding one whole date, "15/01/2025" (day/month/year) or
// "2025-01-15" (year-month-day; "/", "-" or "." between the parts, the same
// one twice, a four-digit year), optionally followed by a time "14:30" or
// "14:30:15.5" (after a blank or a "T"), as a serial number with the time as
// a fraction of the day. nullopt for anything else: partial dates, two-digit
// years, times alone, impossible dates or times, extra text.
std::optional<double> parse_date_text(std::string_view text);

}  // namespace kalvora::xlsx
