#include "quality_checks/coherence_check.h"

#include <fmt/format.h>

#include <optional>

#include "foundations/nested_value.h"
#include "foundations/value_text.h"
#include "quality_checks/lower_case.h"
#include "quality_checks/report_lines.h"

namespace kalvora::quality_checks {

using foundations::Json;

namespace {

enum Counter { kPatients, kPreincluded, kIncluded, kPrematurelyTerminated };

// A missing or non-numeric counter counts as 0; a fractional one by its whole part.
std::int64_t platform_counter(const Json& organization, const char* name) {
  if (!organization.is_object()) return 0;
  auto it = organization.find(name);
  if (it == organization.end() || !it->is_number()) return 0;
  if (it->is_number_float()) return static_cast<std::int64_t>(it->get<double>());
  return it->get<std::int64_t>();
}

Counters platform_counters(const Json& organization) {
  return {platform_counter(organization, "patients_count"),
          platform_counter(organization, "preincluded_count"),
          platform_counter(organization, "included_count"),
          platform_counter(organization, "prematurely_terminated_count")};
}

const Json& status_path() {
  static const Json PATH = Json::array({"Inclusion", "Inclusion_Status"});
  return PATH;
}

const Json& organization_path() {
  static const Json PATH = Json::array({"Patient_Identification", "Organisation_Id"});
  return PATH;
}

// An absent group or field, or a null value, reads as the empty text.
Json read_field(const Json& record, const Json& path) {
  static const Json EMPTY_TEXT = "";
  Json value = foundations::get_nested_value(record, path, EMPTY_TEXT);
  return value.is_null() ? EMPTY_TEXT : value;
}

// The counter besides patients that a record adds to, if any.
std::optional<Counter> classify(const Json& record) {
  Json status = read_field(record, status_path());
  if (!status.is_string()) return std::nullopt;
  const std::string& text = status.get_ref<const std::string&>();
  if (text.ends_with(" - AP")) return kPrematurelyTerminated;
  std::string lower = lower_case_for_latin1_match(text);
  if (lower.starts_with("pré-incluse")) return kPreincluded;
  if (lower.starts_with("incluse")) return kIncluded;
  return std::nullopt;
}

void count(std::optional<Counter> counter, Counters& counters) {
  ++counters[kPatients];
  if (counter) ++counters[*counter];
}

struct ClassifiedRecord {
  Json organization_id;
  std::optional<Counter> counter;
};

std::string quadruple(const Counters& c) {
  return fmt::format("{}/{}/{}/{}", c[0], c[1], c[2], c[3]);
}

std::string comparison(std::string_view name, const Counters& platform, const Counters& detail) {
  return fmt::format("{} - Stats({}) vs Detail({})", name, quadruple(platform), quadruple(detail));
}

}  // namespace

Counters _calculate_detail_counters_with_ap(const std::vector<Json>& inclusions,
                                            const Json* organization_id) {
  Counters counters{};
  for (const Json& record : inclusions) {
    if (organization_id != nullptr &&
        !foundations::values_equal(read_field(record, organization_path()), *organization_id)) {
      continue;
    }
    count(classify(record), counters);
  }
  return counters;
}

bool coherence_check(console::Console& console, const std::vector<Json>& inclusions,
                     const std::vector<Json>& organizations) {
  console.print();
  print_line(console, "═══ Coherence Check ═══", Tone::kBold);
  console.print();

  Counters platform_total{};
  for (const Json& organization : organizations) {
    Counters counters = platform_counters(organization);
    for (std::size_t i = 0; i < counters.size(); ++i) platform_total[i] += counters[i];
  }
  // Each record is read and classified once, not once per organization.
  std::vector<ClassifiedRecord> classified;
  classified.reserve(inclusions.size());
  Counters detail_total{};
  for (const Json& record : inclusions) {
    classified.push_back({read_field(record, organization_path()), classify(record)});
    count(classified.back().counter, detail_total);
  }
  bool has_critical = platform_total != detail_total;
  const Status total_status = has_critical ? Status::kCritical : Status::kOk;
  print_line(console, {{status_symbol(total_status)},
                       {" "},
                       {comparison("TOTAL", platform_total, detail_total),
                        status_tone(total_status)}});

  static const Json NO_ID = nullptr;
  for (const Json& organization : organizations) {
    const Json* id = &NO_ID;
    if (organization.is_object()) {
      if (auto it = organization.find("id"); it != organization.end()) id = &*it;
    }
    const Counters platform = platform_counters(organization);
    Counters detail{};
    for (const ClassifiedRecord& record : classified) {
      if (foundations::values_equal(record.organization_id, *id)) count(record.counter, detail);
    }
    if (platform == detail) continue;
    has_critical = true;
    std::string name = "Unknown";
    if (organization.is_object()) {
      if (auto it = organization.find("name"); it != organization.end() && !it->is_null()) {
        name = foundations::text_form(*it);
      }
    }
    print_line(console, {{"  "},
                         {status_symbol(Status::kCritical)},
                         {" "},
                         {comparison(name, platform, detail), Tone::kRed}});
  }
  return has_critical;
}

}  // namespace kalvora::quality_checks
