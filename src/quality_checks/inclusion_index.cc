#include "quality_checks/inclusion_index.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include "foundations/json.h"
#include "foundations/value_text.h"
#include "quality_checks/selection.h"

namespace kalvora::quality_checks {

using foundations::Json;

namespace {

// The exact decimal text of a JSON number: whole numbers digit for digit
// (a double too, however large); a double with a fraction in its shortest
// round-trip form, which names that double alone and, having a fraction,
// lies on the same side of every whole number as the double itself.
std::string exact_number_text(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_unsigned:
      return std::to_string(value.get<std::uint64_t>());
    case Json::value_t::number_integer:
      return std::to_string(value.get<std::int64_t>());
    default:
      break;
  }
  const double number = value.get<double>();
  if (std::trunc(number) == number) return fmt::format("{:.0f}", number);
  return fmt::format("{}", number);
}

// Reads a finite decimal number, written as JSON writes numbers, into the
// sign, exponent and significant digits of `key`. False for zero.
bool set_decimal(KeyValue& key, std::string_view written) {
  std::size_t at = 0;
  key.negative = at < written.size() && written[at] == '-';
  if (key.negative) ++at;
  std::string digits;
  int point = 0;  // digits before the decimal point
  bool after_point = false;
  for (; at < written.size(); ++at) {
    const char c = written[at];
    if (c == '.') {
      after_point = true;
    } else if (c >= '0' && c <= '9') {
      digits.push_back(c);
      if (!after_point) ++point;
    } else {
      break;  // the exponent mark
    }
  }
  int exponent = 0;
  if (at < written.size()) exponent = std::stoi(std::string(written.substr(at + 1)));
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return false;
  const std::size_t last = digits.find_last_not_of('0');
  key.text = digits.substr(first, last - first + 1);
  key.exponent = point - static_cast<int>(first) + exponent;
  return true;
}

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
      set_decimal(key, "1");
      return key;
    case Json::value_t::number_float:
      if (!std::isfinite(value.get<double>())) {
        // Never read from a file; ranked with the arrays by its text.
        key.rank = 2;
        key.text = foundations::format_float(value.get<double>());
        return key;
      }
      [[fallthrough]];
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      if (!set_decimal(key, exact_number_text(value))) return std::nullopt;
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
  if (rank == 0) {
    if (negative != other.negative) {
      return negative ? std::weak_ordering::less : std::weak_ordering::greater;
    }
    // Normalised digits of one exponent compare as text ("12" < "123" as
    // 0.12 < 0.123); a negative sign turns the order round.
    std::weak_ordering magnitude =
        exponent != other.exponent ? exponent <=> other.exponent : text.compare(other.text) <=> 0;
    return negative ? 0 <=> magnitude : magnitude;
  }
  // Bytes compare unsigned, which for UTF-8 is code-point order.
  return text.compare(other.text) <=> 0;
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
