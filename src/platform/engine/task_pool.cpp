#include "platform/engine/task_pool.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace engine {

namespace {
// The cores this process may run on (a pinned process gets fewer than the machine has).
unsigned AvailableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
  return std::max(1u, std::thread::hardware_concurrency());
}

// The calling thread's niceness (Linux sets it per thread).
int ThreadNiceness() {
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
  return errno == 0 ? nice : 0;
}

// Makes the calling thread a background one: the batch policy (a worker that wakes up never
// preempts the running thread, which is the main thread when it hands out jobs; the worker waits
// for the scheduler's next turn instead) and `niceness` when that is lower than it has. A system
// that refuses leaves the thread as it is.
void LowerThreadPriority(int niceness) {
  const sched_param param{};
  pthread_setschedparam(pthread_self(), SCHED_BATCH, &param);
  niceness = std::min(niceness, 19);
  if (niceness > ThreadNiceness()) setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), niceness);
}
}  // namespace

TaskPool::TaskPool(unsigned threads, int workerNiceness) {
  if (threads == 0) threads = std::max(1u, AvailableCores() - 1);
  const int niceness = ThreadNiceness() + std::max(0, workerNiceness);
  for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this, niceness] { Run(niceness); });
}

TaskPool::~TaskPool() {
  stopping_.store(true);
  signal_.fetch_add(1);
  signal_.notify_all();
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
  Job* j = new Job{std::move(job)};
  Push(j, j, 1);
}

void TaskPool::Push(Job* newest, Job* oldest, size_t wake) {
  Job* head = inbox_.load(std::memory_order_relaxed);
  do {
    oldest->next = head;
  } while (!inbox_.compare_exchange_weak(head, newest));
  Wake(wake);
}

void TaskPool::Wake(size_t count) {
  // A worker going to sleep counts itself in sleeping_ before it checks for work, so a job pushed
  // before this read is either seen by that check or followed by this wake-up.
  const size_t sleepers = sleeping_.load();
  if (sleepers == 0 || count == 0) return;
  signal_.fetch_add(1);
  for (size_t w = std::min<size_t>(count, sleepers); w > 0; --w) signal_.notify_one();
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
  // One wake-up only: the worker it wakes wakes up to two more while jobs are left (Run), so the
  // submitting thread neither makes a call per worker nor is preempted by a crowd of them.
  Job* newest = nullptr;
  Job* oldest = nullptr;
  for (auto& job : jobs_) {
    newest = new Job{std::move(job), newest};
    if (!oldest) oldest = newest;
  }
  pool_->Push(newest, oldest, 1);
}

TaskPool::Job* TaskPool::Take() {
  std::lock_guard lock(mutex_);
  if (Job* in = inbox_.exchange(nullptr)) {
    // The inbox is newest first: queue it oldest first, after the jobs taken from it before.
    const size_t at = queue_.size();
    for (Job* j = in; j; j = j->next) queue_.push_back(j);
    std::reverse(queue_.begin() + static_cast<std::ptrdiff_t>(at), queue_.end());
  }
  if (queue_.empty()) return nullptr;
  Job* job = queue_.front();
  queue_.pop_front();
  queued_.store(queue_.size());
  return job;
}

bool TaskPool::HasWork() { return inbox_.load() != nullptr || queued_.load() > 0; }

namespace {
struct ParallelRun {
  size_t count = 0;
  const std::function<void(size_t)>* fn = nullptr;  // read only for jobs taken below count
  std::atomic<size_t> next{0};
  std::atomic<size_t> finished{0};
  std::atomic<uint32_t> allDone{0};
  std::mutex errorMutex;
  std::exception_ptr error;

  void Drain() {
    for (size_t i; (i = next.fetch_add(1)) < count;) {
      try {
        (*fn)(i);
      } catch (...) {
        std::lock_guard lock(errorMutex);
        if (!error) error = std::current_exception();
      }
      if (finished.fetch_add(1) + 1 == count) {
        allDone.store(1);
        allDone.notify_all();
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
    Job* newest = nullptr;
    Job* oldest = nullptr;
    for (size_t h = 0; h < helpers; ++h) {
      newest = new Job{[run] { run->Drain(); }, newest};
      if (!oldest) oldest = newest;
    }
    Push(newest, oldest, helpers);
  }
  run->Drain();
  while (run->allDone.load() == 0) run->allDone.wait(0);
  if (run->error) std::rethrow_exception(run->error);
}

void TaskPool::Run(int niceness) {
  LowerThreadPriority(niceness);
  for (;;) {
    if (Job* job = Take()) {
      // Jobs are left and workers sleep: wake up to two before running this one (a tree of
      // wake-ups spreads a batch over the workers without the submitter waking each).
      if (HasWork()) Wake(2);
      job->fn();
      delete job;
      continue;
    }
    sleeping_.fetch_add(1);
    const uint32_t seen = signal_.load();
    // Queued jobs still run on shutdown so that nobody waits forever on a task.
    if (!HasWork()) {
      if (stopping_.load()) {
        sleeping_.fetch_sub(1);
        return;
      }
      signal_.wait(seen);
    }
    sleeping_.fetch_sub(1);
  }
}

}  // namespace engine
