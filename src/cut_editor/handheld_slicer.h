#pragma once
// HandheldSlicer: the tool in the player's right hand in the cutting mode. It shows the chosen
// slicer template as translucent volumes at its tip; pulling the index trigger carves the part of
// the model inside them into a new piece, which sticks to the tool while the trigger stays held so
// that it can be pulled out. Slices can be undone and redone, the template switched and scaled.
// When the component is disabled (the cutting mode ends) the slicers made so far are saved as a
// local cut; an existing local cut (cutDataPath) is replayed first.
//
// Controls (read while the right controller is connected): right index trigger slices; left
// first / second face button undo / redo; right first / second face button choose the next /
// previous template; the right thumbstick's horizontal axis scales the template. Every action
// except scaling acts on the frame its button goes down.
//
// The piece manager does the cutting; this component decides what to cut and keeps the slicers:
// slicerInfos[k] made the k-th piece of the piece manager's list, both grow and shrink together.
#include "platform/audio/audio_clip.h"
#include "platform/engine/component.h"
#include "platform/engine/object.h"
#include "platform/engine/routine.h"
#include "platform/math/math.h"
#include "platform/render_data/material.h"
#include "platform/render_data/mesh.h"
#include "slicing/slicer_info.h"
#include "slicing/slicer_template_info.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace engine {
class AudioSource;
class Node;
}  // namespace engine

namespace gildrave {

class CutDB;
class PieceManager;
class PuzzlePiece;
class SlicerTemplateDB;

class HandheldSlicer : public engine::Component {
 public:
  // At this many slicers the tool stops slicing: with the rest of the model that makes at most
  // 200 pieces, the most the piece skinning can tell apart.
  static constexpr int kMaxSlicers = 199;
  // The index trigger counts as pressed from this value on.
  static constexpr float kTriggerPressed = 0.5f;
  static constexpr float kMinScale = 0.2f;  // exclusive
  static constexpr float kMaxScale = 4.f;   // inclusive
  // Where the displayed volumes wait while a replayed slice (redo, opening a cut) is being cut.
  static constexpr float kFarAway = 10000.f;
  // Main-thread time per frame that a slice may take before it lets the frame go on.
  static constexpr std::chrono::microseconds kSliceStepBudget{1500};

  // ---- scene settings
  std::shared_ptr<SlicerTemplateDB> slicerTemplateDB;
  // The catalogue the cut is saved to (without one, a catalogue of the world is used for the
  // file, which the cut catalogue lists at its next scan).
  std::shared_ptr<CutDB> cutDB;
  // ---- set by the puzzle loader before it enables the component
  std::string modelId;
  std::string cutDataPath;  // the cut being edited; empty for a new cut
  // ---- scene settings
  engine::MeshPtr sphereMesh, boxMesh;  // unit shapes (diameter 1, edge 1)
  engine::MaterialPtr slicerMaterial;
  engine::Ref<engine::Node> slicerOffset;  // the tool's tip; unset: this component's node
  engine::Ref<PieceManager> pieceManager;  // its node is the model root
  // The node the tool follows, normally the camera rig's right hand anchor (unset: the rig's is
  // looked up at start; with no rig the tool stays where it is put).
  engine::Ref<engine::Node> handAnchor;

  // ---- state
  int32_t slicerIndex = 0;
  float slicerScale = 1.f;  // kept in (0.2, 4]
  std::vector<engine::AudioClipPtr> slicingSounds, undoSounds;
  bool sliceButtonDown = false, undoButtonDown = false, redoButtonDown = false;
  // Starting at true: a button already held when the editor starts acts only once it has been
  // released and pressed again.
  bool sliceButtonWasDown = true, undoButtonWasDown = true, redoButtonWasDown = true;
  std::optional<SlicerTemplateInfo> slicerTemplateInfo;
  int32_t loadedSlicerIndex = -1;
  std::vector<engine::Ref<engine::Node>> volumeGizmos;
  engine::Ref<engine::Node> volumesContainer;
  engine::Ref<PuzzlePiece> draggedPiece;
  engine::Vec3 draggedPiecePosOff{0.f};
  engine::Quat draggedPieceRotOff{0.f, 0.f, 0.f, 0.f};
  bool sliceInProgress = false;
  engine::Vec3 sliceStartPosition{0.f};
  engine::Quat sliceStartRotation{0.f, 0.f, 0.f, 0.f};
  std::vector<SlicerInfo> slicerInfos;
  engine::Ref<engine::AudioSource> audioSource;
  std::vector<SlicerInfo> redoStack;  // most recent at the back

  // ---- operations
  using NewPieceHandler = std::function<void(SlicerInfo&)>;
  // Replays the cut at cutDataPath, slicer by slicer, each piece moved to its saved pose.
  engine::Routine LoadCutData();
  // Slices with the chosen template at the tool's pose (nothing without a template or at the
  // slicer limit).
  void Slice();
  // Cuts one slicer of the model's frame; a slicer that cut something is appended to
  // slicerInfos and handed to onNewPiece. Leaves the slicing state also when the slice fails.
  engine::Routine Slice(SlicerInfo transformedSlicerInfo, NewPieceHandler onNewPiece);
  void Undo();
  void Redo();
  void SaveCut();
  void CapturePieceTransforms();
  bool MaximumPieceCountReached() const { return static_cast<int>(slicerInfos.size()) >= kMaxSlicers; }
  void StartDraggingPiece(PuzzlePiece* newPiece);
  void UpdateVolumeGizmos();
  void PlaySliceEffect();
  void PlayUndoEffect();
  // Whether an opened cut is still being replayed.
  bool loadingCut() const { return loadingCut_; }

  void OnEnable() override;
  void Start() override;
  void Update() override;
  void OnDisable() override;
  void OnDestroy() override;

 private:
  void ReadButtons();
  void FollowHand();
  void ChooseTemplate(bool next, bool previous);
  void PlaceVolumes();
  void MoveDraggedPiece();
  void PlayRandom(const std::vector<engine::AudioClipPtr>& clips);
  engine::Node& tip() const;
  const std::vector<SlicerTemplateInfo>* templates() const;

  bool opened_ = false;
  bool loadingCut_ = false;
  // A replay that did not finish leaves slicers unmade: saving then would lose them.
  bool loadIncomplete_ = false;
  // Slicers of the opened cut that the replay could not make (a volume that cannot be built, one
  // that cuts nothing): saving would drop them from the file, so the cut is left as it is.
  size_t slicersNotReplayed_ = 0;
  // The file a new cut was saved to, so that saving again updates it instead of adding a cut.
  std::string savedCutPath_;
};

}  // namespace gildrave
