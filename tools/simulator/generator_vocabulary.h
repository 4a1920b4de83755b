#pragma once
// The words and value sets of generated fixtures: centre names, people,
// questionnaires and their answers. README.md lists them for whoever writes
// a mapping configuration against generated data; keep the two in step.

#include <string>
#include <string_view>
#include <vector>

#include "foundations/json.h"
#include "simulator/rng.h"

namespace kalvora::simulator {

struct CentreName {
  std::string name;
  std::string city;
  std::string code;  // three letters, used in pseudonyms
};

// Regular centres, in a fixed order.
const std::vector<CentreName>& centre_names();
// The names given to the three excluded test centres, in the order of
// their ids.
const std::vector<std::string>& excluded_centre_names();
inline constexpr std::string_view BIG_CENTRE_NAME = "Assistance Publique – Hôpitaux de Paris";
inline constexpr std::string_view BIG_CENTRE_CODE = "APH";

std::string investigator_name(Rng& rng);
std::string termination_reason(Rng& rng);

inline constexpr std::string_view STATUS_PRE_INCLUDED = "Pré-incluse";
inline constexpr std::string_view STATUS_INCLUDED = "Incluse";

struct QuestionnaireKind {
  std::string_view id;
  std::string_view name;
  std::string_view category;
};

inline constexpr QuestionnaireKind Q_DEMOGRAPHICS{"kv-demographics", "Données socio-démographiques",
                                                  "Inclusion"};
inline constexpr QuestionnaireKind Q_MEDICAL_HISTORY{"kv-medical-history", "Antécédents médicaux",
                                                     "Inclusion"};
inline constexpr QuestionnaireKind Q_EQ5D{"kv-eq5d", "Qualité de vie EQ-5D-5L", "Qualité de vie"};
inline constexpr QuestionnaireKind Q_PAIN{"kv-pain", "Évaluation de la douleur", "Suivi"};
inline constexpr QuestionnaireKind Q_FATIGUE{"kv-fatigue", "Échelle de fatigue FSS", "Suivi"};
inline constexpr QuestionnaireKind Q_TREATMENT{"kv-treatment", "Traitement en cours", "Traitement"};

// The answers object of each questionnaire.
foundations::Json demographics_answers(Rng& rng);
foundations::Json medical_history_answers(Rng& rng);
foundations::Json eq5d_answers(Rng& rng);
foundations::Json pain_answers(Rng& rng);
foundations::Json fatigue_answers(Rng& rng);
foundations::Json treatment_answers(Rng& rng);

// The "data" of a six-month visit that took place.
foundations::Json visit_data(Rng& rng);
// The "results" of a lab request in the given status ("Validé", "Reçu" or
// "En cours").
foundations::Json lab_results(Rng& rng, std::string_view status);

}  // namespace kalvora::simulator
