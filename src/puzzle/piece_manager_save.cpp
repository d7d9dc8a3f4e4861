// Saved games: at most once a second the piece manager writes every piece's record (its pose and
// the piece it was joined into) to one JSON file per cut; opening the cut again puts the pieces
// back and joins them again; completion deletes the file (unless the completion could not be kept
// in the player's profile: then the file keeps the completed puzzle).
#include "store/db_util.h"
#include "platform/engine/node.h"
#include "platform/engine/world.h"
#include "puzzle/piece_manager.h"

#include "platform/vr/vr_runtime.h"
#include "puzzle/puzzle_piece.h"
#include "puzzle/saved_game.h"

#include <filesystem>
#include <stdexcept>

namespace gildrave {

namespace fs = std::filesystem;

void PieceManager::SaveJson::Fields(FieldVisitor& v) {
  v.Field("pieceInfos", pieceInfos);
  v.Field("timeTaken", timeTaken);
}

void PieceManager::LoadSave() {
  fs::path saveFile = saveFilePath;
  if (saveFile.is_relative()) saveFile = world().app().persistentDataPath / saveFile;
  if (fs::exists(saveFile)) {
    world().log().Info("Loading saved game from {0}", saveFile.string());
    try {
      SaveJson saved = DBUtil::Read<SaveJson>(saveFile);
      // An unreadable file reads as a record without entries; no puzzle has zero pieces.
      if (saved.pieceInfos.empty()) throw std::runtime_error("the file holds no piece entries");
      // Entries before a fault stay restored.
      // A restore that joins the last pieces completes the puzzle: with the saved play time.
      timeTaken_ = saved.timeTaken;
      const SavedGamePlan plan = PlanSavedGameRestore(saved.pieceInfos, puzzleTree_ ? puzzleTree_->pieceInfos.size() : 0);
      for (const SavedGameStep& step : plan.steps) {
        PieceInfo* live = GetPieceInfoByIndex(static_cast<int>(step.piece));
        PuzzlePiece* p = live ? live->puzzlePiece.get() : nullptr;
        if (!p) throw std::runtime_error(fmt::format("piece {0} of the puzzle is missing", step.piece));
        if (!step.joins) {
          p->node().SetPosition(step.position);
          p->node().SetRotation(step.rotation);
          p->PutDown();
          continue;
        }
        PieceInfo* rootLive = GetPieceInfoByIndex(static_cast<int>(step.root));
        PuzzlePiece* root = rootLive ? rootLive->puzzlePiece.get() : nullptr;
        if (!root) throw std::runtime_error(fmt::format("piece {0} joins missing piece {1}", step.piece, step.root));
        if (root != p) p->SnapInto(*root, false);
      }
      if (!plan.failure.empty()) throw std::runtime_error(plan.failure);
      playStartTime_ -= saved.timeTaken;
    } catch (const std::exception& e) {
      world().log().Error("Failed to load save file {0}: {1}", saveFile.string(), e.what());
    }
  }
  StartRoutine(AutoSave(*puzzleTree_, saveFile));
  autoSaveFile_ = saveFile;
  // The application going to the background (the headset's session no longer shown, on its way
  // to exit) saves at once: the game may not come back.
  // (Only a world with a VR runtime pauses; none is added here, in the middle of a frame.)
  if (auto* vr = world().GetSystem<engine::VrRuntime>())
    pauseSave_ = vr->ApplicationPause.Subscribe([this, saveFile](bool paused) {
      if (paused && puzzleTree_) SavePending(*puzzleTree_, saveFile);
    });
}

engine::Routine PieceManager::AutoSave(PuzzleTree& tree, fs::path saveFile) {
  for (;;) {
    co_await engine::WaitSeconds{1.f};
    SavePending(tree, saveFile);
  }
}

void PieceManager::SavePending(PuzzleTree& tree, const fs::path& saveFile) {
  if (!tree.IsDirty()) return;
  world().log().Info("Autosaving to {0}", saveFile.string());
  if (tree.IsComplete() && !keepSaveAfterCompletion_) {
    world().log().Info("Puzzle is complete, deleting {0}", saveFile.string());
    std::error_code ec;
    fs::remove(saveFile, ec);
  } else {
    if (tree.IsComplete()) world().log().Info("Puzzle is complete; the profile was not saved, so keeping {0}", saveFile.string());
    // A failed write (a full disk) is tried again at the next tick with the changes still
    // pending, so that the progress is saved once the disk recovers.
    try {
      Save(tree, saveFile);
      saveFailing_ = false;
    } catch (const std::exception& e) {
      if (!saveFailing_) world().log().Error("Failed to save {0}: {1}", saveFile.string(), e.what());
      saveFailing_ = true;
      return;
    }
  }
  tree.ClearDirty();
}

void PieceManager::Save(PuzzleTree& tree, const fs::path& saveFile) {
  SaveJson save;
  save.pieceInfos.reserve(tree.pieceInfos.size());
  for (auto& r : tree.pieceInfos) save.pieceInfos.push_back(*r);
  save.timeTaken = timeTaken_;
  DBUtil::Write(save, saveFile);
}

PieceInfo* PieceManager::ResolveRootPiece(int pieceIndex) const {
  const int n = puzzleTree_ ? static_cast<int>(puzzleTree_->pieceInfos.size()) : 0;
  int links = 0;
  PieceInfo* r = GetPieceInfoByIndex(pieceIndex);
  while (r && r->parentIndex >= 0) {
    if (links >= n) {
      ++links;
      break;
    }
    pieceIndex = r->parentIndex;
    ++links;
    r = GetPieceInfoByIndex(pieceIndex);
  }
  if (links >= n && n > 0)
    world().log().Error("[PieceManager] Found cycle while resolving piece {0}!", pieceIndex);
  return r;
}

}  // namespace gildrave
