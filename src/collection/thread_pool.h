#pragma once
// A fixed set of worker threads running queued tasks, whose queued tasks can
// be cancelled, plus a queue that hands results back in order of completion.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kalvora::collection {

// What waiting on a task that was cancelled before it started throws.
class TaskCancelled : public std::runtime_error {
 public:
  TaskCancelled() : std::runtime_error("task cancelled before it started") {}
};

class ThreadPool {
 public:
  explicit ThreadPool(int workers);
  ~ThreadPool();  // cancels queued tasks and waits for running ones
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues `task`; its result or failure arrives through the future. After
  // stop(), the future fails at once with TaskCancelled.
  template <class F>
  auto submit(F&& task) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    auto run = [promise, task = std::forward<F>(task)]() mutable {
      try {
        if constexpr (std::is_void_v<R>) {
          task();
          promise->set_value();
        } else {
          promise->set_value(task());
        }
      } catch (...) {
        promise->set_exception(std::current_exception());
      }
    };
    auto cancel = [promise] { promise->set_exception(std::make_exception_ptr(TaskCancelled())); };
    enqueue({std::move(run), std::move(cancel)});
    return future;
  }

  // Cancels every task not yet started; running tasks go on. With `wait`,
  // returns once they have ended and the workers are gone.
  void stop(bool wait);

 private:
  struct Job {
    std::function<void()> run;
    std::function<void()> cancel;
  };
  // Shared with the workers, so that a worker left running by stop(false)
  // never touches a destroyed pool.
  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> queue;
    bool stopping = false;
  };
  void enqueue(Job job);
  static void work(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::vector<std::thread> workers_;
};

// Results of tasks in the order they complete. Not thread-safe for several
// consumers: one thread submits and takes.
template <class T>
class CompletionQueue {
 public:
  explicit CompletionQueue(ThreadPool& pool) : pool_(pool) {}

  // Submits `task`; returns its index (0, 1, ... in submission order).
  template <class F>
  std::size_t submit(F&& task) {
    std::size_t index = futures_.size();
    futures_.push_back(pool_.submit([this, index, task = std::forward<F>(task)]() mutable -> T {
      // Announce completion however the task ends; the taker's get() waits
      // the instant until the value is stored.
      struct Announce {
        CompletionQueue* queue;
        std::size_t index;
        ~Announce() { queue->announce(index); }
      } announce{this, index};
      return task();
    }));
    return index;
  }

  std::size_t size() const { return futures_.size(); }

  // Blocks until the next task completes; returns its index. The task's
  // result is then taken with get(index), which rethrows its failure.
  std::size_t next() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return !done_.empty(); });
    std::size_t index = done_.front();
    done_.pop_front();
    return index;
  }
  T get(std::size_t index) { return futures_[index].get(); }

 private:
  void announce(std::size_t index) {
    {
      std::lock_guard lock(mutex_);
      done_.push_back(index);
    }
    ready_.notify_one();
  }

  ThreadPool& pool_;
  std::vector<std::future<T>> futures_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::size_t> done_;
};

}  // namespace kalvora::collection
