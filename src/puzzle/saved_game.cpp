/*
 * Turns the entries of a saved game into restore steps without touching a piece. An entry without
 * a parent keeps its saved pose, and one with a parent is resolved to the root of its chain. The
 * first fault sets the failure text and ends the planning.
 */
#include "puzzle/saved_game.h"

#include <fmt/format.h>

#include <cmath>

namespace gildrave {

namespace {

bool Finite(const engine::Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// A rotation that normalises to one: finite and not (nearly) zero.
bool UsableRotation(const engine::Quat& q) {
  // Finite but huge components can overflow this sum to infinity, and are then refused too.
  const float len2 = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
  return std::isfinite(len2) && len2 > 1e-12f;
}

}  // namespace

SavedGamePlan PlanSavedGameRestore(const std::vector<PieceInfo>& entries, size_t pieces) {
  SavedGamePlan plan;
  const size_t count = entries.size();
  for (size_t i = 0; i < count; ++i) {
    if (i >= pieces) {
      plan.failure = "the saved game has more pieces than the puzzle";
      return plan;
    }
    const PieceInfo& s = entries[i];
    SavedGameStep step;
    step.piece = i;
    if (s.parentIndex < 0) {
      if (!Finite(s.position) || !UsableRotation(s.rotation)) {
        plan.failure = fmt::format("piece {0} has a saved pose that is not a usable number", i);
        return plan;
      }
      step.position = s.position;
      step.rotation = s.rotation;
      plan.steps.push_back(step);
      continue;
    }
    // Follow the saved links to the group's root; the piece joins that root directly.
    size_t r = i, links = 0;
    while (entries[r].parentIndex >= 0) {
      // A sound chain over n entries has at most n - 1 links, so passing n + 1 proves a loop.
      // Parents -1, 0, 1 take piece 2 through 1 to root 0.
      if (++links > count + 1) {
        plan.failure = fmt::format("Piece cycle detected in saved game while resolving piece {0}!", i);
        return plan;
      }
      const auto next = static_cast<size_t>(entries[r].parentIndex);
      if (next >= count) {
        plan.failure = fmt::format("piece {0} links to {1}, outside the saved game", i, next);
        return plan;
      }
      r = next;
    }
    if (r >= pieces) {
      plan.failure = fmt::format("piece {0} joins missing piece {1}", i, r);
      return plan;
    }
    // The root may stand later in the list, so a join step can come before its root's own step.
    step.joins = true;
    step.root = r;
    plan.steps.push_back(step);
  }
  return plan;
}

}  // namespace gildrave
