#pragma once
// Event<Args...>: a multicast notification. Handlers are called in subscription order; a handler
// may subscribe or unsubscribe handlers (itself included) while the event is being raised: new
// handlers are called from the next raise on, removed ones are not called again.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace engine {

using EventToken = uint64_t;

template <typename... Args>
class Event {
 public:
  using Handler = std::function<void(Args...)>;

  EventToken Subscribe(Handler h) {
    EventToken t = ++lastToken_;
    handlers_.push_back({t, std::make_shared<Handler>(std::move(h))});
    return t;
  }
  void Unsubscribe(EventToken token) {
    for (auto it = handlers_.begin(); it != handlers_.end(); ++it)
      if (it->token == token) {
        *it->handler = nullptr;
        handlers_.erase(it);
        return;
      }
  }
  void Clear() {
    for (auto& e : handlers_) *e.handler = nullptr;
    handlers_.clear();
  }
  void Invoke(Args... args) const {
    auto snapshot = handlers_;
    for (auto& e : snapshot)
      if (*e.handler) (*e.handler)(args...);
  }
  void operator()(Args... args) const { Invoke(args...); }
  size_t size() const { return handlers_.size(); }
  bool empty() const { return handlers_.empty(); }

 private:
  struct Entry {
    EventToken token;
    std::shared_ptr<Handler> handler;
  };
  std::vector<Entry> handlers_;
  EventToken lastToken_ = 0;
};

}  // namespace engine
