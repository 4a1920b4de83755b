#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "console/console.h"
#include "foundations/json.h"
#include "quality_checks/inclusion_records.h"

namespace kalvora::quality_checks {

// patients, preincluded, included, prematurely_terminated: the order of every
// printed quadruple.
using Counters = std::array<std::int64_t, 4>;

// The four counters recomputed from the inclusion records: every record in
// scope is a patient; a status ending in " - AP" is prematurely terminated;
// else a status whose lower case starts with "pré-incluse" is pre-included,
// one that starts with "incluse" included. Without `organization_id` every
// record is in scope; with one, the records of that organization.
Counters _calculate_detail_counters_with_ap(const InclusionRecords& inclusions,
                                            const foundations::Json* organization_id = nullptr);

// Compares the platform's counters of every organization, and their sums,
// with the counters recomputed from the records, and prints the result. True
// when any quadruple differs.
bool coherence_check(console::Console& console, const InclusionRecords& inclusions,
                     const std::vector<foundations::Json>& organizations);

}  // namespace kalvora::quality_checks
