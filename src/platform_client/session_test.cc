/*
 * Checks that clients, positions and patient contexts belong to the thread that asked for them,
 * and that token pairs change as a whole. Short-lived worker threads are compared with the test's
 * own thread, and the fake server counts the clients made and closed.
 */
#include "platform_client/session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform_client/test_support.h"
#include "platform_client/thread_context.h"

namespace kalvora::platform_client {
namespace {

using foundations::Json;
using SessionTest = ClientTest;

TEST_F(SessionTest, AThreadKeepsItsClientUntilItIsCleared) {
  HttpTransport* first = &session.get_http_client();
  EXPECT_EQ(&session.get_http_client(), first);
  EXPECT_EQ(server.clients_made(), 1);

  session.clear_http_client();
  EXPECT_EQ(server.clients_closed(), 1);
  session.get_http_client();
  // The count is checked rather than the address, since a new client may be placed where the
  // closed one was.
  EXPECT_EQ(server.clients_made(), 2);
}

TEST_F(SessionTest, ClearingWithoutAClientDoesNothing) {
  session.clear_http_client();
  EXPECT_EQ(server.clients_closed(), 0);
}

TEST_F(SessionTest, EachThreadHasItsOwnClient) {
  HttpTransport* main_client = &session.get_http_client();
  HttpTransport* other_client = nullptr;
  std::thread([&] {
    other_client = &session.get_http_client();
    session.clear_http_client();  // closes the worker's client only
  }).join();
  EXPECT_NE(other_client, main_client);
  EXPECT_EQ(&session.get_http_client(), main_client);
  EXPECT_EQ(server.clients_closed(), 1);
}

TEST_F(SessionTest, ThreadPositionsFollowTheOrderOfFirstCalls) {
  EXPECT_EQ(session.get_thread_position(), 0);
  // -1 is no valid position, so a worker that stored nothing would be noticed.
  int second = -1, second_again = -1;
  std::thread([&] {
    second = session.get_thread_position();
    second_again = session.get_thread_position();
  }).join();
  EXPECT_EQ(second, 1);
  EXPECT_EQ(second_again, 1);
  EXPECT_EQ(session.get_thread_position(), 0);
}

// Runs in a new thread because a context, once set, cannot be removed; a fresh thread is sure to
// start without one.
TEST(RunWithContext, SetsTheContextAndLeavesItAfterwards) {
  std::optional<PatientContext> seen, after;
  std::thread([&] {
    EXPECT_FALSE(current_patient_context().has_value());
    // The arguments after the context go to the operation: 2 + 3 gives 5.
    int result = run_with_context(
        [&](int a, int b) {
          seen = current_patient_context();
          return a + b;
        },
        PatientContext{"p-1", "KV-001"}, 2, 3);
    EXPECT_EQ(result, 5);
    after = current_patient_context();
  }).join();
  ASSERT_TRUE(seen && after);
  EXPECT_EQ(seen->pseudo, "KV-001");
  EXPECT_EQ(after->id, "p-1");
  EXPECT_FALSE(current_patient_context().has_value()) << "another thread's context";
}

// The operation returns void here, which the decltype(auto) result allows.
TEST(RunWithContext, PassesFailuresThrough) {
  EXPECT_THROW(run_with_context([] { throw std::runtime_error("boom"); },
                                PatientContext{nullptr, "Unknown"}),
               std::runtime_error);
}

TEST_F(SessionTest, ReadersNeverSeeATornTokenPair) {
  // Each pair's two texts carry the same long number: a torn read would
  // show two different numbers.
  auto pair = [](int n) {
    // The letter changes with n, so 27 is followed by 200 times 'b'. Texts this long make a copy
    // slow enough for an unguarded read to be caught halfway.
    std::string tag(200, static_cast<char>('a' + n % 26));
    return TokenPair{"access-" + std::to_string(n) + tag, "refresh-" + std::to_string(n) + tag};
  };
  session.set_tokens(pair(0));
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      while (!done) {
        auto tokens = session.tokens();
        // Dropping "access-" (7 characters) and "refresh-" (8) leaves number and tag, which are
        // equal within one pair.
        if (tokens->access_token.substr(7) != tokens->refresh_token.substr(8)) ++torn;
      }
    });
  }
  for (int n = 1; n <= 20000; ++n) session.set_tokens(pair(n));
  // Set only after the last swap, so the readers overlap with the writes; they are joined before
  // `torn` is checked.
  done = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(torn, 0);
}

}  // namespace
}  // namespace kalvora::platform_client
