#include "collection/ordering.h"

#include <gtest/gtest.h>

namespace kalvora::collection {
namespace {

using foundations::Json;
using foundations::parse_json;

std::vector<Json> array_of(const char* text) { return parse_json(text).get<std::vector<Json>>(); }

TEST(SortOrganizations, MostInclusionsFirstThenNameByCodePoint) {
  auto orgs = array_of(R"([
      {"name": "b", "patients_count": 3}, {"name": "a"}, {"name": "Z", "patients_count": 3},
      {"patients_count": 0, "id": "no-name"}, {"name": "é", "patients_count": 10},
      {"name": "a", "patients_count": 0, "id": "second a"}])");
  sort_organizations(orgs);
  std::vector<std::string> order;
  for (const auto& o : orgs) order.push_back(o.value("name", "") + "/" + o.value("id", ""));
  EXPECT_EQ(order, (std::vector<std::string>{"é/", "Z/", "b/", "/no-name", "a/", "a/second a"}));
}

TEST(SortInclusions, ByOrganisationThenDateThenPseudoWithUndatedLast) {
  auto records = array_of(R"([
      {"Patient_Identification": {"Organisation_Name": "B", "Pseudo": "p1"}, "Inclusion": {"Inclusion_Date": "01/01/2024"}},
      {"Patient_Identification": {"Organisation_Name": "A", "Pseudo": "p9"}, "Inclusion": {"Inclusion_Date": "undefined"}},
      {"Patient_Identification": {"Organisation_Name": "A", "Pseudo": "p2"}, "Inclusion": {"Inclusion_Date": "2/3/2024"}},
      {"Patient_Identification": {"Organisation_Name": "A", "Pseudo": "p1"}, "Inclusion": {"Inclusion_Date": "15/02/2024"}},
      {"Patient_Identification": {"Organisation_Name": "A", "Pseudo": "p0"}, "Inclusion": {"Inclusion_Date": "2024-01-01"}},
      {"Patient_Identification": {"Organisation_Name": "A", "Pseudo": "p3"}, "Inclusion": {"Inclusion_Date": "02/03/2024"}},
      {"Patient_Identification": {"Pseudo": "nameless"}},
      {"Patient_Identification": {"Organisation_Name": "A", "Pseudo": "p8"}}])");
  sort_inclusions(records);
  std::vector<std::string> order;
  for (const auto& r : records) order.push_back(r["Patient_Identification"]["Pseudo"]);
  EXPECT_EQ(order,
            (std::vector<std::string>{"nameless", "p1", "p2", "p3", "p0", "p8", "p9", "p1"}));
}

TEST(ParseInclusionDate, AcceptsOnlyRealDaysInDayMonthYearForm) {
  struct Case {
    const char* text;
    bool valid;
  };
  const Case cases[] = {
      {"1/2/2024", true},    {"01/02/2024", true},  {"29/02/2024", true}, {"29/02/2023", false},
      {"31/04/2024", false}, {"2024-01-01", false}, {"1/2/24", false},    {"001/02/2024", false},
      {" 1/2/2024", false},  {"1/2/2024 ", false},  {"", false},          {"undefined", false},
      {"0/1/2024", false},   {"1/13/2024", false},  {"1/1/0000", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_inclusion_date(c.text).has_value(), c.valid);
  }
  EXPECT_LT(*parse_inclusion_date("31/12/2023"), *parse_inclusion_date("1/1/2024"));
}

TEST(FormatElapsed, ReadsLikeHoursMinutesSecondsWithDays) {
  using std::chrono::microseconds;
  struct Case {
    std::int64_t micros;
    const char* expected;
  };
  const Case cases[] = {
      {0, "0:00:00"},
      {5250000, "0:00:05.250000"},
      {3723000000, "1:02:03"},
      {86400000000, "1 day, 0:00:00"},
      {3LL * 86400000000 + 14706000001, "3 days, 4:05:06.000001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(format_elapsed(microseconds(c.micros)), c.expected);
  }
}

TEST(FormatElapsed, RoundsToTheNearestMicrosecond) {
  using std::chrono::nanoseconds;
  struct Case {
    std::int64_t nanos;
    const char* expected;
  };
  const Case cases[] = {
      {5'250'000'999, "0:00:05.250001"}, {5'250'000'499, "0:00:05.250000"},
      {1'999'999'999, "0:00:02"},        {499, "0:00:00"},
      {1'500, "0:00:00.000002"},  // a tie goes to the even microsecond
      {2'500, "0:00:00.000002"},         {86'399'999'999'600, "1 day, 0:00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(format_elapsed(nanoseconds(c.nanos)), c.expected);
  }
}

TEST(ParseThreadCount, AcceptsDigitsFromOneToTheMaximum) {
  struct Case {
    const char* entry;
    std::optional<int> expected;
  };
  const Case cases[] = {
      {"12", 12},
      {"40", 40},
      {"012", 12},
      {"1", 1},
      {"0", std::nullopt},
      {"41", std::nullopt},
      {"", std::nullopt},
      {"-3", std::nullopt},
      {"12a", std::nullopt},
      {" 12", std::nullopt},
      {"12 ", std::nullopt},
      {"00000000000000000000012", 12},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(parse_thread_count(c.entry, 40), c.expected);
  }
}

}  // namespace
}  // namespace kalvora::collection
