/*
 * Runs api_call_with_retry against the fake server, fake terminal and virtual clock of ClientTest,
 * so pauses of many seconds are recorded in clock.sleeps() instead of waited for. A test first
 * sets the server's handler and queues the answers to any question it expects, since the question
 * is asked inside call(). It then compares the result with the traces left behind: requests
 * received, clients closed, sleeps, log messages and console lines. Log and requests pile up over
 * a whole test, so loops look only at the newest messages.
 */
#include "platform_client/retry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform_client/http_client.h"
#include "platform_client/platform_client.h"
#include "platform_client/test_support.h"

namespace kalvora::platform_client {
namespace {

using foundations::Json;
using std::chrono::milliseconds;
using testing::Contains;
using testing::ElementsAre;

// Lets a handler tell a token refresh from a data request; it starts with the rc_url of
// test_settings().
constexpr std::string_view kRefreshUrl = "https://rc.test/api/auth/refreshToken";

class RetryTest : public ClientTest {
 protected:
  // One request to the fake server per attempt, so clients are made and
  // discarded as in a real operation.
  Json call(std::string_view operation = "get_record_by_patient_id") {
    // The token is read inside the lambda, once per attempt, so an attempt made after a refresh
    // carries the new one. Read outside, it would be the refused token at every retry.
    return api_call_with_retry(session, operation, [&] {
      HttpRequest request = make_json_request("GET", "https://rc.test/data", nullptr,
                                              session.tokens()->access_token, milliseconds(60000));
      return parse_answer(send_checked(session, request), request.url);
    });
  }
  void always_fail(std::string description = "Connection refused") {
    // The description is captured by value because the handler runs long after this method has
    // returned.
    server.set_handler(
        [description](const HttpRequest&) -> HttpResponse { throw TransportFailure(description); });
  }
  // The log messages from index `first` on, for tests that make several calls on one log. `first`
  // must not exceed the number of messages logged so far.
  std::vector<std::string> warnings_from(std::size_t first) {
    auto messages = log.messages();
    return {messages.begin() + static_cast<long>(first), messages.end()};
  }
};

TEST_F(RetryTest, AFirstAttemptSuccessLogsNothing) {
  server.set_handler([](const HttpRequest&) { return answer(200, R"({"ok": true})"); });
  EXPECT_EQ(call(), Json::parse(R"({"ok": true})"));
  EXPECT_EQ(log.text(), "");
  EXPECT_TRUE(clock.sleeps().empty());
  // The client survives a success, ready for the thread's next request.
  EXPECT_EQ(server.clients_closed(), 0);
}

// Ignore gives null too; the empty log shows that this null came from the server.
TEST_F(RetryTest, AnOperationAnsweringNullPassesItOn) {
  server.set_handler([](const HttpRequest&) { return answer(200, "null"); });
  EXPECT_EQ(call(), nullptr);
  EXPECT_EQ(log.text(), "");
}

// A ResponseFormatError is not among the retried failures: one request is made and the thread's
// client is kept.
TEST_F(RetryTest, ANonJsonSuccessFailsAtOnce) {
  server.set_handler([](const HttpRequest&) { return answer(200, "<html>busy</html>"); });
  EXPECT_THROW(call(), ResponseFormatError);
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(log.text(), "");
  EXPECT_EQ(server.clients_closed(), 0);
}

TEST_F(RetryTest, BatchesPauseOneSecondThenTwentyBeforeTheQuestion) {
  always_fail();
  terminal.add_line("2");  // Ignore

  EXPECT_EQ(call(), nullptr);

  std::vector<milliseconds> expected_sleeps;
  // Ten attempts have nine gaps, and three batches have two: 27 pauses of 1 s and 2 of 20 s, 29 in
  // all. Nothing is slept between attempt 30 and the question.
  for (int batch = 1; batch <= 3; ++batch) {
    for (int pause = 0; pause < 9; ++pause) expected_sleeps.push_back(milliseconds(1000));
    if (batch < 3) expected_sleeps.push_back(milliseconds(20000));
  }
  EXPECT_EQ(clock.sleeps(), expected_sleeps);

  std::vector<std::string> expected_log;
  for (int n = 1; n <= 30; ++n) {
    expected_log.push_back("WARNING - Error in get_record_by_patient_id (Attempt " +
                           std::to_string(n) + "): Connection refused");
    // Only attempts 10 and 20 are followed by a batch message; after attempt 30 the question takes
    // its place.
    if (n == 10 || n == 20) {
      expected_log.push_back("WARNING - Batch " + std::to_string(n / 10) +
                             "/3 failed for get_record_by_patient_id. Waiting 20s before "
                             "automatic retry batch.");
    }
  }
  // This thread has set no patient context, so both the id and the pseudonym read Unknown.
  expected_log.push_back(
      "WARNING - [IGNORE] User opted to skip get_record_by_patient_id for Patient Unknown "
      "(Unknown). Error: Connection refused");
  EXPECT_EQ(log.messages(), expected_log);
  EXPECT_EQ(server.requests().size(), 30u);
  // Every failed attempt discards its client, so 30 attempts close 30.
  EXPECT_EQ(server.clients_closed(), 30);

  auto lines = printed();
  auto at =
      std::find(lines.begin(), lines.end(),
                "Persistent error in get_record_by_patient_id after 3 batches (30 attempts).");
  ASSERT_NE(at, lines.end());
  EXPECT_EQ(*(at - 1), "");
  EXPECT_EQ(*(at + 1), "Exception: Connection refused");
  // The question and its choices are sought as parts of the whole output, which leaves their
  // numbering and layout open.
  EXPECT_THAT(terminal.output(),
              testing::HasSubstr("What would you like to do for get_record_by_patient_id?"));
  for (std::string_view choice : {RETRY_CHOICE, IGNORE_CHOICE, STOP_CHOICE}) {
    EXPECT_THAT(terminal.output(), testing::HasSubstr(std::string(choice)));
  }
}

// Retry grants three more batches without resetting the count: the second round is attempts 31 to
// 60, and its header gives the total of 60 rather than 30.
TEST_F(RetryTest, RetryGoesOnNumberingAndAsksAgainAfterSixtyAttempts) {
  always_fail("503 Server Error for url: https://rc.test/data");
  terminal.add_line("1");  // Retry
  terminal.add_line("2");  // Ignore

  EXPECT_EQ(call(), nullptr);

  EXPECT_EQ(server.requests().size(), 60u);
  auto messages = log.messages();
  EXPECT_THAT(messages, Contains("WARNING - Error in get_record_by_patient_id (Attempt 31): "
                                 "503 Server Error for url: https://rc.test/data"));
  EXPECT_THAT(messages, Contains("WARNING - Error in get_record_by_patient_id (Attempt 60): "
                                 "503 Server Error for url: https://rc.test/data"));
  auto lines = printed();
  EXPECT_THAT(lines, Contains("Persistent error in get_record_by_patient_id after 3 batches "
                              "(30 attempts)."));
  EXPECT_THAT(lines, Contains("Persistent error in get_record_by_patient_id after 3 batches "
                              "(60 attempts)."));
  // Each round sleeps 27 + 2 times, 58 in all, so there is no extra pause between the answer and
  // attempt 31.
  EXPECT_EQ(clock.sleeps().size(), 2u * (27 + 2));
}

TEST_F(RetryTest, StopOrACancelledQuestionFailsTheCall) {
  for (bool cancelled : {false, true}) {
    SCOPED_TRACE(cancelled ? "cancelled" : "stop");
    // Both rounds write to the same log; this marks where the current one begins.
    const std::size_t first = log.messages().size();
    always_fail();
    // With no line queued, the terminal has nothing to read and the question counts as cancelled,
    // which must end like Stop.
    if (!cancelled) terminal.add_line("3");
    try {
      call("get_request_by_tube_id");
      ADD_FAILURE() << "no failure";
    } catch (const TransportFailure& failure) {
      EXPECT_STREQ(failure.what(), "Persistent error in get_request_by_tube_id (stopped by user)");
    }
    EXPECT_EQ(warnings_from(first).back(),
              "CRITICAL - User chose to stop script after persistent error in "
              "get_request_by_tube_id.");
  }
}

TEST_F(RetryTest, IgnoreNamesThePatientOfTheThread) {
  struct Case {
    std::optional<PatientContext> context;
    std::string named;
  };
  // A missing context and a null id differ: the first is named Unknown in both places, the second
  // gives None beside the real pseudonym.
  const Case cases[] = {
      {std::nullopt, "Patient Unknown (Unknown)"},
      {PatientContext{nullptr, "KV-001"}, "Patient None (KV-001)"},
      {PatientContext{"p-7", "KV-007"}, "Patient p-7 (KV-007)"},
  };
  always_fail();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    terminal.add_line("2");
    // Starts as a non-null value, so the null checked below must come from the call.
    Json result = 1;
    std::thread([&] {  // a thread of its own: a context cannot be unset
      if (c.context) set_patient_context(*c.context);
      result = call("search_visit_by_pseudo_and_order");
    })
        .join();
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(log.messages().back(),
              "WARNING - [IGNORE] User opted to skip search_visit_by_pseudo_and_order for " +
                  c.named + ". Error: Connection refused");
  }
}

TEST_F(RetryTest, A401RefreshesAtEveryAttempt) {
  int data_attempts = 0, refreshes = 0;
  server.set_handler([&](const HttpRequest& request) {
    if (request.url == kRefreshUrl) {
      ++refreshes;
      // The session starts with access-1, so refresh n hands out access-(n+1): the first gives
      // access-2, the tenth access-11.
      return answer(200, R"({"access_token": "access-)" + std::to_string(refreshes + 1) +
                             R"(", "refresh_token": "r"})");
    }
    // The first ten data requests, one full batch, are refused and the eleventh succeeds.
    return ++data_attempts <= 10 ? answer(401) : answer(200, "[]");
  });

  EXPECT_EQ(call(), Json::array());

  EXPECT_EQ(refreshes, 10);
  std::vector<std::string> data_tokens;
  for (const auto& request : server.requests()) {
    if (request.url != kRefreshUrl) data_tokens.push_back(header_of(request, "Authorization"));
  }
  ASSERT_EQ(data_tokens.size(), 11u);
  EXPECT_EQ(data_tokens[0], "Bearer access-1");
  EXPECT_EQ(data_tokens[1], "Bearer access-2");
  EXPECT_EQ(data_tokens[10], "Bearer access-11");
  // Each refresh pauses 1 s itself; then the wrapper's own pause.
  EXPECT_EQ(clock.sleeps().size(), 10u + 9u + 1u);
  // The tenth refusal ends the batch, so the last pause is the long one between batches, after
  // that attempt's refresh.
  EXPECT_EQ(clock.sleeps().back(), milliseconds(20000));
}

// The refresh is refused as well. One data request is followed by the ten attempts of the refresh,
// whose own failure then ends the call: no second data attempt and no question about the
// operation.
TEST_F(RetryTest, AFailedRefreshLeavesAtOnce) {
  server.set_handler([](const HttpRequest&) { return answer(401); });
  try {
    call();
    FAIL() << "no failure";
  } catch (const TransportFailure& failure) {
    EXPECT_STREQ(failure.what(), "Persistent error in refresh_token");
  }
  EXPECT_EQ(server.requests().size(), 1u + 10u);
  EXPECT_THAT(printed(), testing::Not(Contains(testing::HasSubstr("Persistent error in get_"))));
}

// Two threads fail 30 times each and both need an answer. The first question is held open from
// within the terminal's read until the other thread has had time to reach its own, and the output
// at that moment must show one header only.
TEST_F(RetryTest, QuestionsOfTwoThreadsAreAskedOneAtATime) {
  always_fail();
  terminal.add_line("2");
  terminal.add_line("2");
  std::atomic<bool> first_read{true};
  std::string shown_while_first_question_open;
  terminal.on_read([&] {
    // Only the first read waits; exchange returns false for the second, which goes straight on.
    if (!first_read.exchange(false)) return;
    // Let the other thread finish its attempts and reach its question; had it
    // not waited for this one, its lines would be printed meanwhile.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The deadline is in real time, so if the other thread gets stuck the test fails instead of
    // hanging.
    while (server.requests().size() < 60 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    // The 60th request is counted before its failure has been handled; this gives the other thread
    // time to get from there to the lock.
    std::this_thread::sleep_for(milliseconds(100));
    shown_while_first_question_open = terminal.output();
  });

  std::thread a([&] { call("op_a"); });
  std::thread b([&] { call("op_b"); });
  a.join();
  b.join();

  // Counts the headers for either operation; moving one character past each match keeps the search
  // from finding it again.
  auto headers_in = [](const std::string& text) {
    int count = 0;
    for (std::size_t at = 0; (at = text.find("Persistent error in op_", at)) != std::string::npos;
         ++at) {
      ++count;
    }
    return count;
  };
  EXPECT_EQ(server.requests().size(), 60u);
  EXPECT_EQ(headers_in(shown_while_first_question_open), 1) << shown_while_first_question_open;
  EXPECT_EQ(headers_in(terminal.output()), 2);
  // Either thread may finish last, so only the start of the message is compared.
  EXPECT_EQ(log.messages().back().rfind("WARNING - [IGNORE]", 0), 0u);
}

}  // namespace
}  // namespace kalvora::platform_client
