#pragma once
// The vocabulary of the non-regression rules: undefined values, equality,
// selectors, and the field-selection and transition pipelines.

#include <compare>
#include <string>
#include <string_view>
#include <vector>

#include "foundations/json.h"

namespace kalvora::quality_checks {

// A field of an inclusion record.
struct FieldRef {
  std::string group;
  std::string field;

  std::string qualified_name() const { return group + "." + field; }
  auto operator<=>(const FieldRef&) const = default;
};

// One changed field of a pair of records. The views and pointers refer into
// the two records, which outlive the entry.
struct ChangeEntry {
  std::string_view group;
  std::string_view field;
  const foundations::Json* old_value = nullptr;
  const foundations::Json* new_value = nullptr;
  bool is_checked = false;
};

// null, "" and "undefined" (the value of a field that has none).
bool _is_undefined(const foundations::Json& value);

// Both undefined, or equal by value equality (2 equals 2.0, true equals 1).
bool _values_are_equal(const foundations::Json& a, const foundations::Json& b);

// "*.*" matches every field; otherwise "group.field" split at the first dot,
// "*" standing for any group or any field.
bool _field_selector_matches_pattern(std::string_view selector, std::string_view group,
                                     std::string_view field);

// Whether a field selection (an applicable array of [action, selector] steps)
// keeps the field: the last step whose selector matches decides, "include"
// keeping it and "exclude" dropping it; other actions change nothing.
bool is_field_selected(const foundations::Json& field_selection, std::string_view group,
                       std::string_view field);

// The selected fields among `available`, in (group, field) order. An absent,
// empty or non-array selection selects nothing.
std::vector<FieldRef> _apply_field_selection_pipeline(const std::vector<FieldRef>& available,
                                                      const foundations::Json& field_selection);

// The fields present in both records (groups that are mappings in both),
// filtered by the selection, in (group, field) order.
std::vector<FieldRef> _build_candidate_fields(const foundations::Json& new_record,
                                              const foundations::Json& old_record,
                                              const foundations::Json& field_selection);

// "*undefined" passes an undefined value, "*defined" any other, "*" anything;
// any other pattern passes only a value equal to it (value equality, without
// the undefined rule). Both sides must pass.
bool _transition_matches(const foundations::Json& old_value, const foundations::Json& new_value,
                         const foundations::Json& from_pattern,
                         const foundations::Json& to_pattern);

// Sets `is_checked` ("include") or clears it ("exclude") on every entry that
// the selector and the two patterns match; the others keep their state.
void _apply_pipeline_step(std::vector<ChangeEntry>& changes, std::string_view action,
                          std::string_view selector, const foundations::Json& from_pattern,
                          const foundations::Json& to_pattern);

}  // namespace kalvora::quality_checks
