#pragma once
// Counts of the regression rules over two paired generations of inclusions.

#include <string>
#include <string_view>
#include <vector>

#include "foundations/json.h"
#include "quality_checks/inclusion_index.h"
#include "quality_checks/regression_rules.h"
#include "quality_checks/selection.h"

namespace kalvora::quality_checks {

struct FieldTally {
  std::string qualified_name;
  std::size_t inclusions = 0;
};

// A counted inclusion of a normal rule and its checked changes, in
// (group, field) order.
struct InclusionDetail {
  const foundations::Json* key_value = nullptr;
  std::vector<ChangeEntry> checked_changes;
};

struct RuleResult {
  std::size_t count = 0;
  std::vector<InclusionDetail> details;  // only when asked for
};

// Evaluates rules over two generations and their indexes, which must outlive
// it. The paired records are compared once, on the first rule that needs it,
// and every rule reads that comparison: a rule only ever looks at fields
// present in both records whose values differ, and at fields present on one
// side only. So a pair whose texts are the same is passed over unparsed.
class RegressionEngine {
 public:
  RegressionEngine(const InclusionRecords& new_records, const InclusionIndex& new_index,
                   const InclusionRecords& old_records, const InclusionIndex& old_index);

  // "New Inclusions": keys of the new index only; "Deleted Inclusions": keys
  // of the old index only.
  std::size_t _process_special_rule(std::string_view label) const;

  // "New Fields" / "Deleted Fields": qualified names of the fields that
  // appear in (disappear from) paired inclusions, with the number of such
  // inclusions, most frequent first, then by name.
  const std::vector<FieldTally>& _process_new_deleted_fields(std::string_view label);

  // A normal rule: the paired inclusions, in ascending key order, whose
  // changed fields qualify by the rule's selection, transitions and scope.
  // A rule flagged at load counts 0. Details are built only when
  // `with_details` is set.
  RuleResult _process_rule(const RegressionRule& rule, bool with_details);

 private:
  struct PairedInclusion {
    const foundations::Json* key_value;
    std::size_t new_position;
    std::size_t old_position;
  };
  struct ChangedInclusion {
    const foundations::Json* key_value;
    std::vector<ChangeEntry> changes;  // in (group, field) order
  };

  void _compare_pairs();

  const InclusionRecords& new_records_;
  const InclusionRecords& old_records_;
  std::size_t new_count_;
  std::size_t old_count_;
  std::vector<PairedInclusion> pairs_;  // ascending key order
  bool compared_ = false;
  std::vector<ChangedInclusion> changed_;
  std::vector<FieldTally> new_fields_;
  std::vector<FieldTally> deleted_fields_;
};

}  // namespace kalvora::quality_checks
