/*
 * Builds one patient's output record from five JSON sources, following the plan of a loaded
 * configuration. The fields are computed in row order into a flat list of slots, and only then
 * moved into the output, group by group. Conditions and calculated fields read other fields
 * through a view of those slots, so the order of the rows affects the result. The plan is only
 * read here; what changes for a patient, including the cache of questionnaire answers, lives in
 * the Assembly made for that call.
 */
#include "mapping/record_assembly.h"

#include <string>
#include <utility>

#include "foundations/log.h"
#include "foundations/nested_value.h"
#include "foundations/value_text.h"
#include "mapping/custom_functions.h"
#include "mapping/field_plan.h"
#include "mapping/mapping.h"

namespace kalvora::mapping {
namespace {

using foundations::get_nested_value;
using foundations::is_no_data;
using foundations::text_form;
using foundations::values_equal;

// Marks a value that could not be found. Such a value skips true_if_any, the labels and the
// template, and a condition holding it does not hold back the field that depends on it.
constexpr std::string_view kUndefined = "undefined";
// The value of a field whose condition is false; the template leaves it unchanged.
constexpr std::string_view kNotApplicable = "N/A";

// Built once, on first use, and then shared by reference, which saves creating the string for each
// lookup. Initialization of a local static is thread-safe.
const Json& undefined_value() {
  static const Json value = std::string(kUndefined);
  return value;
}

bool is_text(const Json& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

// The field's value in a questionnaire's answers; the No-Data marker when
// there is no such questionnaire.
Json read_answers(const Json* answers, const FieldConfig& field) {
  // A null document in place of the answers makes get_nested_value give the No-Data marker instead
  // of the default, which keeps "no questionnaire" apart from "no such answer".
  static const Json kAbsent;
  return get_nested_value(answers != nullptr ? *answers : kAbsent, field.field_path,
                          undefined_value());
}

// Holds references only, so the five documents must outlive it. It is made and used within one
// call of process_inclusions_mapping.
struct Sources {
  const Json& inclusion;
  const Json& record;
  const Json& request;
  const Json& questionnaires;
  const Json& six_month_visit;
};

// Scans the index in order and passes over malformed entries. The comparison is exact, including
// case. The result points into the index and is valid as long as the index is unchanged.
const Json* find_questionnaire_by(const Json& all, std::string_view key, std::string_view wanted) {
  if (!all.is_object()) return nullptr;
  for (const auto& [id, entry] : all.items()) {
    if (!entry.is_object()) continue;
    auto questionnaire = entry.find("questionnaire");
    if (questionnaire == entry.end() || !questionnaire->is_object()) continue;
    auto value = questionnaire->find(key);
    if (value != questionnaire->end() && is_text(*value, wanted)) {
      auto answers = entry.find("answers");
      // The first match decides even when it has no answers; later entries with the same name or
      // category are not tried.
      return answers == entry.end() ? nullptr : &*answers;
    }
  }
  return nullptr;
}

// Used for the warning text only, so a missing key or a source that is not an object gives
// "Unknown" instead of an error.
std::string patient_part(const Json& inclusion, std::string_view key) {
  if (!inclusion.is_object()) return "Unknown";
  auto it = inclusion.find(key);
  return it == inclusion.end() ? "Unknown" : text_form(*it);
}

// The gate of a conditioned field: nullopt when the field is computed as
// usual, else the value it takes instead.
std::optional<Json> condition_gate(const FieldConfig& field, const FieldView& fields) {
  if (!field.field_condition.is_string()) return std::nullopt;
  const Json* condition = fields.find(field.field_condition.get_ref<const std::string&>());
  // A condition field that is not found, null or undefined lets the field be computed as usual;
  // only an explicit false blocks it.
  if (condition == nullptr || condition->is_null() || is_text(*condition, kUndefined)) {
    return std::nullopt;
  }
  // No conversion is attempted: the text "true" or the number 1 gives the error text, not a pass.
  if (!condition->is_boolean()) return Json("$$$$ Condition Field Error");
  if (!condition->get<bool>()) return Json(kNotApplicable);
  return std::nullopt;
}

// True when the value, or one element of an array value, equals the check or one of the checks.
// For the value [2, 5] and the checks [5, 7], 2 matches neither and 5 matches the first. An empty
// array on either side gives false.
bool is_member(const Json& value, const Json& checks) {
  auto matches = [&checks](const Json& element) {
    if (!checks.is_array()) return values_equal(element, checks);
    for (const Json& check : checks) {
      if (values_equal(element, check)) return true;
    }
    return false;
  };
  if (!value.is_array()) return matches(value);
  for (const Json& element : value) {
    if (matches(element)) return true;
  }
  return false;
}

// Gives the text.fr of the first label whose value equals the field's: 1 with {"value": 1, "text":
// {"fr": "Oui"}} becomes "Oui". An array value is compared as a whole, not element by element.
// When no label matches, the result is an error text holding the value.
Json apply_labels(const Json& value, const Json& labels) {
  auto label_of = [&value](const Json& label) -> std::optional<Json> {
    if (!label.is_object()) return std::nullopt;
    auto it = label.find("value");
    if (it == label.end() || !values_equal(*it, value)) return std::nullopt;
    auto text = label.find("text");
    if (text != label.end() && text->is_object()) {
      auto fr = text->find("fr");
      if (fr != text->end()) return *fr;
    }
    // A matching label without text.fr also ends the search, so a later label with the same value
    // is not used.
    return Json("$$$$ Value Error : " + text_form(value));
  };
  // A single label object is taken as a table of one.
  if (labels.is_array()) {
    for (const Json& label : labels) {
      if (auto found = label_of(label)) return std::move(*found);
    }
  } else if (auto found = label_of(labels)) {
    return std::move(*found);
  }
  return "$$$$ Value Error : " + text_form(value);
}

std::string join_elements(const Json& array) {
  std::string joined;
  // A flag is needed because the joined text may still be empty after the first element: ["", "a"]
  // must give "|a".
  bool first = true;
  for (const Json& element : array) {
    if (!first) joined.push_back('|');
    first = false;
    joined += text_form(element);
  }
  return joined;
}

// Replaces each placeholder in a single pass. For the pattern "$value ans" and 42, the match at 0
// adds "42", the search goes on from 6, and the rest " ans" is appended. Inserted text is not
// searched again, so a value that itself contains "$value" is not expanded.
std::string apply_template(const std::string& pattern, const Json& value) {
  static constexpr std::string_view kPlaceholder = "$value";
  std::string text = text_form(value);
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = pattern.find(kPlaceholder); at != std::string::npos;
       at = pattern.find(kPlaceholder, from)) {
    out.append(pattern, from, at - from);
    out += text;
    from = at + kPlaceholder.size();
  }
  // Adds what follows the last placeholder, or the whole pattern when it has none.
  out.append(pattern, from, std::string::npos);
  return out;
}

// One patient's record under construction.
class Assembly {
 public:
  // The view reads the same vector that run() fills, and each entry of answers_ starts at the
  // unresolved marker. One Assembly serves one patient, since the cached answers belong to these
  // sources.
  Assembly(const FieldPlan& plan, const Sources& sources)
      : plan_(plan),
        sources_(sources),
        values_(plan.slots.size()),
        view_(plan, values_),
        answers_(plan.questionnaire_key_count, &unresolved()) {}

  // The current row is set before its value is computed, so that lookups by name see only fields
  // of earlier rows. If two rows share a slot, the later value remains.
  void run() {
    for (std::size_t row = 0; row < plan_.fields.size(); ++row) {
      view_.set_current(row);
      values_[plan_.field_slots[row]] = field_value(row);
    }
  }
  // Not const, because store_record moves the values out; call it after run() and do not read the
  // values again afterwards.
  std::vector<Json>& values() { return values_; }

 private:
  // Only the address of this object matters. It tells "not looked up yet" from nullptr, which
  // means "looked up and not found"; with nullptr for both, a missing questionnaire would be
  // searched again for each of its fields.
  static const Json& unresolved() {
    static const Json marker;
    return marker;
  }

  // Several fields usually read one questionnaire: it is found once per
  // patient.
  const Json* answers(std::size_t row) {
    // A reference to the cache entry, so the assignment below stores the result. Rows with the
    // same key number must name the same questionnaire, because the first of them to ask decides
    // the answers for all.
    const Json*& answers = answers_[plan_.questionnaire_keys[row]];
    if (answers == &unresolved()) {
      answers = _find_questionnaire_answers(sources_.questionnaires, plan_.fields[row]);
    }
    return answers;
  }

  Json raw_value(std::size_t row) {
    const FieldConfig& field = plan_.fields[row];
    // Tested before the source type, because a calculated field's source_id is the function and
    // its field_path holds the arguments instead of a path.
    if (field.calculated) {
      return _execute_custom_function(field.source_id, field.field_path, view_, plan_.patterns);
    }
    switch (field.source_type) {
      case SourceType::kQuestionnaireId:
      case SourceType::kQuestionnaireName:
      case SourceType::kQuestionnaireCategory: return read_answers(answers(row), field);
      case SourceType::kRecord:
        return get_nested_value(sources_.record, field.field_path, undefined_value());
      case SourceType::kInclusion:
        return get_nested_value(sources_.inclusion, field.field_path, undefined_value());
      case SourceType::kRequest:
        return get_nested_value(sources_.request, field.field_path, undefined_value());
      case SourceType::kSixMonthVisit:
        return get_nested_value(sources_.six_month_visit, field.field_path, undefined_value());
      case SourceType::kNone: break;
    }
    return "$$$$ Unknown Source Type: None";
  }

  // The order of the steps matters. A raw [1, 3] with true_if_any 3 becomes true, a label for true
  // may turn that into "Oui", and the template "$value !" then gives "Oui !". A value from the
  // gate skips the source, true_if_any and the labels but still reaches the template step.
  Json field_value(std::size_t row) {
    const FieldConfig& field = plan_.fields[row];
    std::optional<Json> gated = condition_gate(field, view_);
    Json value;
    if (gated) {
      value = std::move(*gated);
    } else {
      value = raw_value(row);
      // The marker is replaced by "undefined" after the warning, so it does not reach the steps
      // below or the record.
      if (is_no_data(value)) {
        foundations::log().warning("No '" + std::string(source_type_name(field.source_type)) +
                                   "' data source found for Patient " +
                                   patient_part(sources_.inclusion, "id") + " / " +
                                   patient_part(sources_.inclusion, "pseudo") +
                                   " (Field: " + field.field_name + ")");
        value = undefined_value();
      }
      // Without this test true_if_any would turn a missing value into false, and the labels would
      // turn it into an error text.
      if (!is_text(value, kUndefined)) {
        if (!field.true_if_any.is_null()) value = is_member(value, field.true_if_any);
        if (!field.value_labels.is_null()) value = apply_labels(value, field.value_labels);
      }
    }

    // Comes after true_if_any and the labels, which need the elements, and before the template,
    // which takes only simple values. [1, 2] becomes "1|2", and {"total": 12, "max": 20} becomes
    // "12/20".
    if (value.is_array()) {
      value = join_elements(value);
    } else if (value.is_object() && value.contains("total") && value.contains("max")) {
      value = text_form(value["total"]) + "/" + text_form(value["max"]);
    }
    if (field.field_template.is_string() && !is_text(value, kUndefined) &&
        !is_text(value, kNotApplicable) &&
        (value.is_string() || value.is_number() || value.is_boolean())) {
      value = apply_template(field.field_template.get_ref<const std::string&>(), value);
    }
    return value;
  }

  const FieldPlan& plan_;
  const Sources& sources_;
  std::vector<Json> values_;
  SlotView view_;
  std::vector<const Json*> answers_;
};

// Moves the computed values into the output. A record that already has members is merged by key,
// so its other groups and fields stay; an empty one is built directly in plan order.
void store_record(const FieldPlan& plan, std::vector<Json>& values, Json& output) {
  if (!output.is_object()) output = Json::object();
  // Read once before the loop, since the output stops being empty as soon as the first group is
  // added.
  bool fresh = output.empty();
  for (std::size_t group = 0; group < plan.groups.size(); ++group) {
    const auto& slots = plan.layout[group];
    if (!fresh) {
      Json& target = output[plan.groups[group]];
      for (std::size_t slot : slots) target[plan.slots[slot].name] = std::move(values[slot]);
      continue;
    }
    // The layout is unique by construction, so members are appended without
    // the duplicate search that ordered insertion would make.
    Json fields = Json::object();
    // Reaches the vector beneath the ordered object. Nothing checks for repeated names here, so a
    // layout with a duplicate would produce two members with the same key.
    auto& members = static_cast<Json::object_t::Container&>(fields.get_ref<Json::object_t&>());
    members.reserve(slots.size());
    for (std::size_t slot : slots) members.emplace_back(plan.slots[slot].name, std::move(values[slot]));
    static_cast<Json::object_t::Container&>(output.get_ref<Json::object_t&>())
        .emplace_back(plan.groups[group], std::move(fields));
  }
}

}  // namespace

// The id is the key of the index itself, so this is a direct lookup, and an "id" inside the
// questionnaire is not consulted.
const Json* _find_questionnaire_by_id(const Json& all_questionnaires, std::string_view id) {
  if (!all_questionnaires.is_object()) return nullptr;
  auto entry = all_questionnaires.find(id);
  if (entry == all_questionnaires.end() || !entry->is_object()) return nullptr;
  auto answers = entry->find("answers");
  return answers == entry->end() ? nullptr : &*answers;
}

const Json* _find_questionnaire_by_name(const Json& all_questionnaires, std::string_view name) {
  return find_questionnaire_by(all_questionnaires, "name", name);
}

const Json* _find_questionnaire_by_category(const Json& all_questionnaires,
                                            std::string_view category) {
  return find_questionnaire_by(all_questionnaires, "category", category);
}

const Json* _find_questionnaire_answers(const Json& all_questionnaires, const FieldConfig& field) {
  switch (field.source_type) {
    case SourceType::kQuestionnaireId:
      return _find_questionnaire_by_id(all_questionnaires, field.source_value);
    case SourceType::kQuestionnaireName:
      return _find_questionnaire_by_name(all_questionnaires, field.source_value);
    case SourceType::kQuestionnaireCategory:
      return _find_questionnaire_by_category(all_questionnaires, field.source_value);
    default: return nullptr;
  }
}

// Searches on each call, without the per-patient cache of the Assembly. Both go through
// read_answers, so they treat a missing questionnaire alike.
Json _get_field_value_from_questionnaire(const Json& all_questionnaires, const FieldConfig& field) {
  return read_answers(_find_questionnaire_answers(all_questionnaires, field), field);
}

const Json* get_value_from_inclusion(const Json& inclusion, std::string_view field_name) {
  return RecordView(inclusion).find(field_name);
}

void process_inclusions_mapping(const InclusionsMappingConfig& config, Json& output_inclusion,
                                const Json& inclusion_data, const Json& record_data,
                                const Json& request_data, const Json& all_questionnaires,
                                const Json& six_month_visit_data) {
  const Sources sources{inclusion_data, record_data, request_data, all_questionnaires,
                        six_month_visit_data};
  // Keeps a reference to the local sources, which therefore have to be declared first.
  Assembly assembly(config.plan(), sources);
  assembly.run();
  // The output is touched only after all fields are computed, so an exception during run() leaves
  // it as it was.
  store_record(config.plan(), assembly.values(), output_inclusion);
}

}  // namespace kalvora::mapping
