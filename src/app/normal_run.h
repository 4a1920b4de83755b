#pragma once

#include "app/run_driver.h"
#include "collection/thread_pool.h"
#include "foundations/json.h"
#include "quality_checks/quality_checks.h"

namespace kalvora::app {

// The normal run, from the sign-in to the elapsed time. Failures that end the
// run are thrown to run_dashboard's handler; failures while sorting, checking,
// backing up, writing or exporting are reported here and the run still ends
// with its elapsed time.
void run_normal_mode(RunEnvironment& environment, collection::ThreadPool& subtasks,
                     quality_checks::QualityChecks& checks);

// The organizations left once the excluded centres are removed, in order.
std::vector<foundations::Json> exclude_centers(std::vector<foundations::Json> organizations);

}  // namespace kalvora::app
