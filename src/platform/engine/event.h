#pragma once
// Event<Args...>: a multicast notification. Handlers are called in subscription order; a handler
// may subscribe or unsubscribe handlers (itself included) while the event is being raised: new
// handlers are called from the next raise on, removed ones are not called again.
//
// Subscribe hands back a Subscription, which ends the subscription when it is destroyed or reset.
// The subscriber keeps it as a member, so its handler (which usually captures `this`) is never
// called after the subscriber has gone. Either side may go first: a Subscription that outlives its
// event does nothing.
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace engine {

namespace detail {
// The part of an event that a Subscription reaches (through a weak pointer) to end itself.
class EventCore {
 public:
  virtual ~EventCore() = default;
  virtual void Remove(uint64_t token) = 0;
};
}  // namespace detail

class [[nodiscard]] Subscription {
 public:
  Subscription() = default;
  Subscription(std::weak_ptr<detail::EventCore> core, uint64_t token)
      : core_(std::move(core)), token_(token) {}
  Subscription(Subscription&& o) noexcept : core_(std::move(o.core_)), token_(std::exchange(o.token_, 0)) {}
  Subscription& operator=(Subscription&& o) noexcept {
    if (this != &o) {
      Reset();
      core_ = std::move(o.core_);
      token_ = std::exchange(o.token_, 0);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { Reset(); }

  // Ends the subscription now (without effect when it has ended or its event is gone).
  void Reset() {
    if (auto core = core_.lock()) core->Remove(token_);
    core_.reset();
    token_ = 0;
  }
  // The handler is still subscribed to a living event.
  bool active() const { return token_ != 0 && !core_.expired(); }

 private:
  std::weak_ptr<detail::EventCore> core_;
  uint64_t token_ = 0;
};

template <typename... Args>
class Event {
 public:
  using Handler = std::function<void(Args...)>;

  Event() : core_(std::make_shared<Core>()) {}
  // A copy calls the same handlers, independently of the original: its handlers stay until the
  // copy goes (the Subscriptions end the original's only).
  Event(const Event& o) : core_(o.core_->Copy()) {}
  Event& operator=(const Event& o) {
    if (this != &o) core_ = o.core_->Copy();
    return *this;
  }
  Event(Event&& o) noexcept : core_(std::exchange(o.core_, std::make_shared<Core>())) {}
  Event& operator=(Event&& o) noexcept {
    if (this != &o) std::swap(core_, o.core_);
    return *this;
  }

  Subscription Subscribe(Handler h) {
    const uint64_t t = ++core_->lastToken;
    core_->handlers.push_back({t, std::make_shared<Handler>(std::move(h))});
    return Subscription(std::weak_ptr<detail::EventCore>(core_), t);
  }
  void Clear() {
    for (auto& e : core_->handlers) *e.handler = nullptr;
    core_->handlers.clear();
  }
  void Invoke(Args... args) const {
    auto snapshot = core_->handlers;
    for (auto& e : snapshot)
      if (*e.handler) (*e.handler)(args...);
  }
  void operator()(Args... args) const { Invoke(args...); }
  size_t size() const { return core_->handlers.size(); }
  bool empty() const { return core_->handlers.empty(); }

 private:
  struct Entry {
    uint64_t token;
    std::shared_ptr<Handler> handler;
  };
  struct Core : detail::EventCore {
    std::vector<Entry> handlers;
    uint64_t lastToken = 0;
    std::shared_ptr<Core> Copy() const {
      auto c = std::make_shared<Core>();
      c->lastToken = lastToken;
      for (auto& e : handlers) c->handlers.push_back({e.token, std::make_shared<Handler>(*e.handler)});
      return c;
    }
    void Remove(uint64_t token) override {
      for (auto it = handlers.begin(); it != handlers.end(); ++it)
        if (it->token == token) {
          *it->handler = nullptr;
          handlers.erase(it);
          return;
        }
    }
  };
  std::shared_ptr<Core> core_;
};

}  // namespace engine
