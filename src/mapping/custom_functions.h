#pragma once
// The functions of "Calculated" rows. They compute a field from fields stored
// earlier in the same inclusion record and never fail on data: every fault
// becomes a "$$$$ " marker value, and a missing input gives "undefined".

#include <string_view>

#include "foundations/json.h"
#include "mapping/regex.h"

namespace kalvora::mapping {

using foundations::Json;

// What a calculation sees of the record under construction.
class FieldView {
 public:
  virtual ~FieldView() = default;
  // The value that the first group holding `name` has for it; nullptr when
  // no group holds it (yet).
  virtual const Json* find(std::string_view name) const = 0;
};

// A FieldView over an inclusion record: groups of fields, scanned in order.
class RecordView final : public FieldView {
 public:
  explicit RecordView(const Json& record) : record_(record) {}
  const Json* find(std::string_view name) const override;

 private:
  const Json& record_;
};

// The raw value of a calculated field: `function_name` is the row's raw
// `source_id` cell, `arguments` its parsed `field_path`. An absent result
// (a copied field that does not exist) is null. `patterns` caches the
// compiled regular expressions and may be shared by threads.
Json _execute_custom_function(const Json& function_name, const Json& arguments,
                              const FieldView& fields, PatternCache& patterns);

// A conditional's operand or result entry as a value: booleans and numbers as
// themselves, "$text" as the literal "text", any other text as the value of
// the field of that name (null when there is none), anything else as itself.
Json resolve_value(const Json& entry, const FieldView& fields);

// Truthiness as the conditional's "all_true" sees it: false, zero, empty
// texts, arrays and mappings (and null) are false; everything else is true.
bool is_truthy(const Json& value);

}  // namespace kalvora::mapping
