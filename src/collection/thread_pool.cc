#include "collection/thread_pool.h"

namespace kalvora::collection {

ThreadPool::ThreadPool(int workers) {
  workers_.reserve(static_cast<std::size_t>(workers));
  for (int i = 0; i < workers; ++i) workers_.emplace_back([state = state_] { work(state); });
}

ThreadPool::~ThreadPool() { stop(true); }

void ThreadPool::enqueue(Job job) {
  {
    std::unique_lock lock(state_->mutex);
    if (!state_->stopping) {
      state_->queue.push_back(std::move(job));
      lock.unlock();
      state_->wake.notify_one();
      return;
    }
  }
  job.cancel();
}

void ThreadPool::work(const std::shared_ptr<State>& state) {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(state->mutex);
      state->wake.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
      if (state->queue.empty()) return;
      job = std::move(state->queue.front());
      state->queue.pop_front();
    }
    job.run();
  }
}

void ThreadPool::stop(bool wait) {
  std::deque<Job> cancelled;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    cancelled.swap(state_->queue);
  }
  state_->wake.notify_all();
  for (auto& job : cancelled) job.cancel();
  for (auto& worker : workers_) {
    if (!worker.joinable()) continue;
    // Without waiting, running tasks finish on their own; the process may end first.
    if (wait) {
      worker.join();
    } else {
      worker.detach();
    }
  }
}

}  // namespace kalvora::collection
