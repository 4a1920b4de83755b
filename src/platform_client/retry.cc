/*
 * Repeats an operation in batches of attempts until it succeeds, and asks the user once the last
 * batch has failed. There is one wait between attempts and another between batches, both on the
 * session's clock. The answer starts the batches again, gives null to the caller or throws
 * TransportFailure. Other exceptions than the two failure types caught here go straight to the
 * caller.
 */
#include "platform_client/retry.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "foundations/constants.h"
#include "foundations/log.h"
#include "foundations/value_text.h"
#include "platform_client/auth.h"
#include "platform_client/errors.h"
#include "platform_client/thread_context.h"

namespace kalvora::platform_client {
namespace {

using console::Style;
using foundations::Json;
using foundations::log;

enum class Decision { kRetry, kIgnore, kStop };

// Asks what to do after the last automatic batch failed, and logs the answer.
// Holds _user_interaction_lock throughout, so that another thread's question,
// messages included, waits until this one is answered.
Decision ask_user(Session& session, std::string_view operation, int batch, int count,
                  const std::string& description) {
  std::lock_guard lock(session._user_interaction_lock);
  auto& console = session.console();
  console.print();
  console.print(fmt::format("Persistent error in {} after {} batches ({} attempts).", operation,
                            batch, count),
                Style::kBoldRed);
  console.print(fmt::format("Exception: {}", description), Style::kRed);
  const std::vector<std::string> choices = {std::string(RETRY_CHOICE), std::string(IGNORE_CHOICE),
                                            std::string(STOP_CHOICE)};
  // The result is optional: an empty one equals neither 0 nor 1, so it falls through to the end
  // and counts as stop, like the third choice.
  std::optional<std::size_t> choice =
      console.choose(fmt::format("What would you like to do for {}?", operation), choices);

  if (choice == 0u) {
    log().info(fmt::format("User chose to retry {}. Restarting batch sequence.", operation));
    return Decision::kRetry;
  }
  if (choice == 1u) {
    std::string id = "Unknown";
    std::string pseudo = "Unknown";
    // A thread that has no patient context set logs "Unknown" for both values.
    if (auto context = current_patient_context()) {
      id = foundations::text_form(context->id);
      pseudo = foundations::text_form(context->pseudo);
    }
    log().warning(fmt::format("[IGNORE] User opted to skip {} for Patient {} ({}). Error: {}",
                              operation, id, pseudo, description));
    return Decision::kIgnore;
  }
  log().critical(fmt::format("User chose to stop script after persistent error in {}.", operation));
  return Decision::kStop;
}

}  // namespace

Json api_call_with_retry(Session& session, std::string_view operation,
                         const std::function<Json()>& attempt) {
  using foundations::ERROR_MAX_RETRY;
  using foundations::MAX_BATCHS_OF_RETRIES;
  // Runs on over batches and over a retry chosen by the user, so attempt numbers in the log do not
  // start again, whereas `batch` does.
  int count = 0;
  int batch = 1;
  for (;;) {
    std::string description;
    for (int position = 1; position <= ERROR_MAX_RETRY; ++position) {
      ++count;
      bool token_expired = false;
      try {
        return attempt();
      } catch (const StatusFailure& failure) {
        description = failure.what();
        token_expired = failure.status() == 401;
      } catch (const TransportFailure& failure) {
        description = failure.what();
      }
      log().warning(fmt::format("Error in {} (Attempt {}): {}", operation, count, description));
      // The next attempt should not go on with the client that has just failed.
      session.clear_http_client();
      if (token_expired) {
        log().info(fmt::format("Token expired for {}. Refreshing token.", operation));
        new_token(session);  // its failure leaves here: nothing more to try
      }
      // No wait after the last attempt of a batch: the wait between batches or the question to the
      // user follows directly.
      if (position < ERROR_MAX_RETRY) session.clock().sleep_for(foundations::WAIT_BEFORE_RETRY);
    }

    if (batch < MAX_BATCHS_OF_RETRIES) {
      log().warning(
          fmt::format("Batch {}/{} failed for {}. Waiting {}s before automatic retry batch.", batch,
                      MAX_BATCHS_OF_RETRIES, operation,
                      std::chrono::duration_cast<std::chrono::seconds>(
                          foundations::WAIT_BEFORE_NEW_BATCH_OF_RETRIES)
                          .count()));
      ++batch;
      session.clock().sleep_for(foundations::WAIT_BEFORE_NEW_BATCH_OF_RETRIES);
      continue;
    }

    switch (ask_user(session, operation, batch, count, description)) {
      case Decision::kRetry:
        // The break leaves just the switch; the outer loop then begins a full new sequence of
        // batches.
        batch = 1;
        break;
      case Decision::kIgnore:
        return nullptr;
      case Decision::kStop:
        throw TransportFailure(fmt::format("Persistent error in {} (stopped by user)", operation));
    }
  }
}

}  // namespace kalvora::platform_client
