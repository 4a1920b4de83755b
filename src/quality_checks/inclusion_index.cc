#include "quality_checks/inclusion_index.h"

#include <fmt/format.h>

#include <algorithm>

#include "foundations/value_text.h"
#include "quality_checks/selection.h"

namespace kalvora::quality_checks {

using foundations::Json;

namespace {

// The key value of a record, or nothing when it is absent or empty.
std::optional<KeyValue> key_value_of(const InclusionRecords& records, std::size_t i,
                                     const KeyField& key_field) {
  std::optional<Json> found = records.field(i, key_field.group, key_field.field);
  if (!found) return std::nullopt;
  KeyValue key;
  key.value = std::move(*found);
  const Json& value = key.value;
  switch (value.type()) {
    case Json::value_t::boolean:
      if (!value.get<bool>()) return std::nullopt;
      key.number = 1;
      return key;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      key.number = value.get<double>();
      if (key.number == 0) return std::nullopt;
      return key;
    case Json::value_t::string:
      if (value.get_ref<const std::string&>().empty()) return std::nullopt;
      key.rank = 1;
      key.text = value.get<std::string>();
      return key;
    case Json::value_t::array:
    case Json::value_t::object:
      if (value.empty()) return std::nullopt;
      key.rank = 2;
      key.text = value.dump();
      return key;
    default:
      return std::nullopt;
  }
}

std::string candidates_text(const std::vector<FieldRef>& candidates) {
  std::string text = "[";
  for (const FieldRef& ref : candidates) {
    if (text.size() > 1) text += ", ";
    text += "'" + ref.qualified_name() + "'";
  }
  return text + "]";
}

}  // namespace

std::weak_ordering KeyValue::operator<=>(const KeyValue& other) const {
  if (rank != other.rank) return rank <=> other.rank;
  if (number < other.number) return std::weak_ordering::less;
  if (number > other.number) return std::weak_ordering::greater;
  // Bytes compare unsigned, which for UTF-8 is code-point order.
  int c = text.compare(other.text);
  return c < 0   ? std::weak_ordering::less
         : c > 0 ? std::weak_ordering::greater
                 : std::weak_ordering::equivalent;
}

InclusionIndex _build_inclusion_dict(const InclusionRecords& records, const KeyField& key_field) {
  InclusionIndex index;
  index.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (auto key = key_value_of(records, i, key_field)) index.push_back({std::move(*key), i});
  }
  // Stable, so that among equal keys the last record stays last.
  std::stable_sort(index.begin(), index.end(),
                   [](const auto& a, const auto& b) { return a.key < b.key; });
  InclusionIndex unique;
  unique.reserve(index.size());
  for (std::size_t i = 0; i < index.size(); ++i) {
    if (i + 1 < index.size() && index[i + 1].key == index[i].key) continue;
    unique.push_back(std::move(index[i]));
  }
  return unique;
}

KeyField _get_key_field_from_new_inclusions_rule(const RegressionRule& rule,
                                                 const InclusionRecords& new_records,
                                                 const InclusionRecords& old_records) {
  if (new_records.empty() || old_records.empty()) {
    throw KeyFieldError("Cannot determine key field: empty inclusion lists");
  }
  if (!is_applicable_selection(rule.field_selection)) {
    throw KeyFieldError(
        "field_selection cannot be applied: it must be a JSON array of [action, selector] pairs "
        "whose selectors use dot notation. Config: " +
        foundations::text_form(rule.field_selection));
  }
  const Json& first_new = new_records[0];
  const Json& first_old = old_records[0];
  std::vector<FieldRef> candidates =
      _build_candidate_fields(first_new, first_old, rule.field_selection);
  if (candidates.empty()) {
    throw KeyFieldError("field_selection produced no candidate fields. Config: " +
                        foundations::text_form(rule.field_selection));
  }
  for (const FieldRef& ref : candidates) {
    if (!first_new[ref.group][ref.field].is_null() && !first_old[ref.group][ref.field].is_null()) {
      return {ref.group, ref.field};
    }
  }
  throw KeyFieldError(fmt::format(
      "No field in field_selection has values in both first new and old inclusion. Candidates "
      "from pipeline: {}. Verify field_selection config or data has proper values.",
      candidates_text(candidates)));
}

}  // namespace kalvora::quality_checks
