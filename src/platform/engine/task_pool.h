#pragma once
// The task pool: worker threads for slicing and file scans. Submit returns a Task<T> whose result
// the main thread polls (IsDone), waits for (Wait / Get), or awaits in a routine
// (co_await task, polled once per frame). A task runs with the submitting thread's log.
#include "platform/engine/routine.h"
#include "platform/log/log.h"

#include <condition_variable>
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
struct TaskStateBase {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  std::exception_ptr error;
  void Finish(std::exception_ptr e) {
    {
      std::lock_guard lock(mutex);
      error = e;
      done = true;
    }
    cv.notify_all();
  }
  bool IsDone() {
    std::lock_guard lock(mutex);
    return done;
  }
  void Wait() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return done; });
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
  // threads == 0 picks the machine's core count less one (at least one).
  explicit TaskPool(unsigned threads = 0);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  unsigned threadCount() const { return static_cast<unsigned>(workers_.size()); }

  // Jobs this thread submits while a Batch of the pool lives are queued when it ends, all under
  // one lock and with one wake-up (each woken worker wakes two more while jobs are left): a thread
  // that hands out many jobs neither waits for workers holding the queue nor is overtaken by each
  // worker it wakes.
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
  void Enqueue(std::function<void()> job);
  void Run();

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> workers_;
  unsigned idle_ = 0;  // workers waiting for a job
  bool stopping_ = false;
};

}  // namespace engine
