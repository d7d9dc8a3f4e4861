#pragma once
// PuzzlePiece: the component on every piece object. It carries the piece's slices, keeps the
// piece's record in step with its pose, tests after every move whether the piece has been brought
// close enough to its solved place relative to another loose piece, and then hands its whole
// content over to that piece. A model part that becomes whole inside a piece is swapped back in
// for its slices (so the original mesh with its animations shows), and when the whole model has
// come together the final animation plays.
//
// A piece that lies still, unheld and unlit sleeps (it leaves the per-frame hooks) until its pose
// changes, a hand takes it, or it is lit or flashes: a laid-out puzzle costs nothing per frame
// for the pieces nobody touches.
//
// Two poses matter: the original pose (where the piece was cut out of the model: the world centre
// of its slices, identity rotation) and the current one. Piece A is solved relative to B when A's
// rotation equals B's and A's position is B's pose applied to A.originalPosition -
// B.originalPosition.
#include "platform/audio/audio_clip.h"
#include "platform/engine/component.h"
#include "platform/engine/event.h"
#include "platform/math/math.h"
#include "platform/render_data/material.h"
#include "puzzle_core/puzzle_tree.h"

#include <memory>
#include <string>
#include <vector>

namespace engine {
class AudioSource;
class Grabbable;
class MeshFilter;
class Node;
class Tween;
}  // namespace engine

namespace gildrave {

class PuzzlePiece final : public engine::Component {
 public:
  // ---- template settings
  float snapDistance = 0.5f;       // metres from the solved position at which the piece snaps
  float snapAngleDegrees = 10.f;   // largest rotation difference at which it snaps
  engine::MaterialPtr HighlightMaterial;
  bool isSnappable = true;
  bool enableEndAnimation = false;
  // After a snap with effect the receiver (now holding both pieces) shows its highlight this long.
  float snapFlashSeconds = 0.5f;
  std::vector<engine::AudioClipPtr> audioClips;  // snap sounds
  engine::Vec3 endAnimationCameraOffset{0.f, -0.5f, 0.8f};
  float endAnimationStraighteningDuration = 1.f;
  float endAnimationTranslationDuration = 1.f;
  float endAnimationRotationDuration = 6.f;
  float endAnimationRotationAngle = 360.f;
  // This client may start snaps of this piece (multiplayer clears it for pieces owned elsewhere).
  bool isOwned = true;

  // Raised after this piece snapped into another, with this (the absorbed) piece.
  engine::Event<PuzzlePiece*> Snapped;

  // Drawn once more with HighlightMaterial in every frame while set (the hover and carry cues).
  bool Highlighted() const { return highlighted_; }
  void SetHighlighted(bool on);

  // ---- read by all, set only here
  const engine::Vec3& originalPosition() const { return originalPosition_; }
  const engine::Quat& originalRotation() const { return originalRotation_; }
  engine::Node* ModelRootAnchor() const { return modelRootAnchor_.get(); }
  std::vector<SlicePuzzleNode*> Slices() const;
  int parentIndex() const {
    const PieceInfo* info = pieceInfo();
    return info ? info->parentIndex : -1;
  }
  // The piece's record in the puzzle tree; none once the tree or the record has gone.
  PieceInfo* pieceInfo() const;
  // The nodes this piece holds (its slices and the parts it borrowed whole), in arrival order.
  // They are the tree's: Slices() is empty once the tree has gone.
  const std::vector<PuzzleNode*>& puzzleNodes() const { return nodeOrder_; }
  bool Holds(const PuzzleNode* n) const { return nodeSet_.count(n) > 0; }

  // Instantiates the template under the container and initialises the piece from its record.
  static PuzzlePiece* Create(const std::string& pieceTemplate, engine::Node& pieceContainer,
                             PieceInfo& pieceInfo, PuzzleTree& puzzleTree, engine::Node& modelRoot);

  // This piece is absorbed by `other`: it moves into its solved place relative to it and hands
  // over everything it holds. Without effect (restoring a saved game) no sound plays.
  void SnapInto(PuzzlePiece& other, bool withEffect);
  // The loose piece this one would snap into if let go here, with rotation the least apart: the
  // nearest fit within snap distance (none when no piece is that near).
  struct Fit {
    PuzzlePiece* piece = nullptr;
    float distance = 0.f;  // metres from the solved place relative to it
    float angle = 0.f;     // degrees of rotation apart
  };
  Fit BestFit() const;
  void PlaySnapEffect();
  // This piece, held inside `root`'s group, becomes the group's root: it takes the group's pose
  // and everything the root holds, and the old root hangs below it in the records. No snap is
  // raised (the group is the same). False, changing nothing, while the group is held or in its
  // final animation, or when this piece is not in a group below the root `root`.
  bool TakeGroupOver(PuzzlePiece& root);

  // The game has put the piece where it stands (the layout, a saved game): that is no player's
  // move. The pose becomes the remembered one and the record's, so the next frame neither sees
  // movement nor tests for snapping; the record is marked for saving.
  void PutDown();

  // Puts every part this piece borrowed whole back where it came from (the cut editor's undo
  // takes a piece apart again).
  void ReturnBorrowedParts();

  // Placeholders keep a borrowed part's slot in the model hierarchy.
  static engine::Node* CreatePlaceHolder(engine::Node& original);
  static void RestoreOriginal(engine::Node& original, engine::Node& placeHolder);

  void OnEnable() override;
  void Update() override;
  void OnDestroy() override;

 private:
  void Init(PieceInfo& pieceInfo, PuzzleTree& puzzleTree, engine::Node& modelRoot);
  void CreateModelRootAnchor(engine::Node& modelRoot);
  void UpdateGrabPoints();
  void CheckHasMoved();
  void CheckIsGrabbed();
  void CheckForSnapping();
  // The pieces this one may snap into: every other loose piece, in record order.
  engine::Generator<PieceInfo*> OtherPieces() const;
  // Raises Snapped once this piece has been absorbed.
  void OnSnapped();
  void DrawHighlight();
  // Moves into the solved relation to `other`, hands it everything this piece holds and goes
  // out of play.
  void HandOverTo(PuzzlePiece& other);
  void ReceiveNodes(const std::vector<PuzzleNode*>& nodes);
  void CheckForCompletePuzzle();
  void CheckForCompleteParts();
  // False (and nothing changes) when the part's original object is gone.
  bool BorrowOriginal(ModelPuzzleNode& m);
  void ReturnBorrowedDescendantsOf(PuzzleNode& node);
  void AddNode(PuzzleNode* n);
  void RemoveNode(PuzzleNode* n);
  engine::Grabbable* grabbable() const;
  // Sleeps when the next frame would have nothing to do: no move, no hand, no highlight.
  void SleepIfIdle();
  mutable engine::Ref<engine::Grabbable> grabbable_;
  mutable engine::Subscription grabBegan_;  // a grab wakes the piece
  bool highlighted_ = false;
  // DrawHighlight's mesh filters, gathered again after a change of the scenes' structure.
  std::vector<engine::Ref<engine::MeshFilter>> highlightFilters_;
  uint64_t highlightFiltersAt_ = ~0ull;
  uint64_t seenPoseVersion_ = 0;  // the node's pose version that CheckHasMoved read

  double flashUntil_ = -1.0;  // game time until which the snap flash shows
  engine::Vec3 originalPosition_{0.f};
  engine::Quat originalRotation_{0.f, 0.f, 0.f, 0.f};
  engine::Ref<engine::Node> modelRootAnchor_;
  // The record is the tree's: the piece keeps its index into the tree's list.
  engine::Ref<PuzzleTree> puzzleTree_;
  int32_t pieceIndex_ = -1;
  bool hasMoved_ = false;
  engine::Vec3 lastPosition_{0.f};
  engine::Quat lastRotation_{1.f, 0.f, 0.f, 0.f};
  engine::Ref<engine::AudioSource> audioSource_;
  bool isGrabbed_ = false;
  bool wasGrabbed_ = false;
  PuzzleNodeSet nodeSet_;
  std::vector<PuzzleNode*> nodeOrder_;
  std::shared_ptr<engine::Tween> currentTween_;
  // Where the borrowed model root came from (it has no placeholder slot).
  engine::Ref<engine::Node> rootOriginParent_;
};

}  // namespace gildrave
