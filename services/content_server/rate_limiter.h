#pragma once
// Requests per caller address: a token bucket per address that refills at `perSecond` up to
// `burst`. A call may cost more than one token (a lookup that finds nothing costs its caller
// more than one that succeeds, so guessing codes is slow). Thread-safe.
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace gildrave::content_server {

class RateLimiter {
 public:
  // perSecond <= 0: no limit.
  RateLimiter(double perSecond, double burst) : perSecond_(perSecond), burst_(burst) {}

  // Takes `cost` tokens from the address's bucket at `nowSeconds`; false (nothing taken) when
  // it has not that many.
  bool Take(const std::string& address, double nowSeconds, double cost = 1) {
    if (perSecond_ <= 0) return true;
    std::lock_guard lock(mutex_);
    if (buckets_.size() > kMaxAddresses) Forget(nowSeconds);
    Bucket& b = buckets_.try_emplace(address, Bucket{burst_, nowSeconds}).first->second;
    b.tokens = std::min(burst_, b.tokens + (nowSeconds - b.at) * perSecond_);
    b.at = nowSeconds;
    if (b.tokens < cost) return false;
    b.tokens -= cost;
    return true;
  }
  // Takes tokens whether or not there are enough (a bucket may go below zero): what a call
  // turned out to cost after it was let in.
  void Charge(const std::string& address, double cost) {
    if (perSecond_ <= 0) return;
    std::lock_guard lock(mutex_);
    auto it = buckets_.find(address);
    if (it != buckets_.end()) it->second.tokens = std::max(-burst_, it->second.tokens - cost);
  }
  // Seconds until the address has one token again.
  double SecondsUntilNext(const std::string& address) {
    std::lock_guard lock(mutex_);
    auto it = buckets_.find(address);
    if (it == buckets_.end() || perSecond_ <= 0 || it->second.tokens >= 1) return 0;
    return (1 - it->second.tokens) / perSecond_;
  }

 private:
  struct Bucket {
    double tokens;
    double at;
  };
  static constexpr size_t kMaxAddresses = 100000;
  // Drops the buckets that are full again (they hold nothing a new bucket would not).
  void Forget(double now) {
    for (auto it = buckets_.begin(); it != buckets_.end();)
      it = it->second.tokens + (now - it->second.at) * perSecond_ >= burst_ ? buckets_.erase(it) : std::next(it);
  }
  double perSecond_;
  double burst_;
  std::mutex mutex_;
  std::unordered_map<std::string, Bucket> buckets_;
};

}  // namespace gildrave::content_server
