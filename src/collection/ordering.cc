#include "collection/ordering.h"

#include <algorithm>
#include <limits>
#include <tuple>

#include "foundations/value_text.h"

namespace kalvora::collection {

using foundations::Json;

namespace {

double count_of(const Json& organization, const char* member) {
  auto it = organization.find(member);
  if (it == organization.end() || !it->is_number()) return 0;
  return it->get<double>();
}

std::string text_of(const Json* value) {
  if (value == nullptr || value->is_null()) return {};
  return foundations::text_form(*value);
}

const Json* field_of(const Json& record, const char* group, const char* field) {
  if (!record.is_object()) return nullptr;
  auto g = record.find(group);
  if (g == record.end() || !g->is_object()) return nullptr;
  auto f = g->find(field);
  return f == g->end() ? nullptr : &*f;
}

// Days from civil date, valid for the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct InclusionKey {
  std::string organisation;
  std::int64_t date;
  std::string pseudo;
  bool operator<(const InclusionKey& o) const {
    return std::tie(organisation, date, pseudo) < std::tie(o.organisation, o.date, o.pseudo);
  }
};

}  // namespace

void sort_organizations(std::vector<Json>& organizations) {
  std::vector<std::pair<std::pair<double, std::string>, Json>> keyed;
  keyed.reserve(organizations.size());
  for (auto& org : organizations) {
    const Json* name = org.is_object() && org.contains("name") ? &org["name"] : nullptr;
    keyed.push_back({{-count_of(org, "patients_count"), text_of(name)}, std::move(org)});
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < keyed.size(); ++i) organizations[i] = std::move(keyed[i].second);
}

std::optional<std::int64_t> parse_inclusion_date(const std::string& text) {
  auto first = text.find('/');
  if (first == std::string::npos) return std::nullopt;
  auto second = text.find('/', first + 1);
  if (second == std::string::npos) return std::nullopt;
  std::string_view s(text);
  auto day = s.substr(0, first), month = s.substr(first + 1, second - first - 1),
       year = s.substr(second + 1);
  if (!is_digits(day) || day.size() > 2 || !is_digits(month) || month.size() > 2 ||
      !is_digits(year) || year.size() != 4) {
    return std::nullopt;
  }
  int d = std::stoi(std::string(day)), m = std::stoi(std::string(month)),
      y = std::stoi(std::string(year));
  static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1 || m < 1 || m > 12 || d < 1) return std::nullopt;
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  int month_days = DAYS[m - 1] + (m == 2 && leap ? 1 : 0);
  if (d > month_days) return std::nullopt;
  return days_from_civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
}

void sort_inclusions(std::vector<Json>& records) {
  std::vector<std::pair<InclusionKey, std::size_t>> keys;
  keys.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    const Json& r = records[i];
    const Json* date = field_of(r, "Inclusion", "Inclusion_Date");
    std::optional<std::int64_t> day;
    if (date != nullptr && date->is_string()) day = parse_inclusion_date(date->get<std::string>());
    keys.push_back({{text_of(field_of(r, "Patient_Identification", "Organisation_Name")),
                     day.value_or(std::numeric_limits<std::int64_t>::max()),
                     text_of(field_of(r, "Patient_Identification", "Pseudo"))},
                    i});
  }
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Json> sorted;
  sorted.reserve(records.size());
  for (const auto& [key, index] : keys) sorted.push_back(std::move(records[index]));
  records = std::move(sorted);
}

std::string format_elapsed(std::chrono::nanoseconds elapsed) {
  using namespace std::chrono;
  std::int64_t total = round<microseconds>(elapsed).count();
  std::int64_t micros = total % 1000000;
  std::int64_t seconds = total / 1000000;
  std::int64_t days = seconds / 86400;
  seconds %= 86400;
  std::string out;
  if (days > 0) out = std::to_string(days) + (days == 1 ? " day, " : " days, ");
  char buf[48];
  std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  out += buf;
  if (micros != 0) {
    std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(micros));
    out += buf;
  }
  return out;
}

std::optional<int> parse_thread_count(const std::string& entry, int max) {
  if (!is_digits(entry)) return std::nullopt;
  auto first = entry.find_first_not_of('0');
  if (first == std::string::npos) return std::nullopt;
  if (entry.size() - first > 3) return std::nullopt;
  int value = std::stoi(entry.substr(first));
  if (value < 1 || value > max) return std::nullopt;
  return value;
}

}  // namespace kalvora::collection
