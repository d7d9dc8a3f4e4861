// Saved games: the file's record, and the restore worked out from it for a puzzle of as many
// pieces as the file has entries, and of half as many.
#include "fuzz_target.h"
#include "puzzle/piece_manager.h"
#include "puzzle/saved_game.h"
#include "store/json_record.h"

#include <cmath>

GILDRAVE_FUZZ_TARGET(saved_game) {
  using namespace gildrave;
  PieceManager::SaveJson saved;
  try {
    if (!FromJsonText(fuzz::AsText(data, size), saved)) return 0;
  } catch (const JsonError&) {
    return 0;
  }
  const auto& entries = saved.pieceInfos;
  for (size_t pieces : {entries.size(), entries.size() / 2}) {
    const SavedGamePlan plan = PlanSavedGameRestore(entries, pieces);
    for (const SavedGameStep& s : plan.steps) {
      FUZZ_CHECK(s.piece < pieces);
      if (s.joins) {
        FUZZ_CHECK(s.root < pieces && entries[s.root].parentIndex < 0);
      } else {
        FUZZ_CHECK(std::isfinite(s.position.x) && std::isfinite(s.position.y) && std::isfinite(s.position.z));
        FUZZ_CHECK(std::isfinite(glm::length(glm::vec4(s.rotation.x, s.rotation.y, s.rotation.z, s.rotation.w))));
      }
    }
  }
  return 0;
}
