#include "platform/engine/task_pool.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <utility>

namespace engine {

namespace {
// The cores this process may run on (a pinned process gets fewer than the machine has).
unsigned AvailableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
  return std::max(1u, std::thread::hardware_concurrency());
}
}  // namespace

TaskPool::TaskPool(unsigned threads) {
  if (threads == 0) threads = std::max(1u, AvailableCores() - 1);
  for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { Run(); });
}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : workers_) t.join();
}

namespace {
// The batch open on this thread, if any.
thread_local TaskPool::Batch* openBatch = nullptr;
}  // namespace

void TaskPool::Enqueue(std::function<void()> job) {
  if (openBatch && openBatch->pool_ == this) {
    openBatch->jobs_.push_back(std::move(job));
    return;
  }
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
  }
  cv_.notify_one();
}

TaskPool::Batch::Batch(TaskPool& pool) : pool_(&pool), outer_(openBatch) { openBatch = this; }

TaskPool::Batch::~Batch() {
  openBatch = outer_;
  if (jobs_.empty()) return;
  // A batch inside another of the same pool hands its jobs to that one, which holds them too.
  if (outer_ && outer_->pool_ == pool_) {
    for (auto& job : jobs_) outer_->jobs_.push_back(std::move(job));
    return;
  }
  {
    std::lock_guard lock(pool_->mutex_);
    for (auto& job : jobs_) pool_->queue_.push_back(std::move(job));
  }
  // One wake-up only: the worker it wakes wakes up to two more while jobs are left (Run), so the
  // submitting thread neither makes a call per worker nor is preempted by a crowd of them.
  pool_->cv_.notify_one();
}

namespace {
struct ParallelRun {
  size_t count = 0;
  const std::function<void(size_t)>* fn = nullptr;  // read only for jobs taken below count
  std::atomic<size_t> next{0};
  std::atomic<size_t> finished{0};
  std::mutex mutex;
  std::condition_variable cv;
  std::exception_ptr error;

  void Drain() {
    for (size_t i; (i = next.fetch_add(1)) < count;) {
      try {
        (*fn)(i);
      } catch (...) {
        std::lock_guard lock(mutex);
        if (!error) error = std::current_exception();
      }
      if (finished.fetch_add(1) + 1 == count) {
        std::lock_guard lock(mutex);
        cv.notify_all();
      }
    }
  }
};
}  // namespace

void TaskPool::ParallelFor(size_t count, const std::function<void(size_t)>& fn) {
  if (count == 0) return;
  auto run = std::make_shared<ParallelRun>();
  run->count = count;
  run->fn = &fn;
  const size_t helpers = std::min(count - 1, workers_.size());
  if (helpers > 0) {
    // The helpers are woken here, each directly: the rounds of a parallel loop are short, and a
    // chain of wake-ups would reach the last worker when the round is over.
    size_t wake = 0;
    {
      std::lock_guard lock(mutex_);
      for (size_t h = 0; h < helpers; ++h) queue_.push_back([run] { run->Drain(); });
      wake = std::min<size_t>(helpers, idle_);
    }
    for (size_t h = 0; h < wake; ++h) cv_.notify_one();
  }
  run->Drain();
  {
    std::unique_lock lock(run->mutex);
    run->cv.wait(lock, [&] { return run->finished.load() == count; });
  }
  if (run->error) std::rethrow_exception(run->error);
}

void TaskPool::Run() {
  for (;;) {
    std::function<void()> job;
    unsigned wakeNext = 0;
    {
      std::unique_lock lock(mutex_);
      ++idle_;
      cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      --idle_;
      // Queued jobs still run on shutdown so that nobody waits forever on a task.
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
      wakeNext = static_cast<unsigned>(std::min<size_t>({queue_.size(), idle_, 2}));
    }
    // Jobs are left and workers sleep: wake up to two before running this one (a tree of
    // wake-ups spreads a batch over the workers without the submitter waking each).
    for (unsigned w = 0; w < wakeNext; ++w) cv_.notify_one();
    job();
  }
}

}  // namespace engine
