/*
 * Keeps running totals per marker and the longest single step overall; Reset clears both.
 */
#include "platform/engine/profiler.h"

namespace engine {

void Profiler::Record(std::string_view marker, double ms) {
  auto it = markers_.find(marker);
  if (it == markers_.end()) it = markers_.emplace(std::string(marker), Stats{}).first;
  Stats& s = it->second;
  ++s.count;
  s.totalMs += ms;
  if (ms > s.longestMs) s.longestMs = ms;
  // On a tie the earlier marker keeps its place.
  if (ms > longestMs_) {
    longestMs_ = ms;
    longestMarker_ = marker;
  }
}

void Profiler::Reset() {
  markers_.clear();
  longestMs_ = 0;
  longestMarker_.clear();
}

}  // namespace engine
