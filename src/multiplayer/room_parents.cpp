#include "multiplayer/room_parents.h"

#include <algorithm>

namespace gildrave {

std::vector<int32_t> SharedParentTable(const std::vector<int32_t>& roomParents) {
  const auto n = static_cast<int32_t>(roomParents.size());
  std::vector<int32_t> parents(roomParents);
  for (int32_t& p : parents)
    if (p < 0 || p >= n) p = -1;
  // Walk from every piece not yet seen; a walk that comes back onto itself has found a cycle
  // (each piece has one parent, so a group holds at most one).
  enum : uint8_t { kUnseen, kOnWalk, kDone };
  std::vector<uint8_t> state(parents.size(), kUnseen);
  std::vector<int32_t> walk;
  for (int32_t start = 0; start < n; ++start) {
    walk.clear();
    int32_t i = start;
    while (i >= 0 && state[static_cast<size_t>(i)] == kUnseen) {
      state[static_cast<size_t>(i)] = kOnWalk;
      walk.push_back(i);
      i = parents[static_cast<size_t>(i)];
    }
    if (i >= 0 && state[static_cast<size_t>(i)] == kOnWalk) {
      int32_t lowest = i;
      for (int32_t j = parents[static_cast<size_t>(i)]; j != i; j = parents[static_cast<size_t>(j)])
        lowest = std::min(lowest, j);
      parents[static_cast<size_t>(lowest)] = -1;
    }
    for (int32_t j : walk) state[static_cast<size_t>(j)] = kDone;
  }
  return parents;
}

}  // namespace gildrave
