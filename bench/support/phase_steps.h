#pragma once
// The longest main-thread step of each phase of loading and starting a puzzle, by the profiler's
// markers: every marker belongs to one phase, and the whole-frame markers (World.*) stand for
// the steps no marker covers. A headset frame is 11 ms; each of these should stay under 2 ms.
#include "platform/engine/profiler.h"

#include <cstdio>
#include <string_view>

namespace gildrave::bench {

inline const char* PhaseOf(std::string_view marker) {
  auto starts = [&](std::string_view prefix) { return marker.substr(0, prefix.size()) == prefix; };
  if (starts("PuzzleLoader.Unload")) return "unloading";
  if (starts("PuzzleLoader.")) return "loading";
  if (starts("SliceableProxy.")) return "preparing";
  if (starts("ObjectSlicing.") || marker == "PieceManager.Slice" || marker == "PieceManager.FinalSlice" ||
      marker == "PieceManager.CreatePieces")
    return "cutting";
  if (marker == "PieceManager.MakeSkinned") return "skinning";
  if (starts("PieceManager.")) return "laying out";
  if (starts("Physics")) return "physics";
  if (starts("World.")) return "whole steps";
  return "other";
}

inline void PrintLongestStepsByPhase(const engine::Profiler& profiler, const char* indent = "  ") {
  static const char* const kPhases[] = {"loading", "preparing", "cutting", "skinning", "laying out",
                                         "unloading", "physics", "whole steps", "other"};
  for (const char* phase : kPhases) {
    double longest = -1;
    std::string_view which;
    int steps = 0;
    for (const auto& [name, stats] : profiler.markers()) {
      if (std::string_view(PhaseOf(name)) != phase) continue;
      steps += stats.count;
      if (stats.longestMs > longest) {
        longest = stats.longestMs;
        which = name;
      }
    }
    if (longest < 0) continue;
    std::printf("%slongest step %-12s %6.2f ms (%.*s; %d steps marked)\n", indent, phase, longest,
                static_cast<int>(which.size()), which.data(), steps);
  }
}

}  // namespace gildrave::bench
