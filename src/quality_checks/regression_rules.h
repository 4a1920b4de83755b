#pragma once
// The regression rules: one per accepted row of the Regression_Check sheet.

#include <optional>
#include <string>
#include <string_view>

#include "foundations/json.h"

namespace kalvora::quality_checks {

inline constexpr std::string_view RULE_NEW_INCLUSIONS = "New Inclusions";
inline constexpr std::string_view RULE_DELETED_INCLUSIONS = "Deleted Inclusions";
inline constexpr std::string_view RULE_NEW_FIELDS = "New Fields";
inline constexpr std::string_view RULE_DELETED_FIELDS = "Deleted Fields";

struct RegressionRule {
  std::string bloc_title;
  std::string line_label;  // one of the four reserved labels, or a normal rule's
  double warning_threshold = 0;   // >= 0
  double critical_threshold = 0;  // >= 0
  // The parsed JSON of the cell, null for an empty cell, or the cell's
  // non-text value unchanged. Well-formed unless `_config_error` is set.
  foundations::Json field_selection;
  foundations::Json transitions;
  std::optional<std::string> bloc_scope;  // "all" or "any"; unset means "any"
  // The row drew a warning at load: a normal rule is then not evaluated.
  bool _config_error = false;
};

// True for the four labels whose counts are built in.
bool is_special_label(std::string_view label);

// Well-formed pipeline steps: [action, selector] with action "include" or
// "exclude", and [action, field_selector, from, to]; a selector is a text
// holding a dot. Each returns the warning text for the first faulty step of
// `steps` (an array), numbered from 0, or an empty text; `row` is the sheet
// row named in the warning.
std::string first_selection_step_fault(const foundations::Json& steps, int row);
std::string first_transition_step_fault(const foundations::Json& steps, int row);

// Whether a field selection can be applied as it stands: an array of
// two-element steps whose selectors are texts holding a dot (any action).
bool is_applicable_selection(const foundations::Json& field_selection);

}  // namespace kalvora::quality_checks
