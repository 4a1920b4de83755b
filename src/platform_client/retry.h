#pragma once
// The retry wrapper around every data request.

#include <functional>
#include <string_view>

#include "foundations/json.h"
#include "platform_client/session.h"

namespace kalvora::platform_client {

// The choices of the question asked after MAX_BATCHS_OF_RETRIES failed
// batches, in the order offered.
inline constexpr std::string_view RETRY_CHOICE = "Retry (try another batch of retries)";
inline constexpr std::string_view IGNORE_CHOICE = "Ignore (return None and continue)";
inline constexpr std::string_view STOP_CHOICE = "Stop script (critical error)";

// Runs `attempt` until it returns, and returns its result. A TransportFailure
// or StatusFailure is logged, discards the thread's client and is retried:
// batches of ERROR_MAX_RETRY attempts with WAIT_BEFORE_RETRY between them and
// WAIT_BEFORE_NEW_BATCH_OF_RETRIES between batches; a 401 refreshes the token
// pair first (new_token), and a refresh failure leaves at once. After
// MAX_BATCHS_OF_RETRIES failed batches the user chooses, one thread at a time
// (_user_interaction_lock): Retry runs that many batches again, Ignore
// returns null, Stop (or a cancelled prompt) throws TransportFailure
// "Persistent error in <operation> (stopped by user)". Any other failure
// passes through at once, unlogged. `operation` is the name in every message.
foundations::Json api_call_with_retry(Session& session, std::string_view operation,
                                      const std::function<foundations::Json()>& attempt);

}  // namespace kalvora::platform_client
