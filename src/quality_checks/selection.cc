/*
 * Decides which fields of two records are compared and which of their changes count. Candidate
 * fields are those present in both records, and a field selection then filters them by its last
 * matching step. Transition steps instead edit is_checked in place, one call per step, so the
 * caller must apply them in rule order for later steps to override earlier ones. Both pipelines
 * share the same selector matching.
 */
#include "quality_checks/selection.h"

#include <algorithm>

#include "foundations/value_text.h"

namespace kalvora::quality_checks {

using foundations::Json;

namespace {

// The three special words are tried before equality, so a pattern "*" cannot be used to look for a
// literal asterisk.
bool pattern_passes(const Json& value, const Json& pattern) {
  if (pattern.is_string()) {
    const std::string& text = pattern.get_ref<const std::string&>();
    if (text == "*") return true;
    if (text == "*undefined") return _is_undefined(value);
    if (text == "*defined") return !_is_undefined(value);
  }
  return foundations::values_equal(value, pattern);
}

// The result points into the record and is valid only while the record is unchanged.
const Json::object_t* as_group(const Json& record, const std::string& name) {
  if (!record.is_object()) return nullptr;
  auto it = record.find(name);
  if (it == record.end() || !it->is_object()) return nullptr;
  return &it->get_ref<const Json::object_t&>();
}

}  // namespace

bool _is_undefined(const Json& value) {
  if (value.is_null()) return true;
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  return text.empty() || text == "undefined";
}

bool _values_are_equal(const Json& a, const Json& b) {
  // Tested first so that null, "" and "undefined" count as equal to each other.
  if (_is_undefined(a) && _is_undefined(b)) return true;
  return foundations::values_equal(a, b);
}

bool _field_selector_matches_pattern(std::string_view selector, std::string_view group,
                                     std::string_view field) {
  if (selector == "*.*") return true;
  // Only the first dot splits: "a.b.c" means group "a" and field "b.c". A selector without a dot
  // matches nothing.
  auto dot = selector.find('.');
  if (dot == std::string_view::npos) return false;
  std::string_view group_part = selector.substr(0, dot);
  std::string_view field_part = selector.substr(dot + 1);
  if (group_part != "*" && group_part != group) return false;
  return field_part == "*" || field_part == field;
}

bool is_field_selected(const Json& field_selection, std::string_view group,
                       std::string_view field) {
  if (!field_selection.is_array()) return false;
  // Walking backwards lets the first match end the search. With include "a.*" followed by exclude
  // "a.b", field a.b meets the exclude and is dropped, while a.c falls through to the include.
  for (auto step = field_selection.rbegin(); step != field_selection.rend(); ++step) {
    // A malformed step is skipped, and the earlier ones still count.
    if (!step->is_array() || step->size() != 2 || !(*step)[1].is_string()) continue;
    const Json& action = (*step)[0];
    if (action != "include" && action != "exclude") continue;
    if (_field_selector_matches_pattern((*step)[1].get_ref<const std::string&>(), group, field)) {
      return action == "include";
    }
  }
  // No match means not selected, so a selection made only of excludes keeps nothing.
  return false;
}

std::vector<FieldRef> _apply_field_selection_pipeline(const std::vector<FieldRef>& available,
                                                      const Json& field_selection) {
  std::vector<FieldRef> selected;
  for (const FieldRef& ref : available) {
    if (is_field_selected(field_selection, ref.group, ref.field)) selected.push_back(ref);
  }
  // unique() removes only neighbouring duplicates, so the sort must come first.
  std::sort(selected.begin(), selected.end());
  selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
  return selected;
}

std::vector<FieldRef> _build_candidate_fields(const Json& new_record, const Json& old_record,
                                              const Json& field_selection) {
  std::vector<FieldRef> available;
  if (new_record.is_object() && old_record.is_object()) {
    for (const auto& [group, fields] : new_record.items()) {
      const Json::object_t* old_fields = as_group(old_record, group);
      if (old_fields == nullptr || !fields.is_object()) continue;
      for (const auto& [field, value] : fields.items()) {
        // Presence of the name is enough: a field that is null in both records is still a
        // candidate.
        if (std::any_of(old_fields->begin(), old_fields->end(),
                        [&](const auto& member) { return member.first == field; })) {
          available.push_back({group, field});
        }
      }
    }
  }
  return _apply_field_selection_pipeline(available, field_selection);
}

bool _transition_matches(const Json& old_value, const Json& new_value, const Json& from_pattern,
                         const Json& to_pattern) {
  return pattern_passes(old_value, from_pattern) && pattern_passes(new_value, to_pattern);
}

void _apply_pipeline_step(std::vector<ChangeEntry>& changes, std::string_view action,
                          std::string_view selector, const Json& from_pattern,
                          const Json& to_pattern) {
  if (action != "include" && action != "exclude") return;
  for (ChangeEntry& change : changes) {
    // The selector is tested first. An entry it matches must have both value pointers set, as they
    // are dereferenced here.
    if (_field_selector_matches_pattern(selector, change.group, change.field) &&
        _transition_matches(*change.old_value, *change.new_value, from_pattern, to_pattern)) {
      change.is_checked = action == "include";
    }
  }
}

}  // namespace kalvora::quality_checks
