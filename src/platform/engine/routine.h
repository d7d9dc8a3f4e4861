#pragma once
// Routine: a C++20 coroutine that the world steps once per frame (after Update), owned by a
// component. It stops when its component or node is destroyed and when the node is deactivated.
//
//   engine::Routine Blink(Light* l) {
//     for (;;) { l->on = !l->on; co_await engine::WaitSeconds{0.5f}; }
//   }
//   StartRoutine(Blink(light));
//
// Awaitables: NextFrame, WaitSeconds (game time), WaitRealSeconds (unscaled time), WaitUntil /
// WaitWhile (a condition, checked once per frame), another Routine (runs to its end; its failure
// is rethrown in the awaiting routine), WaitFor(operation) for anything with IsDone(), and the
// task pool's Task<T>. A failure that reaches the top of a routine is logged and ends it.
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

namespace engine {

class World;

class Routine {
 public:
  struct promise_type {
    World* world = nullptr;
    // Resume when this returns true; empty means "at the next step".
    std::function<bool()> wait;
    // The nested routine this one awaits, stepped in its place.
    std::coroutine_handle<promise_type> child;
    std::exception_ptr error;

    Routine get_return_object() {
      return Routine(std::coroutine_handle<promise_type>::from_promise(*this));
    }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() { error = std::current_exception(); }
  };
  using Handle = std::coroutine_handle<promise_type>;

  Routine() = default;
  explicit Routine(Handle h) : handle_(h) {}
  Routine(Routine&& o) noexcept : handle_(std::exchange(o.handle_, {})) {}
  Routine& operator=(Routine&& o) noexcept {
    if (this != &o) {
      if (handle_) handle_.destroy();
      handle_ = std::exchange(o.handle_, {});
    }
    return *this;
  }
  Routine(const Routine&) = delete;
  Routine& operator=(const Routine&) = delete;
  ~Routine() {
    if (handle_) handle_.destroy();
  }

  bool valid() const { return static_cast<bool>(handle_); }
  bool done() const { return !handle_ || handle_.done(); }
  Handle release() { return std::exchange(handle_, {}); }

  // Steps a routine: resumes it when what it waits for is ready (stepping a nested routine
  // first). Returns true once it has finished. Used by the scheduler and by tests.
  static bool Advance(Handle h);

  struct Awaiter {
    Handle child;
    Handle parent;
    bool await_ready() const noexcept { return !child || child.done(); }
    bool await_suspend(Handle awaiting);
    void await_resume();
  };
  Awaiter operator co_await() & { return Awaiter{handle_, {}}; }
  Awaiter operator co_await() && { return Awaiter{handle_, {}}; }

 private:
  Handle handle_;
};

// The world of the routine being stepped (set by the scheduler for each resume).
World& CurrentRoutineWorld(Routine::Handle h);

struct NextFrame {
  bool await_ready() const noexcept { return false; }
  void await_suspend(Routine::Handle h) { h.promise().wait = nullptr; }
  void await_resume() const noexcept {}
};

struct WaitUntil {
  std::function<bool()> condition;
  bool await_ready() const { return condition(); }
  void await_suspend(Routine::Handle h) { h.promise().wait = condition; }
  void await_resume() const noexcept {}
};

struct WaitWhile {
  std::function<bool()> condition;
  bool await_ready() const { return !condition(); }
  void await_suspend(Routine::Handle h) {
    h.promise().wait = [c = condition] { return !c(); };
  }
  void await_resume() const noexcept {}
};

// Resumes at the first frame at which the game time has advanced by `seconds` (at least one
// frame later, even for 0).
struct WaitSeconds {
  float seconds;
  bool await_ready() const noexcept { return false; }
  void await_suspend(Routine::Handle h);
  void await_resume() const noexcept {}
};

// As WaitSeconds, in real (unscaled) time: it keeps running while the time scale is 0.
struct WaitRealSeconds {
  float seconds;
  bool await_ready() const noexcept { return false; }
  void await_suspend(Routine::Handle h);
  void await_resume() const noexcept {}
};

// Waits for any operation that reports IsDone(), polled once per frame.
template <typename Op>
WaitUntil WaitFor(std::shared_ptr<Op> op) {
  return WaitUntil{[op = std::move(op)] { return op->IsDone(); }};
}

}  // namespace engine
