#pragma once
// The patient a thread is working for, so that the retry wrapper can name it
// when the user skips a failed request.

#include <functional>
#include <optional>
#include <utility>

#include "foundations/json.h"

namespace kalvora::platform_client {

struct PatientContext {
  foundations::Json id;      // the patient's platform identifier; null when none
  foundations::Json pseudo;  // the pseudonym; "Unknown" when none
};

// The calling thread's context; nullopt until one is set on this thread.
std::optional<PatientContext> current_patient_context();
void set_patient_context(PatientContext context);

// Sets the calling thread's context, then runs `operation(args...)`. The
// context stays set afterwards, until the next one on this thread; failures
// pass through unchanged.
template <class Operation, class... Args>
decltype(auto) run_with_context(Operation&& operation, PatientContext context, Args&&... args) {
  set_patient_context(std::move(context));
  return std::invoke(std::forward<Operation>(operation), std::forward<Args>(args)...);
}

}  // namespace kalvora::platform_client
