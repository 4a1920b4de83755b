#pragma once
// The orders of the two output files, and how the run's duration reads.

#include <chrono>
#include <string>
#include <vector>

#include "foundations/json.h"

namespace kalvora::collection {

// Organizations by "patients_count" descending (missing = 0), then "name"
// ascending by code point (missing = ""). Stable.
void sort_organizations(std::vector<foundations::Json>& organizations);

// Inclusion records by Patient_Identification.Organisation_Name, then
// Inclusion.Inclusion_Date read as d/m/yyyy (absent or unreadable dates after
// every dated record of the same name), then Patient_Identification.Pseudo.
// Texts compare by code point; a value that is not a text compares by its
// text form. Stable.
void sort_inclusions(std::vector<foundations::Json>& records);

// Days since 1970-01-01 of a "d/m/yyyy" date, or nullopt when the text is not
// a real date in that form.
std::optional<std::int64_t> parse_inclusion_date(const std::string& text);

// "0:00:05.250000", "1:02:03", "1 day, 0:00:00", "3 days, 4:05:06.000001":
// `elapsed` rounded to the nearest microsecond (a tie to the even one).
std::string format_elapsed(std::chrono::nanoseconds elapsed);

// Accepts decimal digits alone whose value lies in 1..max ("012" is 12).
std::optional<int> parse_thread_count(const std::string& entry, int max);

}  // namespace kalvora::collection
