#pragma once
// PuzzlePieceSynchronizer: one per piece of a shared puzzle, on a networked object that the host
// creates in the room. It finds the local piece by the model's pieceIndex once this client's
// puzzle is ready, then copies poses between the piece and its own object in the direction that
// ownership gives: the client that last grabbed the piece owns the transform synchroniser and
// sends its pose; the others follow. Snaps are decided by the owner of the model alone and
// travel as its parentIndex: a client that sees a parent it has not applied snaps the piece into
// the root of that parent's group, with the snap effect.
//
// When the synchroniser goes (the host's puzzle ended, the room was left or lost) the piece is
// this client's own again, so that a player left alone can go on.
#include "multiplayer/piece_name_model.h"
#include "platform/engine/object.h"
#include "platform/math/math.h"
#include "platform/net/realtime_view.h"

#include <cstdint>

namespace gildrave {

class PieceManager;
class MultiplayerPieceManager;
class PuzzlePiece;

class PuzzlePieceSynchronizer : public engine::RealtimeComponentOf<PieceNameModel> {
 public:
  // Largest difference of this object's pose from the previous frame's that counts as still.
  static constexpr float kPositionTolerance = 1e-4f;       // metres
  static constexpr float kRotationToleranceDegrees = 0.01f;

  engine::Ref<PuzzlePiece> puzzlePieceSynchronized;
  engine::Ref<engine::RealtimeTransform> _realtimeTransform;
  engine::Vec3 thisPreviousTransformPosition{0.f};
  engine::Quat thisPreviousTransformRotation{1.f, 0.f, 0.f, 0.f};
  engine::Ref<PieceManager> pieceManager;
  bool pieceWasFound = false;

  int32_t pieceIndex() const { return model() ? model()->pieceIndex() : 0; }
  void SetPieceIndex(int32_t v) {
    if (model()) model()->SetPieceIndex(v);
  }

  // The bound piece takes the room's pose of this object, unless this client is the one that
  // sends it (a group whose root changed follows its new root's synchroniser).
  void FollowRoomPose();

  void Awake() override;
  void Update() override;
  void OnDestroy() override;

 protected:
  void OnRealtimeModelReplaced(engine::RealtimeModel* previous, engine::RealtimeModel* current) override;

 private:
  PieceManager* FindPieceManager();
  void TryBind();
  void Bind(PuzzlePiece& piece);
  void SyncPose(PuzzlePiece& piece, bool grabbed);
  void SyncParent(PuzzlePiece& piece);
  void ReleasePiece();

  // The piece manager's multiplayer side (the room's snap table).
  MultiplayerPieceManager* FindMultiplayerPieceManager();

  bool hasPreviousPose_ = false;
  uint64_t piecePoseVersion_ = 0;
  engine::Ref<MultiplayerPieceManager> multiplayerPieceManager_;
};

}  // namespace gildrave
