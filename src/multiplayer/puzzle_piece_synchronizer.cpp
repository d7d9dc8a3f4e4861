// The piece synchroniser. Sections: binding the local piece; the frame (poses, then snaps);
// release.
#include "multiplayer/puzzle_piece_synchronizer.h"

#include "multiplayer/multiplayer_piece_manager.h"
#include "platform/engine/node.h"
#include "platform/engine/world.h"
#include "platform/vr/grabbable.h"
#include "puzzle/piece_manager.h"
#include "puzzle/puzzle_piece.h"

#include <glm/gtc/quaternion.hpp>

namespace gildrave {

namespace {
bool SamePose(const engine::Vec3& p, const engine::Quat& r, const engine::Vec3& q, const engine::Quat& s) {
  if (glm::distance(p, q) > PuzzlePieceSynchronizer::kPositionTolerance) return false;
  float dot = std::min(1.f, std::fabs(glm::dot(r, s)));
  float degrees = glm::degrees(2.f * std::acos(dot));
  return degrees <= PuzzlePieceSynchronizer::kRotationToleranceDegrees;
}
}  // namespace

void PuzzlePieceSynchronizer::Awake() { _realtimeTransform = node().GetComponent<engine::RealtimeTransform>(); }

// ---- binding

PieceManager* PuzzlePieceSynchronizer::FindPieceManager() {
  if (PieceManager* pm = pieceManager.get()) return pm;
  for (MultiplayerPieceManager* mpm : world().FindAll<MultiplayerPieceManager>(true))
    if (PieceManager* pm = mpm->pieceManager.get()) {
      pieceManager = pm;
      return pm;
    }
  return nullptr;
}

MultiplayerPieceManager* PuzzlePieceSynchronizer::FindMultiplayerPieceManager() {
  if (!multiplayerPieceManager_)
    for (MultiplayerPieceManager* mpm : world().FindAll<MultiplayerPieceManager>(true))
      if (mpm->pieceManager.get() == pieceManager.get()) multiplayerPieceManager_ = mpm;
  return multiplayerPieceManager_.get();
}

void PuzzlePieceSynchronizer::TryBind() {
  PieceManager* pm = FindPieceManager();
  if (!pm || !pm->Done() || !model()) return;
  PieceInfo* info = nullptr;
  try {
    info = pm->GetPieceInfoByIndex(model()->pieceIndex());
  } catch (const std::exception&) {
    info = nullptr;
  }
  if (PuzzlePiece* piece = info ? info->puzzlePiece.get() : nullptr) Bind(*piece);
}

void PuzzlePieceSynchronizer::Bind(PuzzlePiece& piece) {
  node().name = piece.node().name + "_Synchronizer";
  puzzlePieceSynchronized = &piece;
  pieceWasFound = true;
  hasPreviousPose_ = false;  // the first frame takes the room's pose
  piecePoseVersion_ = piece.node().poseVersion();
  if (model() && model()->isOwnedLocally()) {
    if (auto* t = _realtimeTransform.get()) t->RequestOwnership();
    piece.isOwned = true;
    node().SetPose(piece.node().position(), piece.node().rotation());
    hasPreviousPose_ = true;
    thisPreviousTransformPosition = node().position();
    thisPreviousTransformRotation = node().rotation();
  } else {
    piece.isOwned = false;
  }
  piece.isSnappable = true;
}

// ---- the frame

void PuzzlePieceSynchronizer::Update() {
  if (!model()) return;
  if (!puzzlePieceSynchronized) {
    if (pieceWasFound) return;  // the piece went with its puzzle
    TryBind();
  }
  PuzzlePiece* piece = puzzlePieceSynchronized.get();
  if (!piece) return;
  auto* grabbable = piece->node().GetComponent<engine::Grabbable>();
  bool grabbed = grabbable && grabbable->isGrabbed();
  if (piece->enabled()) SyncPose(*piece, grabbed);
  if (grabbed) model()->RequestOwnership();
  piece->isOwned = model()->isOwnedLocally();
  SyncParent(*piece);
}

void PuzzlePieceSynchronizer::SyncPose(PuzzlePiece& piece, bool grabbed) {
  engine::RealtimeTransform* t = _realtimeTransform.get();
  bool ownsTransform = t && t->isOwnedLocally();
  if (t && !ownsTransform && grabbed) {
    world().log().Info("[Multiplayer.PuzzlePieceSynchronizer] Piece {0} is grabbed, requesting ownership",
                       piece.node().name);
    t->RequestOwnership();
  }
  engine::Vec3 position = node().position();
  engine::Quat rotation = node().rotation();
  bool moved = !hasPreviousPose_ ||
               !SamePose(position, rotation, thisPreviousTransformPosition, thisPreviousTransformRotation);
  // Another client moved it. Before the room has sent any pose (an object created this frame)
  // there is nothing to follow.
  if (moved && !ownsTransform && t && t->model()) {
    piece.node().SetPose(position, rotation);
    piecePoseVersion_ = piece.node().poseVersion();
  }
  if (ownsTransform && piece.node().poseVersion() != piecePoseVersion_) {
    node().SetPose(piece.node().position(), piece.node().rotation());
    piecePoseVersion_ = piece.node().poseVersion();
  }
  thisPreviousTransformPosition = node().position();
  thisPreviousTransformRotation = node().rotation();
  hasPreviousPose_ = true;
}

void PuzzlePieceSynchronizer::SyncParent(PuzzlePiece& piece) {
  PieceNameModel& m = *model();
  PieceManager* pm = pieceManager.get();
  if (!pm) return;
  const int32_t local = piece.parentIndex();
  // A snap decided here (only the owner checks snapping) goes to the room. A parent that came
  // from merging the room's snaps is published too when this client owns the model: it joins
  // pieces of one group, which changes nothing anywhere. A model that has a parent keeps it.
  if (local >= 0 && m.parentIndex() < 0) {
    if (!m.isOwnedLocally()) {
      // A join made here that the room lacks (its set was refused because another client took
      // the piece over meanwhile, or it was made while the room was gone): this client takes
      // the model to publish it, so that every client ends with it.
      const PieceInfo* info = piece.pieceInfo();
      MultiplayerPieceManager* mpm = FindMultiplayerPieceManager();
      if (info && mpm && !mpm->RoomJoins(info->index, local)) m.RequestOwnership();
      return;
    }
    world().log().Info("[Multiplayer.PuzzlePieceSynchronizer] Local piece {0} was snapped, setting model.parentIndex to {1}",
                       piece.node().name, local);
    m.SetParentIndex(local);
  }
  const int32_t parent = m.parentIndex();
  if (parent < 0 || local == parent) return;
  // The room's snaps join groups: when this piece's group is not yet the parent's, the whole
  // group goes into the parent's group (so that snaps decided at once on two clients, even one
  // each way, end in the same groups everywhere).
  const PieceInfo* info = piece.pieceInfo();
  PieceInfo* mine = info ? pm->ResolveRootPiece(info->index) : nullptr;
  PieceInfo* theirs = pm->ResolveRootPiece(parent);
  if (!mine || !theirs || mine == theirs) return;
  PuzzlePiece* absorbed = mine->puzzlePiece.get();
  PuzzlePiece* target = theirs->puzzlePiece.get();
  if (!absorbed || !target) return;
  world().log().Info("[Multiplayer.PuzzlePieceSynchronizer] Piece {0} was remotely snapped, snapping locally to piece {1}",
                     piece.node().name, parent);
  absorbed->SnapInto(*target, true);
}

void PuzzlePieceSynchronizer::FollowRoomPose() {
  PuzzlePiece* piece = puzzlePieceSynchronized.get();
  engine::RealtimeTransform* t = _realtimeTransform.get();
  if (!piece || !t || !t->model() || t->isOwnedLocally()) return;
  piece->node().SetPose(node().position(), node().rotation());
  piece->PutDown();
  piecePoseVersion_ = piece->node().poseVersion();
}

// ---- release

void PuzzlePieceSynchronizer::ReleasePiece() {
  // Alone again: the piece is this client's to move and snap.
  if (PuzzlePiece* piece = puzzlePieceSynchronized.get()) piece->isOwned = true;
}

void PuzzlePieceSynchronizer::OnRealtimeModelReplaced(engine::RealtimeModel*, engine::RealtimeModel* current) {
  if (!current) ReleasePiece();
}

void PuzzlePieceSynchronizer::OnDestroy() { ReleasePiece(); }

}  // namespace gildrave
