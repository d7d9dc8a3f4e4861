#include "multiplayer/multiplayer_piece_manager.h"

#include "multiplayer/puzzle_piece_synchronizer.h"
#include "platform/engine/node.h"
#include "platform/engine/world.h"
#include "platform/net/realtime_view.h"
#include "puzzle/piece_manager.h"
#include "puzzle/puzzle_piece.h"

namespace gildrave {

void MultiplayerPieceManager::OnEnable() {
  world().log().Info("[MultiplayerPieceManager] Enabling, multiplayerMode = {0}", ToString(multiplayerMode));
  if (!_realtime) _realtime = node().GetComponent<engine::Realtime>();
  if (multiplayerMode == MultiplayerMode::Host) creation_ = StartRoutine(CreateSynchronizers());
}

void MultiplayerPieceManager::OnDisable() {
  engine::Realtime* realtime = _realtime.get();
  for (auto& ref : synchronizers) {
    engine::Node* n = ref.get();
    if (!n || n->IsDestroying()) continue;
    try {
      if (!realtime) throw std::logic_error("no room client");
      realtime->client().Destroy(n);
    } catch (const std::exception& e) {
      world().log().Error("[MultiplayerPieceManager] Failed to destroy PuzzlePieceSynchronizer: {0}", e.what());
    }
  }
  synchronizers.clear();
  if (creation_) StopRoutine(creation_);
  creation_ = 0;
}

engine::Routine MultiplayerPieceManager::CreateSynchronizers() {
  world().log().Info("[MultiplayerPieceManager] Waiting for connection and puzzle ready");
  co_await engine::WaitUntil{[this] {
    engine::Realtime* r = _realtime.get();
    PieceManager* pm = pieceManager.get();
    return r && r->connected() && pm && pm->Done();
  }};
  engine::RoomClient& client = _realtime->client();
  // The room's synchronisers are its host's to make; a guest's puzzle follows them.
  if (!client.isRoomHost()) {
    world().log().Warning("[MultiplayerPieceManager] Not the room's host: no PuzzlePieceSynchronizers created");
    co_return;
  }
  world().log().Info("[MultiplayerPieceManager] Creating PuzzlePieceSynchronizers");
  PuzzleTree* tree = pieceManager->puzzleTree();
  if (!tree) co_return;
  for (auto& info : tree->pieceInfos) {
    // The host's object: its view stays ours, its models are taken over by whoever grabs the
    // piece; the model is ours until then.
    engine::InstantiateOptions options;
    options.hostObject = true;
    engine::Node* n = client.Instantiate(_PuzzlePieceSynchronizer, options);
    synchronizers.emplace_back(n);
    // The object starts where the piece is: its creation carries that pose, so a guest that is
    // ready first never sees the piece at the synchroniser's origin.
    if (PuzzlePiece* piece = info->puzzlePiece.get()) n->SetPose(piece->node().position(), piece->node().rotation());
    if (auto* sync = n->GetComponent<PuzzlePieceSynchronizer>()) {
      sync->RequestOwnership();
      sync->SetPieceIndex(info->index);
    }
  }
}

}  // namespace gildrave
