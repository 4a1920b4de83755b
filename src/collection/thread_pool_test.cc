#include "collection/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>

namespace kalvora::collection {
namespace {

TEST(CompletionQueue, HandsResultsBackInOrderOfCompletion) {
  ThreadPool pool(3);
  CompletionQueue<int> queue(pool);
  std::promise<void> release_first;
  auto first_may_end = release_first.get_future().share();
  queue.submit([first_may_end] {
    first_may_end.wait();
    return 0;
  });
  queue.submit([] { return 1; });
  std::size_t index = queue.next();
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(queue.get(index), 1);
  release_first.set_value();
  index = queue.next();
  EXPECT_EQ(queue.get(index), 0);
}

TEST(CompletionQueue, PassesATaskFailureToTheTaker) {
  ThreadPool pool(1);
  CompletionQueue<int> queue(pool);
  queue.submit([]() -> int { throw std::runtime_error("boom"); });
  std::size_t index = queue.next();
  EXPECT_THROW(
      {
        try {
          queue.get(index);
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "boom");
          throw;
        }
      },
      std::runtime_error);
}

TEST(ThreadPool, StopCancelsQueuedTasksAndLetsRunningOnesEnd) {
  ThreadPool pool(1);
  // A promise rather than std::latch: MinGW's latch can miss its wake-up.
  std::promise<void> started;
  std::promise<void> release;
  auto may_end = release.get_future().share();
  std::atomic<int> ran{0};
  auto running = pool.submit([&] {
    started.set_value();
    may_end.wait();
    ++ran;
  });
  std::vector<std::future<void>> queued;
  for (int i = 0; i < 5; ++i) queued.push_back(pool.submit([&] { ++ran; }));
  started.get_future().wait();
  std::thread stopper([&] { pool.stop(true); });
  for (auto& f : queued) EXPECT_THROW(f.get(), TaskCancelled);
  release.set_value();
  stopper.join();
  running.get();
  EXPECT_EQ(ran.load(), 1);
  EXPECT_THROW(pool.submit([] {}).get(), TaskCancelled);
}

}  // namespace
}  // namespace kalvora::collection
