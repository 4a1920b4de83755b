/*
 * Builds a synthetic study as one JSON document with the eight members that index_fixture reads.
 * plan_centres draws the centres first; generate_fixture then makes patients centre by centre and
 * spreads their parts over the sections by patient id, pseudonym or tube id. Random choices come
 * from one Rng passed along, so adding or reordering a draw changes what follows for the same
 * seed. Statistics are counted from the patients made, and only afterwards are some of them
 * spoiled. Options must have passed check_generator_options, since generate_fixture does not check
 * them.
 */
#include "simulator/generator.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "foundations/constants.h"
#include "simulator/generator_patient.h"
#include "simulator/generator_vocabulary.h"

namespace kalvora::simulator {

using foundations::Json;

namespace {

constexpr int MAX_ORGANIZATIONS = 10000;
constexpr int MAX_PATIENTS = 200000;

// Adds a member known to be new. Json's own operator[] looks for the key
// first, one comparison per member, which makes a large study quadratic.
void append_member(Json& object, std::string key, Json value) {
  using Members = std::vector<std::pair<const std::string, Json>>;
  // The object type derives from a vector of these pairs, so the cast reaches the vector's own
  // emplace_back. That one does not look for duplicates: a key added twice would be stored twice.
  static_cast<Members&>(object.get_ref<Json::object_t&>()).emplace_back(std::move(key), std::move(value));
}

// Patients per regular centre: a few large centres, a long tail of small
// ones (weights falling as 1/rank^1.2), in a random order of centres.
std::vector<int> centre_sizes(Rng& rng, int centres, int patients) {
  std::vector<double> weights(static_cast<std::size_t>(centres));
  double sum = 0;
  for (int i = 0; i < centres; ++i) sum += weights[i] = 1 / std::pow(i + 1, 1.2);
  std::vector<int> sizes(weights.size());
  int given = 0;
  // Rounding down leaves patients over, which the next loop hands out one by one from the largest
  // centre. For 3 centres and 10 patients the weights 1, 0.435 and 0.268 give 5, 2 and 1; the two
  // left over make it 6, 3 and 1.
  for (int i = 0; i < centres; ++i) given += sizes[i] = static_cast<int>(patients * weights[i] / sum);
  for (int i = 0; given < patients; i = (i + 1) % centres, ++given) ++sizes[i];
  for (int i = centres - 1; i > 0; --i) std::swap(sizes[i], sizes[rng.between(0, i)]);
  return sizes;
}

std::vector<CentrePlan> plan_centres(Rng& rng, const GeneratorOptions& options) {
  std::vector<CentrePlan> plans;
  const auto& names = centre_names();
  std::vector<int> sizes = centre_sizes(rng, options.organizations, options.patients);
  for (int i = 0; i < options.organizations; ++i) {
    const CentreName& base = names[i % names.size()];
    // Counts how often the name list has been used up. With a list of 30 names, centre 30 takes
    // the first name again, as "site 2" and with 2 appended to its code.
    int round = i / static_cast<int>(names.size());
    CentrePlan plan;
    plan.id = rng.uuid();
    plan.name = round == 0 ? base.name : fmt::format("{} – site {}", base.name, round + 1);
    plan.city = base.city;
    plan.code = round == 0 ? base.code : fmt::format("{}{}", base.code, round + 1);
    plan.patients = sizes[i];
    plans.push_back(plan);
  }
  // The big centre comes on top of organizations and patients; neither count includes it.
  if (options.big_organization > 0) {
    plans.push_back({rng.uuid(), std::string(BIG_CENTRE_NAME), "Paris",
                     std::string(BIG_CENTRE_CODE), options.big_organization, false});
  }
  // i reads two fixed lists, so the cap of 3 in check_generator_options must not exceed their
  // length.
  for (int i = 0; i < options.excluded_centers; ++i) {
    plans.push_back({std::string(foundations::RC_KALVORA_EXCLUDED_CENTERS[i]),
                     excluded_centre_names()[i], "Lyon", fmt::format("TST{}", i + 1),
                     static_cast<int>(rng.between(2, 6)), true});
  }
  // The platform lists organizations in no useful order.
  for (std::size_t i = plans.size(); i > 1; --i) {
    std::swap(plans[i - 1], plans[static_cast<std::size_t>(rng.between(0, static_cast<long long>(i) - 1))]);
  }
  return plans;
}

// index only sets the day of createdAt: the remainder keeps it within 03 to 27, so 24 gives 27 and
// 25 starts again at 03.
Json organization_object(const CentrePlan& plan, int index) {
  return {{"id", plan.id},
          {"name", plan.name},
          {"code", plan.code},
          {"city", plan.city},
          {"country", "France"},
          {"type", plan.excluded ? "Test" : "Centre investigateur"},
          {"isActive", true},
          {"createdAt", fmt::format("2022-01-{:02}T08:00:00.000Z", 3 + index % 25)}};
}

// Makes one statistic disagree with its inclusions in one of the ways a
// platform's counters drift.
void spoil_statistic(Rng& rng, Json& statistic) {
  switch (rng.between(0, 3)) {
    case 0: statistic["included"] = statistic["included"].get<int>() + 1; break;
    case 1: statistic["totalInclusions"] = statistic["totalInclusions"].get<int>() + 2; break;
    case 2:
      statistic["prematurelyTerminated"] = statistic["prematurelyTerminated"].get<int>() + 1;
      break;
    default:
      // A missing counter could be read as 0, so erasing it only makes a difference when it was
      // above 0; a 0 is changed to 3 instead.
      if (statistic["preIncluded"].get<int>() > 0) {
        statistic.erase("preIncluded");
      } else {
        statistic["preIncluded"] = 3;
      }
  }
}

}  // namespace

std::string check_generator_options(const GeneratorOptions& o) {
  if (o.organizations < 1 || o.organizations > MAX_ORGANIZATIONS) {
    return fmt::format("--organizations lies in 1..{}", MAX_ORGANIZATIONS);
  }
  if (o.patients < 0 || o.patients > MAX_PATIENTS) {
    return fmt::format("--patients lies in 0..{}", MAX_PATIENTS);
  }
  if (o.big_organization < 0 || o.big_organization > MAX_PATIENTS) {
    return fmt::format("--big-organization lies in 0..{}", MAX_PATIENTS);
  }
  if (o.excluded_centers < 0 || o.excluded_centers > 3) return "--excluded-centers lies in 0..3";
  // generate_fixture spoils this many different regular centres, so there must be at least as
  // many; a big centre only widens the choice.
  if (o.incoherent_statistics < 0 || o.incoherent_statistics > o.organizations) {
    return "--incoherent-statistics lies between 0 and the number of organizations";
  }
  // The negated form also refuses NaN, for which both comparisons are false.
  if (!(o.defect_rate >= 0 && o.defect_rate <= 1)) return "--defect-rate lies between 0 and 1";
  if (!(o.lab_coverage >= 0 && o.lab_coverage <= 1)) return "--lab-coverage lies between 0 and 1";
  if (o.username.empty() || o.password.empty()) return "--username and --password must not be empty";
  return {};
}

Json generate_fixture(const GeneratorOptions& options) {
  Rng rng(options.seed);
  Json fixture = {{"users", Json::array({{{"username", options.username},
                                          {"password", options.password},
                                          {"userId", rng.uuid()}}})},
                  {"organizations", Json::array()},
                  {"statistics", Json::object()},
                  {"inclusions", Json::object()},
                  {"records", Json::object()},
                  {"questionnaires", Json::object()},
                  {"visits", Json::object()},
                  {"lab_requests", Json::object()}};

  std::vector<CentrePlan> plans = plan_centres(rng, options);
  long long tube_serial = 0;
  // These references hold only while no member is added to fixture itself, whose members lie in a
  // vector that may move as it grows. That is why all sections are created empty above.
  Json& records = fixture["records"];
  Json& questionnaires = fixture["questionnaires"];
  Json& visits = fixture["visits"];
  Json& lab_requests = fixture["lab_requests"];
  std::vector<std::string> regular_ids;
  for (std::size_t i = 0; i < plans.size(); ++i) {
    const CentrePlan& plan = plans[i];
    fixture["organizations"].push_back(organization_object(plan, static_cast<int>(i)));
    if (!plan.excluded) regular_ids.push_back(plan.id);
    Json inclusions = Json::array();
    int pre_included = 0, included = 0, terminated = 0;
    for (int number = 1; number <= plan.patients; ++number) {
      GeneratedPatient p = make_patient(rng, plan, number, options, tube_serial);
      // A terminated patient counts only as terminated, even when pre_included is set too, so the
      // three counters add up to plan.patients.
      terminated += p.terminated;
      pre_included += !p.terminated && p.pre_included;
      included += !p.terminated && !p.pre_included;
      inclusions.push_back(std::move(p.inclusion));
      // Patient ids, and the pseudonyms and tube ids below, must be unique across the whole study,
      // as append_member does not merge.
      append_member(records, p.id, std::move(p.record));
      append_member(questionnaires, p.id, std::move(p.questionnaires));
      if (!p.pseudo.empty() && !p.visits.empty()) append_member(visits, p.pseudo, std::move(p.visits));
      if (!p.lab_request.is_null()) append_member(lab_requests, p.tube_id, std::move(p.lab_request));
    }
    append_member(fixture["inclusions"], plan.id, std::move(inclusions));
    append_member(fixture["statistics"], plan.id,
                  {{"totalInclusions", plan.patients},
                   {"preIncluded", pre_included},
                   {"included", included},
                   {"prematurelyTerminated", terminated}});
  }

  for (int i = 0; i < options.incoherent_statistics; ++i) {
    // Drawing from i onwards and swapping the pick into place i keeps earlier picks out of reach,
    // so no centre is spoiled twice. Excluded centres are not in regular_ids and keep their true
    // counts.
    std::size_t pick = static_cast<std::size_t>(rng.between(i, static_cast<long long>(regular_ids.size()) - 1));
    std::swap(regular_ids[static_cast<std::size_t>(i)], regular_ids[pick]);
    spoil_statistic(rng, fixture["statistics"][regular_ids[static_cast<std::size_t>(i)]]);
  }
  return fixture;
}

}  // namespace kalvora::simulator
