#include "platform/engine/profiler.h"

namespace engine {

void Profiler::Record(const std::string& marker, double ms) {
  Stats& s = markers_[marker];
  ++s.count;
  s.totalMs += ms;
  if (ms > s.longestMs) s.longestMs = ms;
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
