#pragma once
// Pairing two generations of inclusion records by a key field.

#include <compare>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundations/json.h"
#include "quality_checks/inclusion_records.h"
#include "quality_checks/regression_rules.h"

namespace kalvora::quality_checks {

// The field whose value identifies an inclusion in both generations.
struct KeyField {
  std::string group;
  std::string field;
};

// The key field cannot be determined; what() is the reason shown to the user.
class KeyFieldError : public std::runtime_error {
 public:
  explicit KeyFieldError(const std::string& reason) : std::runtime_error(reason) {}
};

// A key value, ordered: numbers (booleans as 1 and 0) by value, then texts
// by code point, then arrays and objects by their compact JSON text. Keys
// that compare equal pair with each other (1 with 1.0 and true, as in value
// equality). Numbers are compared by their exact decimal value, never as
// doubles: identifiers above 2^53 that differ by one stay two keys.
struct KeyValue {
  int rank = 0;
  // A number is (-1 if `negative`) × 0.`text` × 10^`exponent`: `text` holds
  // its significant digits, without leading or trailing zeros. A text, an
  // array or an object is `text` alone.
  bool negative = false;
  int exponent = 0;
  std::string text;
  foundations::Json value;  // as found in the record

  bool operator==(const KeyValue& other) const {
    return rank == other.rank && negative == other.negative && exponent == other.exponent &&
           text == other.text;
  }
  std::weak_ordering operator<=>(const KeyValue& other) const;
};

struct IndexedInclusion {
  KeyValue key;
  std::size_t position = 0;  // of the record in its sequence
};

// Key value -> inclusion record, in ascending key order.
using InclusionIndex = std::vector<IndexedInclusion>;

// Records whose key value is absent, null, false, 0, empty (text, array or
// object) are left out; of several records with one key value the last in
// the sequence is kept.
InclusionIndex _build_inclusion_dict(const InclusionRecords& records, const KeyField& key_field);

// The first field, in (group, field) order, that the rule's selection picks
// among the fields present in both first records and whose value is not null
// in both. Throws KeyFieldError with the reason when there is none, when a
// sequence is empty, or when the selection cannot be applied. The selection
// is used whether or not the rule was flagged at load.
KeyField _get_key_field_from_new_inclusions_rule(const RegressionRule& rule,
                                                 const InclusionRecords& new_records,
                                                 const InclusionRecords& old_records);

}  // namespace kalvora::quality_checks
