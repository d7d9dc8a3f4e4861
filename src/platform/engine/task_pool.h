#pragma once
// The task pool: worker threads for slicing and file scans. Submit returns a Task<T> whose result
// the main thread polls (IsDone), waits for (Wait / Get), or awaits in a routine
// (co_await task, polled once per frame). A task runs with the submitting thread's log.
#include "platform/engine/routine.h"
#include "platform/log/log.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

namespace engine {

namespace detail {
// A task's completion is a flag that the main thread polls and waits for without a lock: a
// worker preempted while it finishes never holds up the frame that looks at its task.
struct TaskStateBase {
  std::atomic<uint32_t> done{0};
  std::exception_ptr error;  // written before done, read after it
  void Finish(std::exception_ptr e) {
    error = std::move(e);
    // Sequentially consistent: the notification then sees a waiter that saw the flag unset.
    done.store(1);
    done.notify_all();
  }
  bool IsDone() const { return done.load(std::memory_order_acquire) != 0; }
  void Wait() const {
    while (!IsDone()) done.wait(0, std::memory_order_acquire);
  }
};
template <typename T>
struct TaskState : TaskStateBase {
  std::optional<T> value;
};
template <>
struct TaskState<void> : TaskStateBase {};
}  // namespace detail

template <typename T>
class Task {
 public:
  Task() = default;
  explicit Task(std::shared_ptr<detail::TaskState<T>> s) : state_(std::move(s)) {}
  bool valid() const { return static_cast<bool>(state_); }
  bool IsDone() const { return state_ && state_->IsDone(); }
  void Wait() const { state_->Wait(); }
  // The result (waiting if needed); rethrows the task's failure.
  decltype(auto) Get() const {
    state_->Wait();
    if (state_->error) std::rethrow_exception(state_->error);
    if constexpr (!std::is_void_v<T>) return static_cast<T&>(*state_->value);
  }

  struct Awaiter {
    std::shared_ptr<detail::TaskState<T>> s;
    bool await_ready() const { return s->IsDone(); }
    void await_suspend(Routine::Handle h) {
      h.promise().wait = [st = s] { return st->IsDone(); };
    }
    decltype(auto) await_resume() const { return Task(s).Get(); }
  };
  Awaiter operator co_await() const { return Awaiter{state_}; }

 private:
  std::shared_ptr<detail::TaskState<T>> state_;
};

class TaskPool {
 public:
  // threads == 0 picks the machine's core count less one (at least one). The workers run in the
  // background below the creating thread's priority (the batch scheduling policy, which does
  // not preempt a running thread on waking, and `workerNiceness` steps of niceness above the
  // creator's), so that the thread that runs the frames keeps its core when it wakes them.
  explicit TaskPool(unsigned threads = 0, int workerNiceness = kWorkerNiceness);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  static constexpr int kWorkerNiceness = 3;

  unsigned threadCount() const { return static_cast<unsigned>(workers_.size()); }

  // Jobs this thread submits while a Batch of the pool lives are queued when it ends, in one
  // step and with one wake-up (each woken worker wakes two more while jobs are left): a thread
  // that hands out many jobs is not overtaken by each worker it wakes.
  class Batch {
   public:
    explicit Batch(TaskPool& pool);
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

   private:
    friend class TaskPool;
    TaskPool* pool_;
    Batch* outer_;
    std::vector<std::function<void()>> jobs_;
  };

  // Runs fn(0) .. fn(count - 1) on this thread and on the workers that are free, and returns when
  // all have run, rethrowing the first failure. Safe on a worker: the calling thread takes jobs
  // itself, so it only ever waits for jobs that other threads are running.
  void ParallelFor(size_t count, const std::function<void(size_t)>& fn);

  template <typename F>
  auto Submit(F&& fn) -> Task<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto state = std::make_shared<detail::TaskState<R>>();
    Log* log = &CurrentLog();
    Enqueue([state, log, fn = std::forward<F>(fn)]() mutable {
      LogScope scope(*log);
      try {
        if constexpr (std::is_void_v<R>) {
          fn();
        } else {
          state->value.emplace(fn());
        }
        state->Finish(nullptr);
      } catch (...) {
        state->Finish(std::current_exception());
      }
    });
    return Task<R>(state);
  }

 private:
  struct Job {
    std::function<void()> fn;
    Job* next = nullptr;
  };
  void Enqueue(std::function<void()> job);
  // Hands a chain of jobs (linked by next from the newest to the oldest) to the workers without
  // taking a lock (the submitting thread never waits for a worker), then wakes up to `wake`
  // sleeping workers.
  void Push(Job* newest, Job* oldest, size_t wake);
  void Wake(size_t count);
  // The next job for a worker, or null when there is none.
  Job* Take();
  bool HasWork();
  void Run(int niceness);

  // Submitted jobs, newest first; a worker moves them to queue_ in submission order.
  std::atomic<Job*> inbox_{nullptr};
  // Taken by workers only.
  std::mutex mutex_;
  std::deque<Job*> queue_;
  std::atomic<size_t> queued_{0};  // queue_.size(), readable without the lock
  // Sleeping workers wait for this word to change.
  std::atomic<uint32_t> signal_{0};
  std::atomic<unsigned> sleeping_{0};
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> workers_;
};

}  // namespace engine
