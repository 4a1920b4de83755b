/*
 * Builds one synthetic patient from the caller's Rng, so the order of the draws is part of the
 * result: a draw added, dropped or moved changes what follows for the same seed. make_patient
 * settles identity, status and dates first, then assembles the record, questionnaires and visits
 * from them so that the sources agree. Some patients then lose one member through apply_defect,
 * and the lab request comes last because it depends on what that step left.
 */
#include "simulator/generator_patient.h"

#include <fmt/format.h>

#include "foundations/constants.h"
#include "simulator/civil_date.h"
#include "simulator/generator_vocabulary.h"

namespace kalvora::simulator {

using foundations::Json;

namespace {

// make_patient casts a drawn integer to this type, so the values must stay contiguous from 0 and
// DEFECT_KINDS must follow any change to the list.
enum class Defect {
  kNoPseudo,
  kNoTubeId,
  kNoClinicResearchData,
  kNullAnswers,
  kNoCategory,
  kNoQuestionnaires,
};
constexpr int DEFECT_KINDS = 6;

const long long FIRST_INCLUSION_DAY = days_from_civil({2022, 3, 1});
const long long LAST_INCLUSION_DAY = days_from_civil({2025, 3, 31});

Json item(const QuestionnaireKind& kind, Json answers) {
  return {{"questionnaire", {{"id", kind.id}, {"name", kind.name}, {"category", kind.category}}},
          {"answers", std::move(answers)}};
}

Json make_questionnaires(Rng& rng, bool pre_included) {
  Json items = Json::array();
  // These first two items are unconditional, so the array holds at least two entries; apply_defect
  // relies on that when it calls back().
  items.push_back(item(Q_DEMOGRAPHICS, demographics_answers(rng)));
  items.push_back(item(Q_MEDICAL_HISTORY, medical_history_answers(rng)));
  if (!pre_included) {
    // Kept in a variable because the repeat below is drawn only if a first filling exists: 0.9 *
    // 0.03, about 2.7% of these patients, get two.
    bool eq5d = rng.chance(0.9);
    if (eq5d) items.push_back(item(Q_EQ5D, eq5d_answers(rng)));
    if (rng.chance(0.8)) items.push_back(item(Q_PAIN, pain_answers(rng)));
    if (rng.chance(0.7)) items.push_back(item(Q_FATIGUE, fatigue_answers(rng)));
    if (rng.chance(0.85)) items.push_back(item(Q_TREATMENT, treatment_answers(rng)));
    // The platform sometimes keeps a second, later filling of the same
    // questionnaire under the same id.
    if (eq5d && rng.chance(0.03)) items.push_back(item(Q_EQ5D, eq5d_answers(rng)));
  } else if (rng.chance(0.3)) {
    items.push_back(item(Q_TREATMENT, treatment_answers(rng)));
  }
  return items;
}

void add_blocked_versions(Rng& rng, Json& protocol_inclusion) {
  // A single draw picks one of three shapes: below 0.25 a filled list, from there to 0.5 an empty
  // array, and otherwise no member at all, so readers meet both absent and empty.
  double draw = rng.unit();
  if (draw < 0.25) {
    Json versions = Json::array({{{"questionnaireId", Q_EQ5D.id}, {"version", 2}}});
    if (rng.chance(0.5)) versions.push_back({{"questionnaireId", Q_PAIN.id}, {"version", 1}});
    protocol_inclusion["blockedQcmVersions"] = versions;
  } else if (draw < 0.5) {
    protocol_inclusion["blockedQcmVersions"] = Json::array();
  }
}

std::string tube_id_for(Rng& rng, long long inclusion_day, long long serial) {
  int year = civil_from_days(inclusion_day).year;
  // An older labelling scheme, still found on some tubes, has a blank and a
  // slash: the tube id must be encoded in the request path.
  if (rng.chance(0.01)) return fmt::format("TB {}/{:05}", year, serial);
  // Serial 42 with a 2023 inclusion gives KV23-000042, or TB 2023/00042 under the older scheme.
  return fmt::format("KV{:02}-{:06}", year % 100, serial);
}

Json make_visits(Rng& rng, const std::string& id, const std::string& pseudo, long long inclusion_day) {
  Json visits = Json::object();
  auto visit = [&](int order, const char* name, long long day) {
    bool done = rng.chance(0.85);
    return Json{{"id", rng.uuid()},
                {"visitOrder", order},
                {"name", name},
                {"patientId", id},
                {"pseudo", pseudo},
                {"visitDate", french_text(day)},
                {"status", done ? "Réalisée" : "Planifiée"},
                {"data", done ? visit_data(rng) : Json::object()}};
  };
  // M12 is counted from the shifted M6 date, not from inclusion: for an inclusion on 2024-01-01
  // and a shift of 14 days, M6 is 2024-07-15 and M12 is 2025-01-13.
  long long six_months = inclusion_day + 182 + rng.between(-14, 14);
  visits["2"] = visit(2, "Visite M6", six_months);
  if (rng.chance(0.3)) visits["3"] = visit(3, "Visite M12", six_months + 182);
  return visits;
}

Json make_lab_request(Rng& rng, const std::string& tube_id, const std::string& pseudo,
                      long long sampling_day) {
  // Drawn ahead of the object because lab_results needs the same status. Validé fills three of the
  // five slots to weigh more.
  std::string status = rng.pick<std::string>({"Validé", "Validé", "Validé", "Reçu", "En cours"});
  return {{"id", rng.uuid()},
          {"tubeId", tube_id},
          {"status", status},
          {"patientPseudo", pseudo.empty() ? Json() : Json(pseudo)},
          {"samplingDate", iso_text(sampling_day)},
          {"receivedAt", iso_text(sampling_day + 1) + "T09:14:00.000Z"},
          {"laboratory", {{"name", "Laboratoire central Kalvora"}, {"city", "Lyon"}}},
          {"results", lab_results(rng, status)}};
}

// Damages one source and clears the fields of GeneratedPatient that mirror it, so that later steps
// do not link to a value the sources no longer show.
void apply_defect(Defect defect, GeneratedPatient& p) {
  auto& record = p.record["record"];
  switch (defect) {
    // Only the inclusion loses its pseudonym; the copy inside the record stays. The visits go too,
    // since the fixture finds them by the inclusion's pseudonym.
    case Defect::kNoPseudo:
      p.inclusion.erase("pseudo");
      p.pseudo.clear();
      p.visits = Json::object();
      break;
    case Defect::kNoTubeId:
      record["clinicResearchData"][0]["requestMetaData"].erase("tubeId");
      p.tube_id.clear();
      break;
    case Defect::kNoClinicResearchData:
      record["clinicResearchData"] = Json::array();
      p.tube_id.clear();
      break;
    case Defect::kNullAnswers:
      p.questionnaires.back()["answers"] = nullptr;
      break;
    case Defect::kNoCategory:
      p.questionnaires.back()["questionnaire"].erase("category");
      break;
    case Defect::kNoQuestionnaires:
      p.questionnaires = Json::array();
      break;
  }
}

}  // namespace

GeneratedPatient make_patient(Rng& rng, const CentrePlan& centre, int number,
                              const GeneratorOptions& options, long long& tube_serial) {
  GeneratedPatient p;
  p.id = rng.uuid();
  p.pseudo = fmt::format("KV-{}-{:04}", centre.code, number);
  p.pre_included = rng.chance(0.18);
  // Drawn independently of pre_included, so a patient can be both; the status text then stays
  // "Pré-incluse".
  p.terminated = rng.chance(0.06);
  long long inclusion_day = rng.between(FIRST_INCLUSION_DAY, LAST_INCLUSION_DAY);
  long long consent_day = inclusion_day - rng.between(0, 10);
  std::string status(p.pre_included ? STATUS_PRE_INCLUDED : STATUS_INCLUDED);

  p.inclusion = {{"id", p.id},
                 {"pseudo", p.pseudo},
                 {"status", status},
                 {"inclusionDate", french_text(inclusion_day)},
                 {"investigator", investigator_name(rng)},
                 {"createdAt", iso_text(inclusion_day) + "T10:30:00.000Z"}};

  Json termination = nullptr;
  if (p.terminated) {
    long long end_day = inclusion_day + rng.between(20, 400);
    termination = {{"date", iso_text(end_day)}, {"reason", termination_reason(rng)}};
  }
  Json protocol_inclusion = {{"protocolId", foundations::RC_KALVORA_PROTOCOL_ID},
                             {"status", status},
                             {"inclusionDate", iso_text(inclusion_day)},
                             {"consentDate", iso_text(consent_day)},
                             {"prematurelyTerminated", p.terminated},
                             {"termination", termination}};
  // Has to run before p.record is built, which takes a copy of protocol_inclusion.
  add_blocked_versions(rng, protocol_inclusion);
  // Incremented before use, so a counter starting at 0 labels the first tube 1. A number is spent
  // even if a defect later removes the tube id.
  p.tube_id = tube_id_for(rng, inclusion_day, ++tube_serial);
  bool female = rng.chance(0.52);
  p.record = {
      {"record",
       {{"id", rng.uuid()},
        {"patientId", p.id},
        {"pseudo", p.pseudo},
        {"patient",
         {{"birthYear", rng.between(1935, 2004)}, {"sex", female ? "F" : "M"}}},
        {"center", {{"id", centre.id}, {"name", centre.name}}},
        {"protocol_inclusions", Json::array({protocol_inclusion})},
        {"clinicResearchData",
         Json::array({{{"requestMetaData",
                        {{"tubeId", p.tube_id},
                         {"samplingDate", iso_text(inclusion_day)},
                         {"samplingSite", centre.city}}}}})}}}};
  p.questionnaires = make_questionnaires(rng, p.pre_included);
  p.visits = Json::object();
  if (!p.pre_included && rng.chance(0.65)) p.visits = make_visits(rng, p.id, p.pseudo, inclusion_day);

  // Must come after the questionnaires and visits are set, or they would overwrite the damage, and
  // before the lab request, which tests tube_id and copies pseudo.
  if (rng.chance(options.defect_rate)) {
    apply_defect(static_cast<Defect>(rng.between(0, DEFECT_KINDS - 1)), p);
  }
  if (!p.tube_id.empty() && rng.chance(options.lab_coverage)) {
    p.lab_request = make_lab_request(rng, p.tube_id, p.pseudo, inclusion_day);
  }
  return p;
}

}  // namespace kalvora::simulator
