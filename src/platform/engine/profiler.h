#pragma once
// Profiling markers: the durations of named main-thread steps, so that benchmarks and logs can
// report the longest step (a VR frame is 11 ms; no single step may take a large share of it).
#include <chrono>
#include <map>
#include <string>
#include <string_view>

namespace engine {

class Profiler {
 public:
  struct Stats {
    int count = 0;
    double totalMs = 0;
    double longestMs = 0;
  };
  void Record(std::string_view marker, double ms);
  const std::map<std::string, Stats, std::less<>>& markers() const { return markers_; }
  // The longest step of any marker so far, and its marker's name.
  double longestMs() const { return longestMs_; }
  const std::string& longestMarker() const { return longestMarker_; }
  void Reset();

 private:
  std::map<std::string, Stats, std::less<>> markers_;
  double longestMs_ = 0;
  std::string longestMarker_;
};

// Records the wall-clock duration of its scope under `marker`. Scopes run many times a frame: a
// literal or a string that outlives the scope is used where it is, a temporary is kept.
class ProfileScope {
 public:
  ProfileScope(Profiler& p, const char* marker) : ProfileScope(p, std::string_view(marker)) {}
  ProfileScope(Profiler& p, const std::string& marker) : ProfileScope(p, std::string_view(marker)) {}
  ProfileScope(Profiler& p, std::string&& marker) : profiler_(p), owned_(std::move(marker)) {
    marker_ = owned_;
  }
  ~ProfileScope() {
    auto d = std::chrono::steady_clock::now() - start_;
    profiler_.Record(marker_, std::chrono::duration<double, std::milli>(d).count());
  }
  ProfileScope(const ProfileScope&) = delete;
  ProfileScope& operator=(const ProfileScope&) = delete;

 private:
  ProfileScope(Profiler& p, std::string_view marker) : profiler_(p), marker_(marker) {}

  Profiler& profiler_;
  std::string owned_;
  std::string_view marker_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace engine
