/*
 * Pairs two generations of records by key and derives the rule counts from the pairs. The
 * constructor merges the two sorted indexes into pairs_, and the counts of new and deleted
 * inclusions follow by subtraction. Field rules and normal rules go through _compare_pairs, whose
 * first call fills changed_, new_fields_ and deleted_fields_. _process_rule then filters copies of
 * the stored changes by selection, transitions and scope. Change entries hold pointers to the
 * compared values, not copies of them.
 */
#include "quality_checks/regression_engine.h"

#include <algorithm>
#include <unordered_map>

namespace kalvora::quality_checks {

using foundations::Json;

namespace {

using Tallies = std::unordered_map<std::string, std::size_t>;

// Folds "absent" and "not an object" into one null result, so callers handle both as a missing
// side.
const Json::object_t* object_or_null(const Json* value) {
  return value != nullptr && value->is_object() ? &value->get_ref<const Json::object_t&>()
                                                : nullptr;
}

// A linear scan, since the object keeps its members in insertion order without a lookup table.
// compare_groups avoids it for as long as the field orders agree.
const Json* member(const Json::object_t& object, const std::string& key) {
  for (const auto& entry : object) {
    if (entry.first == key) return &entry.second;
  }
  return nullptr;
}

// The i-th member in order (an ordered object's operator[] looks up keys).
const std::pair<const std::string, Json>& nth(const Json::object_t& object, std::size_t i) {
  // There is no bounds check, so callers keep i below object.size().
  return *(object.begin() + static_cast<std::ptrdiff_t>(i));
}

// Adds one inclusion to the count of "group.field", so group "P" and field "new" count under
// "P.new". The counts stand for inclusions because a pair tallies a field at most once per
// direction.
void tally(Tallies& tallies, const std::string& group, const std::string& field) {
  std::string name;
  name.reserve(group.size() + 1 + field.size());
  name.append(group).append(".").append(field);
  ++tallies[name];
}

// Compares one group of a pair. Either side may be missing (absent or not a
// mapping): its fields then all appear or disappear.
void compare_groups(const std::string& group, const Json::object_t* new_fields,
                    const Json::object_t* old_fields, std::vector<ChangeEntry>& changes,
                    Tallies& appeared, Tallies& disappeared) {
  // Keeps the addresses of both values, so the arguments must refer to the records themselves and
  // not to temporaries. Entries start unchecked, and only a rule's transitions can check them.
  auto record_change = [&](const std::string& field, const Json& new_value, const Json& old_value) {
    if (!_values_are_equal(old_value, new_value)) {
      changes.push_back({group, field, &old_value, &new_value, false});
    }
  };
  // With both sides missing, neither loop runs and nothing is counted.
  if (new_fields == nullptr || old_fields == nullptr) {
    if (new_fields != nullptr) {
      for (const auto& [field, value] : *new_fields) tally(appeared, group, field);
    }
    if (old_fields != nullptr) {
      for (const auto& [field, value] : *old_fields) tally(disappeared, group, field);
    }
    return;
  }
  // Both generations come from the same configuration, so the fields are
  // nearly always in the same order: walk them side by side, and look fields
  // up only from the first place where the orders part.
  std::size_t aligned = 0;
  const std::size_t shorter = std::min(new_fields->size(), old_fields->size());
  while (aligned < shorter && nth(*new_fields, aligned).first == nth(*old_fields, aligned).first) {
    record_change(nth(*new_fields, aligned).first, nth(*new_fields, aligned).second,
                  nth(*old_fields, aligned).second);
    ++aligned;
  }
  // Both objects ended together, so their fields match by name and nothing is left to look up.
  if (aligned == new_fields->size() && aligned == old_fields->size()) return;
  // For new fields id, y, x, z against old x, id, y, the walk stops at once with aligned at 0.
  // Then id, y and x are found by name, and z is tallied as appeared.
  for (std::size_t i = aligned; i < new_fields->size(); ++i) {
    const auto& [field, new_value] = nth(*new_fields, i);
    if (const Json* old_value = member(*old_fields, field)) {
      record_change(field, new_value, *old_value);
    } else {
      tally(appeared, group, field);
    }
  }
  // Looks only for names the new side lacks. Shared fields were compared in the loop above, and
  // recording them here would list a change twice.
  for (std::size_t i = aligned; i < old_fields->size(); ++i) {
    if (member(*new_fields, nth(*old_fields, i).first) == nullptr) {
      tally(disappeared, group, nth(*old_fields, i).first);
    }
  }
}

// The hash map has no defined order, and its names are unique, so count and then name give one
// reproducible order: P.new with 2 comes before G.k with 1.
std::vector<FieldTally> sorted_tallies(const Tallies& tallies) {
  std::vector<FieldTally> list;
  list.reserve(tallies.size());
  for (const auto& [name, count] : tallies) list.push_back({name, count});
  std::sort(list.begin(), list.end(), [](const FieldTally& a, const FieldTally& b) {
    if (a.inclusions != b.inclusions) return a.inclusions > b.inclusions;
    return a.qualified_name < b.qualified_name;
  });
  return list;
}

}  // namespace

RegressionEngine::RegressionEngine(const InclusionRecords& new_records,
                                   const InclusionIndex& new_index,
                                   const InclusionRecords& old_records,
                                   const InclusionIndex& old_index)
    : new_records_(new_records),
      old_records_(old_records),
      new_count_(new_index.size()),
      old_count_(old_index.size()) {
  // Merges the two indexes in one pass, which works only if both are in ascending key order. For
  // new keys a, c and old keys a, b, the pass pairs a, steps over b and ends with c unpaired.
  auto n = new_index.begin();
  auto o = old_index.begin();
  while (n != new_index.end() && o != old_index.end()) {
    if (n->key < o->key) {
      ++n;
    } else if (o->key < n->key) {
      ++o;
    } else {
      // The key is taken from the new index, so details show the new generation's form of it.
      pairs_.push_back({&n->key.value, n->position, o->position});
      ++n;
      ++o;
    }
  }
}

// A pair uses one entry of each index, so the subtraction cannot wrap below zero. With 2 new keys,
// 2 old keys and 1 pair, both counts are 1. Other labels give 0.
std::size_t RegressionEngine::_process_special_rule(std::string_view label) const {
  if (label == RULE_NEW_INCLUSIONS) return new_count_ - pairs_.size();
  if (label == RULE_DELETED_INCLUSIONS) return old_count_ - pairs_.size();
  return 0;
}

// Any label other than RULE_DELETED_FIELDS gets the new fields. The reference stays valid with the
// engine, since the lists are filled only once.
const std::vector<FieldTally>& RegressionEngine::_process_new_deleted_fields(
    std::string_view label) {
  _compare_pairs();
  return label == RULE_DELETED_FIELDS ? deleted_fields_ : new_fields_;
}

void RegressionEngine::_compare_pairs() {
  if (compared_) return;
  compared_ = true;
  Tallies appeared;
  Tallies disappeared;
  std::vector<ChangeEntry> changes;
  for (const PairedInclusion& pair : pairs_) {
    // A shortcut only: a pair that is not surely the same may still prove equal once its values
    // are compared.
    if (new_records_.surely_same(pair.new_position, old_records_, pair.old_position)) continue;
    changes.clear();
    const Json::object_t* new_groups = object_or_null(&new_records_[pair.new_position]);
    const Json::object_t* old_groups = object_or_null(&old_records_[pair.old_position]);
    if (new_groups != nullptr) {
      // Covers groups on the new side, including those the old side lacks or holds as something
      // other than an object.
      for (const auto& [group, fields] : *new_groups) {
        const Json* old_group = old_groups != nullptr ? member(*old_groups, group) : nullptr;
        compare_groups(group, object_or_null(&fields), object_or_null(old_group), changes, appeared,
                       disappeared);
      }
    }
    if (old_groups != nullptr) {
      for (const auto& [group, fields] : *old_groups) {
        // Tests for presence, not for an object: a group that is, say, the number 3 on the new
        // side was already handled above, and its old fields would be counted as deleted twice.
        if (new_groups == nullptr || member(*new_groups, group) == nullptr) {
          compare_groups(group, nullptr, object_or_null(&fields), changes, appeared, disappeared);
        }
      }
    }
    // Pairs that differ only by added or removed fields end here. They are in the tallies but
    // never reach a normal rule.
    if (changes.empty()) continue;
    // Changes were collected in record order, which can vary between records. Sorting once here
    // spares each rule from doing it.
    std::sort(changes.begin(), changes.end(), [](const ChangeEntry& a, const ChangeEntry& b) {
      return a.group != b.group ? a.group < b.group : a.field < b.field;
    });
    changed_.push_back({pair.key_value, changes});
  }
  new_fields_ = sorted_tallies(appeared);
  deleted_fields_ = sorted_tallies(disappeared);
}

RuleResult RegressionEngine::_process_rule(const RegressionRule& rule, bool with_details) {
  RuleResult result;
  // Without transitions no change is ever checked, so nothing can count.
  if (rule._config_error || !rule.transitions.is_array() || rule.transitions.empty()) {
    return result;
  }
  // An unset scope, or any text other than "all", means that one checked change is enough.
  const bool scope_all = rule.bloc_scope.has_value() && *rule.bloc_scope == "all";
  _compare_pairs();
  // Holds copies, because the steps set is_checked on them. Marks made on the shared changed_
  // entries would carry over to the next rule.
  std::vector<ChangeEntry> candidates;
  for (const ChangedInclusion& inclusion : changed_) {
    candidates.clear();
    for (const ChangeEntry& change : inclusion.changes) {
      if (is_field_selected(rule.field_selection, change.group, change.field)) {
        candidates.push_back(change);
      }
    }
    // Without this, scope "all" would count an inclusion with no candidates, as 0 checked equals 0
    // candidates.
    if (candidates.empty()) continue;
    // Steps run in sheet order over the same candidates, so a later step works on the marks left
    // by earlier ones. A malformed step is passed over without stopping the rest.
    for (const Json& step : rule.transitions) {
      if (!step.is_array() || step.size() != 4 || !step[0].is_string() || !step[1].is_string()) {
        continue;
      }
      _apply_pipeline_step(candidates, step[0].get_ref<const std::string&>(),
                           step[1].get_ref<const std::string&>(), step[2], step[3]);
    }
    const auto checked = static_cast<std::size_t>(std::count_if(
        candidates.begin(), candidates.end(), [](const ChangeEntry& c) { return c.is_checked; }));
    // With x and y changed and only x checked, 1 of 2 is checked: the inclusion counts for "any"
    // but not for "all".
    const bool counted = scope_all ? checked == candidates.size() : checked > 0;
    if (!counted) continue;
    ++result.count;
    if (with_details) {
      InclusionDetail detail{inclusion.key_value, {}};
      for (const ChangeEntry& change : candidates) {
        if (change.is_checked) detail.checked_changes.push_back(change);
      }
      result.details.push_back(std::move(detail));
    }
  }
  return result;
}

}  // namespace kalvora::quality_checks
