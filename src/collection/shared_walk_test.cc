#include "collection/shared_walk.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

namespace kalvora::collection {
namespace {

using Done = std::pair<std::size_t, int>;  // organization, inclusion number

// A study of organizations with the given numbers of inclusions; inclusion k
// of organization o is the number 1000 * o + k, and so is its record.
struct Study {
  std::vector<int> sizes;

  SharedWalk::Steps steps(std::function<void(std::size_t, int)> on_inclusion = {}) const {
    SharedWalk::Steps steps;
    steps.fetch_inclusions = [this](std::size_t o) {
      Json inclusions = Json::array();
      for (int k = 0; k < sizes[o]; ++k) inclusions.push_back(1000 * static_cast<int>(o) + k);
      return inclusions;
    };
    steps.open_bar = [](std::size_t, std::size_t) { return nullptr; };
    steps.process_inclusion = [on_inclusion](std::size_t o, const Json& inclusion) {
      if (on_inclusion) on_inclusion(o, inclusion.get<int>() % 1000);
      return inclusion;
    };
    return steps;
  }

  // Every organization's records, as the caller receives them.
  std::map<std::size_t, std::vector<Json>> walk(SharedWalk& walk) const {
    std::map<std::size_t, std::vector<Json>> out;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      SharedWalk::Ended ended = walk.next_ended();
      EXPECT_FALSE(ended.failure);
      out[ended.organization] = std::move(ended.records);
    }
    return out;
  }

  std::map<std::size_t, std::vector<Json>> expected() const {
    std::map<std::size_t, std::vector<Json>> out;
    for (std::size_t o = 0; o < sizes.size(); ++o) {
      out[o];
      for (int k = 0; k < sizes[o]; ++k) out[o].push_back(1000 * static_cast<int>(o) + k);
    }
    return out;
  }
};

// Blocks the calling worker until `ready` holds, failing the test instead of
// hanging when it never does.
class Gate {
 public:
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(changed_.wait_for(lock, std::chrono::seconds(20), [this] { return open_; }))
        << "the gate never opened";
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

TEST(SharedWalk, EveryOrganizationEndsWithItsRecordsInInclusionOrder) {
  struct Case {
    std::vector<int> sizes;
    int workers;
    bool share;
  };
  const Case cases[] = {
      {{40, 3, 0, 7, 1}, 1, true},
      {{40, 3, 0, 7, 1}, 4, true},
      {{40, 3, 0, 7, 1}, 4, false},
      {{200, 2, 2, 2}, 12, true},
      {{0, 0}, 3, true},
      {{}, 2, true},
      {{5}, 40, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.sizes.size() << " organizations, " << c.workers
                                      << " workers, share " << c.share);
    Study study{c.sizes};
    std::mutex mutex;
    int in_flight = 0, most = 0;
    auto steps = study.steps([&](std::size_t, int) {
      {
        std::lock_guard lock(mutex);
        most = std::max(most, ++in_flight);
      }
      std::this_thread::yield();
      std::lock_guard lock(mutex);
      --in_flight;
    });
    SharedWalk walk(c.sizes.size(), c.workers, c.share, std::move(steps));
    EXPECT_EQ(study.walk(walk), study.expected());
    EXPECT_LE(most, c.workers) << "more inclusions in flight than workers";
  }
}

TEST(SharedWalk, OneWorkerTakesTheOrganizationsOneAfterAnotherInOrder) {
  Study study{{3, 0, 2, 1}};
  std::vector<Done> order;
  SharedWalk walk(4, 1, true, study.steps([&](std::size_t o, int k) { order.emplace_back(o, k); }));
  std::vector<std::size_t> ended;
  for (int i = 0; i < 4; ++i) ended.push_back(walk.next_ended().organization);
  EXPECT_EQ(ended, (std::vector<std::size_t>{0, 1, 2, 3}));
  EXPECT_EQ(order, (std::vector<Done>{{0, 0}, {0, 1}, {0, 2}, {2, 0}, {2, 1}, {3, 0}}));
}

// Organization 0 keeps its owner busy on inclusion 0 until inclusion 1 has
// started: only a helper, idle once organization 1 (empty) is done, can
// start it.
TEST(SharedWalk, AnIdleWorkerHelpsTheRunningOrganization) {
  for (bool share : {true, false}) {
    SCOPED_TRACE(share ? "sharing" : "not sharing");
    Study study{{4, 0}};
    Gate second_started;
    std::mutex mutex;
    std::map<int, std::thread::id> worker_of;
    SharedWalk walk(2, 2, share, study.steps([&](std::size_t o, int k) {
      {
        std::lock_guard lock(mutex);
        worker_of[k] = std::this_thread::get_id();
      }
      if (o != 0) return;
      if (k == 0 && share) second_started.wait();
      if (k == 1) second_started.open();
    }));
    EXPECT_EQ(study.walk(walk), study.expected());
    std::set<std::thread::id> workers;
    for (const auto& [k, id] : worker_of) workers.insert(id);
    EXPECT_EQ(workers.size(), share ? 2u : 1u);
  }
}

// The owner's inclusion fails while a helper's is under way: the
// organization ends with that failure only once the helper's inclusion has
// finished, and no further inclusion of it starts.
TEST(SharedWalk, AFailedInclusionEndsItsOrganizationOnceThoseUnderWayFinish) {
  Study study{{3, 0}};
  Gate helper_started, helper_may_end, owner_failing;
  std::atomic<bool> helper_finished{false};
  std::mutex mutex;
  std::set<int> started;
  auto steps = study.steps();
  steps.process_inclusion = [&](std::size_t, const Json& inclusion) -> Json {
    int k = inclusion.get<int>() % 1000;
    {
      std::lock_guard lock(mutex);
      started.insert(k);
    }
    if (k == 0) {
      helper_started.wait();
      owner_failing.open();
      throw std::runtime_error("Persistent error in get_record_by_patient_id (stopped by user)");
    }
    if (k == 1) {
      helper_started.open();
      helper_may_end.wait();
      helper_finished = true;
    }
    return inclusion;
  };
  SharedWalk walk(2, 2, true, std::move(steps));
  EXPECT_EQ(walk.next_ended().organization, 1u);
  owner_failing.wait();
  // Time for a walk that does not wait to hand the failure over too early.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  helper_may_end.open();
  SharedWalk::Ended ended = walk.next_ended();
  EXPECT_EQ(ended.organization, 0u);
  ASSERT_TRUE(ended.failure);
  EXPECT_TRUE(helper_finished) << "the organization ended before its inclusion under way";
  EXPECT_TRUE(ended.records.empty());
  walk.stop();
  walk.join();
  EXPECT_EQ(started, (std::set<int>{0, 1}));
}

TEST(SharedWalk, AFailedFetchEndsTheOrganizationAndTheOthersGoOn) {
  Study study{{2, 3, 1}};
  auto steps = study.steps();
  auto fetch = steps.fetch_inclusions;
  steps.fetch_inclusions = [fetch](std::size_t o) -> Json {
    if (o == 1) throw std::runtime_error("Persistent error in get_organization_inclusions");
    return fetch(o);
  };
  SharedWalk walk(3, 1, true, std::move(steps));
  std::map<std::size_t, bool> failed;
  for (int i = 0; i < 3; ++i) {
    SharedWalk::Ended ended = walk.next_ended();
    failed[ended.organization] = static_cast<bool>(ended.failure);
  }
  EXPECT_EQ(failed, (std::map<std::size_t, bool>{{0, false}, {1, true}, {2, false}}));
}

}  // namespace
}  // namespace kalvora::collection
