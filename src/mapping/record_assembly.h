#pragma once
// Pieces of the record assembly that tests and the benchmark reach directly.

#include <string_view>

#include "foundations/json.h"
#include "mapping/field_config.h"

namespace kalvora::mapping {

// The "answers" of a questionnaire in the patient's questionnaire index (a
// mapping from questionnaire id to {"questionnaire": {...}, "answers": {...}}),
// or nullptr when the index is not a mapping or holds no such questionnaire.
// By name and by category the first match in index order wins.
const Json* _find_questionnaire_by_id(const Json& all_questionnaires, std::string_view id);
const Json* _find_questionnaire_by_name(const Json& all_questionnaires, std::string_view name);
const Json* _find_questionnaire_by_category(const Json& all_questionnaires,
                                            std::string_view category);

// The answers of the questionnaire that the field's source type and value
// name; nullptr as above, and for a field not read from a questionnaire.
const Json* _find_questionnaire_answers(const Json& all_questionnaires, const FieldConfig& field);

// The field's value in the questionnaire its source names, read along its
// path with the default "undefined"; the No-Data marker when there is no
// such questionnaire.
Json _get_field_value_from_questionnaire(const Json& all_questionnaires, const FieldConfig& field);

}  // namespace kalvora::mapping
