/*
 * Validates the parsed JSON of a rule's selection and transition cells and recognizes the reserved
 * labels. The two fault functions stop at the first bad step and return a finished warning, so an
 * empty text means that the steps are well formed. is_applicable_selection is a looser yes-or-no
 * test that ignores the action.
 */
#include "quality_checks/regression_rules.h"

#include <fmt/format.h>

#include "foundations/value_text.h"

namespace kalvora::quality_checks {

using foundations::Json;
using foundations::text_form;

namespace {

// The match is exact: "Include" or a non-text value is not an action.
bool is_action(const Json& value) {
  return value.is_string() && (value.get_ref<const std::string&>() == "include" ||
                               value.get_ref<const std::string&>() == "exclude");
}

// Only the presence of a dot is tested, not what stands on either side of it.
bool is_dotted_selector(const Json& value) {
  return value.is_string() && value.get_ref<const std::string&>().find('.') != std::string::npos;
}

}  // namespace

// Compares the whole label, so a difference in case or a trailing space makes it a normal rule.
bool is_special_label(std::string_view label) {
  return label == RULE_NEW_INCLUSIONS || label == RULE_DELETED_INCLUSIONS ||
         label == RULE_NEW_FIELDS || label == RULE_DELETED_FIELDS;
}

// An empty array has no faults. For [["include", "P.id"], ["keep", "P.x"]], step 0 passes and the
// warning names field_selection[1].
std::string first_selection_step_fault(const Json& steps, int row) {
  for (std::size_t index = 0; index < steps.size(); ++index) {
    const Json& step = steps[index];
    // The shape comes first because the checks below read step[0] and step[1], which must exist.
    if (!step.is_array() || step.size() != 2) {
      return fmt::format(
          "⚠ Row {}: field_selection[{}] must be array of 2 elements [action, selector], "
          "skipping rule",
          row, index);
    }
    if (!is_action(step[0])) {
      return fmt::format(
          "⚠ Row {}: field_selection[{}] action must be 'include' or 'exclude', got '{}', "
          "skipping rule",
          row, index, text_form(step[0]));
    }
    if (!is_dotted_selector(step[1])) {
      return fmt::format(
          "⚠ Row {}: field_selection[{}] selector must be string with dot notation (e.g., "
          "'*.*', 'group.*', 'group.field'), got '{}', skipping rule",
          row, index, text_form(step[1]));
    }
  }
  return {};
}

// Applies the same order of checks to four-element steps. The from and to values are not examined,
// so any JSON value is accepted there.
std::string first_transition_step_fault(const Json& steps, int row) {
  for (std::size_t index = 0; index < steps.size(); ++index) {
    const Json& step = steps[index];
    if (!step.is_array() || step.size() != 4) {
      return fmt::format(
          "⚠ Row {}: transitions[{}] must be array of 4 elements [action, field_selector, from, "
          "to], skipping",
          row, index);
    }
    if (!is_action(step[0])) {
      return fmt::format(
          "⚠ Row {}: transitions[{}] action must be 'include' or 'exclude', got '{}', skipping",
          row, index, text_form(step[0]));
    }
    if (!is_dotted_selector(step[1])) {
      return fmt::format(
          "⚠ Row {}: transitions[{}] field_selector must be string with dot notation (e.g., "
          "'*.*', 'group.*', 'group.field'), got '{}', skipping",
          row, index, text_form(step[1]));
    }
  }
  return {};
}

// An empty array is applicable, while null, as left by an empty cell, is not.
bool is_applicable_selection(const Json& field_selection) {
  if (!field_selection.is_array()) return false;
  for (const Json& step : field_selection) {
    if (!step.is_array() || step.size() != 2 || !is_dotted_selector(step[1])) return false;
  }
  return true;
}

}  // namespace kalvora::quality_checks
