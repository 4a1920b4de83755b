/*
 * Keeps one optional context per thread; being thread_local, it needs no lock and other threads do
 * not see it.
 */
#include "platform_client/thread_context.h"

namespace kalvora::platform_client {
namespace {

thread_local std::optional<PatientContext> current_patient_context_;

}  // namespace

std::optional<PatientContext> current_patient_context() { return current_patient_context_; }

void set_patient_context(PatientContext context) { current_patient_context_ = std::move(context); }

}  // namespace kalvora::platform_client
