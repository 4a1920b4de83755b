/*
 * Holds the fixed word lists and turns draws from the caller's Rng into the answers, visit data
 * and lab results that generator_patient.cc places in a patient. Figures that depend on each other
 * are derived from one draw instead of being drawn apart. Braced lists are evaluated left to
 * right, so reordering the members of an object, or changing the length of a list, can alter what
 * a seed produces.
 */
#include "simulator/generator_vocabulary.h"

#include <cmath>

namespace kalvora::simulator {

using foundations::Json;

namespace {

// Each element of `choices` with probability `p`, in the order of `choices`.
Json subset(Rng& rng, const std::vector<std::string>& choices, double p) {
  // There is one draw per choice whatever the outcome, and the result can be empty: five choices
  // at 0.25 leave nothing about 24% of the time.
  Json out = Json::array();
  for (const auto& choice : choices) {
    if (rng.chance(p)) out.push_back(choice);
  }
  return out;
}

}  // namespace

// The list is a function-local static, built on the first call, so the returned reference stays
// valid for later callers. The codes must stay distinct from each other and from BIG_CENTRE_CODE,
// because they alone separate the pseudonyms of two centres: patient 1 is KV-LYO-0001 in one and
// KV-NIM-0001 in another. Several centres share a city, so the city cannot serve as a key.
const std::vector<CentreName>& centre_names() {
  static const std::vector<CentreName> names = {
      {"Hôpital Édouard-Herriot", "Lyon", "LYO"},
      {"CHU de Nîmes", "Nîmes", "NIM"},
      {"Hôpital de la Pitié-Salpêtrière", "Paris", "PSL"},
      {"CHU de Montpellier – Hôpital Lapeyronie", "Montpellier", "MTP"},
      {"CHU de Bordeaux – Hôpital Pellegrin", "Bordeaux", "BDX"},
      {"CHU Grenoble Alpes", "Grenoble", "GRE"},
      {"Hôpital Européen Georges-Pompidou", "Paris", "HEG"},
      {"CHU de Clermont-Ferrand – Hôpital Gabriel-Montpied", "Clermont-Ferrand", "CLF"},
      {"Hôpital Bicêtre", "Le Kremlin-Bicêtre", "BIC"},
      {"CHU de Rennes – Hôpital Pontchaillou", "Rennes", "REN"},
      {"CHU d'Angers", "Angers", "ANG"},
      {"CHRU de Brest – Hôpital de la Cavale Blanche", "Brest", "BRE"},
      {"CHU de Poitiers", "Poitiers", "POI"},
      {"CHU de Saint-Étienne", "Saint-Étienne", "STE"},
      {"CHU de Caen Normandie", "Caen", "CAE"},
      {"CHU Amiens-Picardie", "Amiens", "AMI"},
      {"CHU de Limoges – Hôpital Dupuytren", "Limoges", "LIM"},
      {"Hôpital Foch", "Suresnes", "FOC"},
      {"Centre hospitalier de Périgueux", "Périgueux", "PER"},
      {"Centre hospitalier de Valence", "Valence", "VAL"},
      {"Hôpital privé Jacques-Cartier", "Massy", "JCA"},
      {"CHRU de Nancy – Hôpital de Brabois", "Vandœuvre-lès-Nancy", "NAN"},
      {"CHU de Reims – Hôpital Robert-Debré", "Reims", "REI"},
      {"Centre hospitalier Annecy Genevois", "Épagny Metz-Tessy", "ANN"},
      {"CHU Dijon Bourgogne – Hôpital François-Mitterrand", "Dijon", "DIJ"},
      {"Hôpital Lariboisière", "Paris", "LAR"},
      {"CHRU de Tours – Hôpital Bretonneau", "Tours", "TOU"},
      {"CHU de Toulouse – Hôpital Purpan", "Toulouse", "TLS"},
      {"CHU de Nice – Hôpital Pasteur 2", "Nice", "NIC"},
      {"Hôpital de la Croix-Rousse", "Lyon", "CRX"},
      {"CHU de Lille – Hôpital Claude-Huriez", "Lille", "LIL"},
      {"Hôpital Cochin", "Paris", "COC"},
      {"Hôpital Necker-Enfants malades", "Paris", "NEC"},
      {"Centre hospitalier de Béziers", "Béziers", "BEZ"},
      {"Centre hospitalier d'Alès-Cévennes", "Alès", "ALE"},
      {"Hôpitaux universitaires de Strasbourg – Nouvel Hôpital Civil", "Strasbourg", "STR"},
      {"CHU de Nantes – Hôtel-Dieu", "Nantes", "NTE"},
      {"CHU de Rouen – Hôpital Charles-Nicolle", "Rouen", "ROU"},
      {"Centre hospitalier de Perpignan", "Perpignan", "PPN"},
      {"Centre hospitalier de Mâcon", "Mâcon", "MAC"},
      {"Clinique Pasteur", "Toulouse", "CPA"},
      {"CHU de Martinique – Hôpital Pierre-Zobda-Quitman", "Fort-de-France", "MAR"},
      {"CHU de La Réunion – Site Félix-Guyon", "Saint-Denis", "REU"},
      {"Hôpital d'instruction des armées Bégin", "Saint-Mandé", "BEG"},
      {"Centre hospitalier de Cholet", "Cholet", "CHO"},
      {"Groupe hospitalier Bretagne Sud", "Lorient", "LOR"},
      {"Hôpital Saint-Joseph", "Marseille", "SJO"},
      {"Centre hospitalier de Haguenau", "Haguenau", "HAG"},
  };
  return names;
}

const std::vector<std::string>& excluded_centre_names() {
  static const std::vector<std::string> names = {
      "Centre de test Kalvora", "Centre de formation – démonstration",
      "Centre de recette informatique"};
  return names;
}

// Twelve first and twelve last names give 144 combinations, drawn afresh for each patient, so one
// centre shows many investigators and a name can turn up in several centres.
std::string investigator_name(Rng& rng) {
  static const std::vector<std::string> first = {"Camille", "Hélène", "François", "Jérôme",
                                                 "Anaïs",   "Noémie", "Loïc",     "Zoé",
                                                 "Benoît",  "Cécile", "Mathéo",   "Gaëlle"};
  static const std::vector<std::string> last = {"Rousseau", "Lefèvre", "Girard",   "Mercier",
                                                "Dupré",    "Faure",   "Bérard",   "Garnier",
                                                "Chevalier", "Lemaître", "Brunet", "Ménard"};
  return "Dr " + rng.pick(first) + " " + rng.pick(last);
}

std::string termination_reason(Rng& rng) {
  static const std::vector<std::string> reasons = {
      "Retrait du consentement", "Perdu de vue", "Événement indésirable grave",
      "Décision de l'investigateur", "Décès"};
  return rng.pick(reasons);
}

Json demographics_answers(Rng& rng) {
  double weight = rng.real(45, 120, 1);
  long long height = rng.between(148, 198);
  // Computed instead of drawn so that it fits the other two, then rounded to one decimal: 70 kg at
  // 175 cm gives 22.857, scaled to 228.57, rounded to 229 and stored as 22.9.
  double bmi = std::round(weight / (height / 100.0) / (height / 100.0) * 10) / 10;
  return {{"weight_kg", weight},
          {"height_cm", height},
          {"bmi", bmi},
          {"smoking_status", rng.pick<std::string>({"Non-fumeur", "Fumeur", "Ancien fumeur"})},
          {"education_level", rng.pick<std::string>({"Primaire", "Secondaire", "Supérieur"})},
          {"lives_alone", rng.chance(0.3)}};
}

Json medical_history_answers(Rng& rng) {
  // The comorbidities array stays empty when nothing is drawn; no placeholder is added, unlike in
  // treatment_answers.
  return {{"comorbidities", subset(rng,
                                   {"Diabète", "Hypertension artérielle", "Insuffisance rénale",
                                    "Dyslipidémie", "Asthme"},
                                   0.25)},
          {"diagnosis_year", rng.between(1995, 2024)},
          {"previous_surgery", rng.pick<std::string>({"Oui", "Non"})},
          {"family_history", rng.pick<std::string>({"Oui", "Non", "Ne sait pas"})}};
}

Json eq5d_answers(Rng& rng) {
  // Six independent draws, so the two fillings that make_questionnaires sometimes gives a patient
  // will usually differ.
  return {{"mobility", rng.between(1, 5)},
          {"self_care", rng.between(1, 5)},
          {"usual_activities", rng.between(1, 5)},
          {"pain_discomfort", rng.between(1, 5)},
          {"anxiety_depression", rng.between(1, 5)},
          {"health_vas", rng.between(0, 100)}};
}

Json pain_answers(Rng& rng) {
  // The score is an object, not a bare number, and carries its maximum so that a reader can scale
  // the total. fatigue_answers uses the same shape.
  return {{"pain_score", {{"total", rng.between(0, 10)}, {"max", 10}}},
          {"pain_locations",
           subset(rng, {"Dos", "Genoux", "Hanches", "Épaules", "Mains"}, 0.3)},
          {"analgesic_use", rng.pick<std::string>({"Jamais", "Occasionnel", "Quotidien"})}};
}

Json fatigue_answers(Rng& rng) {
  // Drawn first because the mean derives from it. The range 9 to 63 keeps the mean between 1 and
  // 7; a total of 40 gives 4.444, stored as 4.44.
  long long total = rng.between(9, 63);
  // Sleep comes in half hours from 4 to 10: a draw of 17 becomes 8.5. Without the cast to double,
  // integer division would give 8.
  return {{"fss_score", {{"total", total}, {"max", 63}}},
          {"fss_mean", std::round(static_cast<double>(total) / 9 * 100) / 100},
          {"sleep_hours", static_cast<double>(rng.between(8, 20)) / 2}};
}

Json treatment_answers(Rng& rng) {
  Json treatments = subset(rng, {"Metformine", "Insuline", "IEC", "Bêtabloquant", "Statine"}, 0.3);
  // Guarantees a non-empty list in which Aucun stands alone. This happens in about 17% of calls,
  // 0.7 to the fifth power.
  if (treatments.empty()) treatments.push_back("Aucun");
  return {{"treatments", treatments},
          {"daily_dose_mg", rng.pick<double>({2.5, 5.0, 10.0, 500.0, 850.0, 1000.0})},
          {"adherence", rng.pick<std::string>({"Bonne", "Moyenne", "Mauvaise"})},
          {"comment", rng.pick<std::string>({"RAS", "Patient observant.",
                                             "Arrêt temporaire pour effets indésirables",
                                             "Oubli occasionnel du traitement du soir", ""})}};
}

Json visit_data(Rng& rng) {
  // make_visits calls this only for visits marked as done. The weight is a fresh draw, not linked
  // to the one in demographics_answers, and adverse_events is empty in about 60% of calls, 0.88 to
  // the fourth power.
  return {{"weight_kg", rng.real(45, 120, 1)},
          {"systolic_bp", rng.between(100, 170)},
          {"diastolic_bp", rng.between(60, 100)},
          {"adverse_events",
           subset(rng, {"Nausées", "Céphalées", "Vertiges", "Éruption cutanée"}, 0.12)},
          {"hospitalization", rng.chance(0.08)}};
}

Json lab_results(Rng& rng, std::string_view status) {
  // Results fill up with the status: nothing for Reçu, hba1c_percent alone for En cours, four
  // values otherwise. The strings must match those in make_lab_request exactly, since an unknown
  // status falls through to the full set.
  if (status == "Reçu") return Json::object();
  Json results = {{"hba1c_percent", rng.real(5.0, 9.5, 1)}};
  if (status == "En cours") return results;
  results["creatinine_umol_l"] = rng.between(50, 140);
  results["crp_mg_l"] = rng.real(0.1, 25.0, 2);
  results["ldl_g_l"] = rng.real(0.6, 2.2, 2);
  return results;
}

}  // namespace kalvora::simulator
