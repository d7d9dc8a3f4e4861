/*
 * Wraps a coroutine handle as a move-only sequence, pulled with Next and Current or walked by a
 * range-for loop. The promise holds the latest item or the exception; Next resumes the coroutine
 * and reads the outcome from there. The Generator owns the coroutine frame and destroys it,
 * finished or not.
 */
#pragma once
// Generator<T>: a lazily produced sequence; each step runs the coroutine to its next co_yield.
#include <coroutine>
#include <exception>
#include <iterator>
#include <optional>
#include <utility>

namespace engine {

template <typename T>
class Generator {
 public:
  struct promise_type {
    std::optional<T> current;
    std::exception_ptr error;
    Generator get_return_object() {
      return Generator(std::coroutine_handle<promise_type>::from_promise(*this));
    }
    std::suspend_always initial_suspend() noexcept { return {}; }
    // Stays suspended at the end, so the frame still exists for done() and destroy().
    std::suspend_always final_suspend() noexcept { return {}; }
    std::suspend_always yield_value(T v) {
      current = std::move(v);
      return {};
    }
    void return_void() {}
    void unhandled_exception() { error = std::current_exception(); }
  };
  using Handle = std::coroutine_handle<promise_type>;

  Generator() = default;
  explicit Generator(Handle h) : h_(h) {}
  Generator(Generator&& o) noexcept : h_(std::exchange(o.h_, {})) {}
  Generator& operator=(Generator&& o) noexcept {
    if (this != &o) {
      if (h_) h_.destroy();
      h_ = std::exchange(o.h_, {});
    }
    return *this;
  }
  ~Generator() {
    if (h_) h_.destroy();
  }

  // Advances to the next item; false at the end. Rethrows a failure of the generator.
  bool Next() {
    if (!h_ || h_.done()) return false;
    // Drops the previous item, so a reference from Current() lasts only until the next step.
    h_.promise().current.reset();
    h_.resume();
    if (h_.promise().error) std::rethrow_exception(std::exchange(h_.promise().error, {}));
    return !h_.done();
  }
  T& Current() { return *h_.promise().current; }

  struct Sentinel {};
  struct Iterator {
    Generator* g;
    bool operator==(Sentinel) const { return g->h_.done(); }
    Iterator& operator++() {
      g->Next();
      return *this;
    }
    T& operator*() const { return g->Current(); }
  };
  // Steps once, so items already taken with Next() are not seen again.
  Iterator begin() {
    Next();
    return Iterator{this};
  }
  Sentinel end() { return {}; }

 private:
  Handle h_;
};

}  // namespace engine
