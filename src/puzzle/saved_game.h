#pragma once
// The restore of a saved game, worked out from the file's entries before any piece moves: which
// pieces are put back where they were and which join the root of their group. The i-th entry
// belongs to the i-th piece of the cut; links are followed by position in the list, never by the
// entries' own "index" fields, which a damaged file may get wrong.
#include "puzzle_core/puzzle_tree.h"

#include <cstddef>
#include <string>
#include <vector>

namespace gildrave {

struct SavedGameStep {
  size_t piece = 0;
  // A loose piece goes to its saved pose; a joined one joins the piece at `root`, itself loose.
  bool joins = false;
  size_t root = 0;
  engine::Vec3 position{0.f};
  engine::Quat rotation = engine::QuatIdentity();
};

struct SavedGamePlan {
  std::vector<SavedGameStep> steps;  // in entry order, up to the first fault
  std::string failure;               // empty when every entry is sound
};

// `pieces`: how many pieces the puzzle has. Steps of the entries before a fault stay in the plan.
SavedGamePlan PlanSavedGameRestore(const std::vector<PieceInfo>& entries, size_t pieces);

}  // namespace gildrave
