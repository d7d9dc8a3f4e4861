#include "cut_editor/handheld_slicer.h"

#include "content/cut_db.h"
#include "cut_editor/slicer_pose.h"
#include "cut_editor/slicer_template_db.h"
#include "platform/audio/audio_source.h"
#include "platform/engine/node.h"
#include "platform/engine/world.h"
#include "platform/os/ids.h"
#include "platform/render/components.h"
#include "platform/vr/camera_rig.h"
#include "platform/vr/vr_runtime.h"
#include "puzzle/piece_manager.h"
#include "puzzle/puzzle_piece.h"
#include "puzzle_core/puzzle_tree.h"
#include "store/db_util.h"

#include <chrono>
#include <ctime>
#include <exception>
#include <filesystem>
#include <optional>

namespace gildrave {

using engine::Hand;
using engine::Node;
using engine::Quat;
using engine::Vec3;
using engine::VrButton;

namespace {

// The local date and time as "yyyy-MM-dd HH:mm:ss": the name of a cut made in the editor.
std::string LocalTimeName() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

}  // namespace

// ------------------------------------------------------------------------------ life cycle

void HandheldSlicer::OnEnable() {
  if (slicerTemplateDB) slicerTemplateDB->Refresh();
  // Whatever is held as the editor starts waits for its release.
  sliceButtonWasDown = undoButtonWasDown = redoButtonWasDown = true;
  audioSource = node().GetComponent<engine::AudioSource>();
  // The cut is opened once: enabled again, the editor goes on with the pieces it has (the slicers
  // and the piece manager's pieces must stay in step).
  if (opened_) return;
  opened_ = true;
  slicerInfos.clear();
  if (!cutDataPath.empty()) StartRoutine(LoadCutData());
}

void HandheldSlicer::Start() {
  if (!slicerOffset) slicerOffset = &node();
  Node* volumes = world().CreateNode("Volumes");
  volumesContainer = volumes;
  if (!handAnchor)
    if (engine::CameraRig* rig = engine::CameraRig::Find(world())) handAnchor = rig->rightHandAnchor;
}

void HandheldSlicer::OnDisable() { SaveCut(); }

void HandheldSlicer::OnDestroy() {
  if (Node* volumes = volumesContainer.get()) world().Destroy(volumes);
}

Node& HandheldSlicer::tip() const {
  Node* n = slicerOffset.get();
  return n ? *n : node();
}

const std::vector<SlicerTemplateInfo>* HandheldSlicer::templates() const {
  return slicerTemplateDB ? &slicerTemplateDB->slicerTemplateInfos : nullptr;
}

// ------------------------------------------------------------------------------ every frame

void HandheldSlicer::Update() {
  FollowHand();
  engine::VrRuntime* vr = world().GetSystem<engine::VrRuntime>();
  const bool connected = vr && vr->isConnected(Hand::Right);
  ReadButtons();
  const bool sliceEdge = sliceButtonDown && !sliceButtonWasDown;
  const bool undoEdge = undoButtonDown && !undoButtonWasDown;
  const bool redoEdge = redoButtonDown && !redoButtonWasDown;
  sliceButtonWasDown = sliceButtonDown;
  undoButtonWasDown = undoButtonDown;
  redoButtonWasDown = redoButtonDown;

  if (!sliceInProgress && !loadingCut_) {
    if (!draggedPiece) {
      ChooseTemplate(connected && vr->GetButtonDown(VrButton::One, Hand::Right),
                     connected && vr->GetButtonDown(VrButton::Two, Hand::Right));
      const float stick = connected ? vr->thumbstick(Hand::Right).x : 0.f;
      const float s = slicerScale + stick * 0.1f;
      if (s > kMinScale && s <= kMaxScale) slicerScale = s;
      if (sliceEdge) {
        world().log().Info("Slicing now");
        Slice();
      } else if (undoEdge) {
        world().log().Info("Undoing last slice");
        Undo();
      } else if (redoEdge) {
        world().log().Info("Redoing last undone slice");
        Redo();
      }
    } else if (!sliceButtonDown) {
      draggedPiece.reset();
    }
  }
  PlaceVolumes();
  MoveDraggedPiece();
}

void HandheldSlicer::FollowHand() {
  Node* hand = handAnchor.get();
  if (hand && hand != &node()) node().SetPose(hand->position(), hand->rotation());
}

void HandheldSlicer::ReadButtons() {
  engine::VrRuntime* vr = world().GetSystem<engine::VrRuntime>();
  // A disconnected controller keeps the last states: a piece on the tool stays on it.
  if (!vr || !vr->isConnected(Hand::Right)) return;
  sliceButtonDown = vr->indexTrigger(Hand::Right) >= kTriggerPressed;
  undoButtonDown = vr->GetButton(VrButton::One, Hand::Left);
  redoButtonDown = vr->GetButton(VrButton::Two, Hand::Left);
}

void HandheldSlicer::ChooseTemplate(bool next, bool previous) {
  const auto* list = templates();
  const int n = list ? static_cast<int>(list->size()) : 0;
  if (n > 0) {
    if (next) slicerIndex = (slicerIndex + 1) % n;
    if (previous) slicerIndex = (slicerIndex + n - 1) % n;
  }
  if (slicerIndex == loadedSlicerIndex) return;
  if (slicerIndex >= 0 && slicerIndex < n) {
    slicerTemplateInfo = (*list)[static_cast<size_t>(slicerIndex)];
    UpdateVolumeGizmos();
    loadedSlicerIndex = slicerIndex;
  } else if (slicerTemplateInfo) {
    slicerTemplateInfo.reset();
    UpdateVolumeGizmos();
  }
}

void HandheldSlicer::PlaceVolumes() {
  Node* volumes = volumesContainer.get();
  if (!volumes) return;
  volumes->SetLocalScale(Vec3(slicerScale));
  if (sliceInProgress)
    volumes->SetPose(sliceStartPosition, sliceStartRotation);
  else
    volumes->SetPose(tip().position(), tip().rotation());
}

void HandheldSlicer::MoveDraggedPiece() {
  PuzzlePiece* piece = draggedPiece.get();
  if (!piece) return;
  Node& t = tip();
  piece->node().SetPose(t.position() + t.rotation() * draggedPiecePosOff, t.rotation() * draggedPieceRotOff);
}

// ------------------------------------------------------------------------------ slicing

void HandheldSlicer::Slice() {
  if (MaximumPieceCountReached()) return;
  // No template (an empty template list): nothing to cut with.
  if (!slicerTemplateInfo) return;
  PieceManager* pm = pieceManager.get();
  if (!pm) {
    world().log().Error("[HandheldSlicer] No piece manager to slice with");
    return;
  }
  Node& t = tip();
  sliceStartPosition = t.position();
  sliceStartRotation = t.rotation();
  SlicerInfo transformed =
      slicerTemplateInfo->InverseTransform(pm->node(), sliceStartPosition, sliceStartRotation, slicerScale);
  transformed.name = slicerTemplateInfo->id + "_" + std::to_string(slicerInfos.size());
  sliceInProgress = true;
  StartRoutine(Slice(std::move(transformed), [this](SlicerInfo& made) {
    redoStack.clear();
    PieceInfo* record = pieceManager ? SlicerPiece(made, *pieceManager) : nullptr;
    StartDraggingPiece(record ? record->puzzlePiece.get() : nullptr);
  }));
  PlaySliceEffect();
}

engine::Routine HandheldSlicer::Slice(SlicerInfo transformedSlicerInfo, NewPieceHandler onNewPiece) {
  // Whatever goes wrong, the tool leaves the slicing state: a failed slice must not lock it.
  struct LeaveSlicing {
    bool& flag;
    ~LeaveSlicing() { flag = false; }
  } leave{sliceInProgress};
  PieceManager* pm = pieceManager.get();
  if (!pm) {
    world().log().Error("[HandheldSlicer] No piece manager to slice with");
    co_return;
  }
  std::optional<engine::Generator<PieceInfo*>> steps;
  try {
    SDF sdf = SDFExtensions::Transform(transformedSlicerInfo.BuildSDF(), pm->node());
    steps.emplace(pm->Slice(std::move(sdf), transformedSlicerInfo.name));
  } catch (const std::exception& e) {
    world().log().Error("[HandheldSlicer] Cannot slice {0}: {1}", transformedSlicerInfo.name, e.what());
    co_return;
  }
  PieceInfo* made = nullptr;
  // The pipeline pauses after every finished part and polls its workers once per step; a slice
  // would then take a frame per part and per phase. Within a frame's budget of main-thread time
  // the next steps follow at once (also polls: the workers often finish within it), so that the
  // new piece reaches the hand a frame or two after the trigger.
  using Clock = std::chrono::steady_clock;
  int64_t budgetFrame = -1;
  Clock::time_point budgetStart;
  for (;;) {
    const int64_t frame = world().time().frameCount;
    if (frame != budgetFrame) {
      budgetFrame = frame;
      budgetStart = Clock::now();
    }
    bool more = false;
    try {
      more = steps->Next();
    } catch (const std::exception& e) {
      world().log().Error("[HandheldSlicer] Slice {0} failed: {1}", transformedSlicerInfo.name, e.what());
      co_return;
    }
    if (!more) break;
    if (PieceInfo* item = steps->Current())
      made = item;
    else if (Clock::now() - budgetStart >= kSliceStepBudget)
      co_await engine::NextFrame{};
  }
  // A slicer that cut nothing leaves no trace. The model's meshes are surfaces: a volume wholly
  // inside the model cuts nothing, as does one beside it.
  if (!made) {
    world().log().Info("[HandheldSlicer] {0} cut nothing: its volumes do not cross the model's surface",
                       transformedSlicerInfo.name);
    co_return;
  }
  transformedSlicerInfo.pieceIndex = made->index;
  slicerInfos.push_back(std::move(transformedSlicerInfo));
  if (onNewPiece) onNewPiece(slicerInfos.back());
}

void HandheldSlicer::StartDraggingPiece(PuzzlePiece* newPiece) {
  if (!newPiece) return;
  const Quat inv = engine::Inverse(sliceStartRotation);
  draggedPiecePosOff = inv * (newPiece->node().position() - sliceStartPosition);
  draggedPieceRotOff = inv * newPiece->node().rotation();
  draggedPiece = newPiece;
}

void HandheldSlicer::Undo() {
  if (slicerInfos.empty()) {
    world().log().Warning("Cannot undo, no pieces yet");
    return;
  }
  PieceManager* pm = pieceManager.get();
  if (!pm) return;
  // The pose of the piece that goes, for a redo.
  CapturePieceTransforms();
  SlicerInfo last = std::move(slicerInfos.back());
  slicerInfos.pop_back();
  try {
    pm->Undo();
  } catch (const std::exception& e) {
    world().log().Error("[HandheldSlicer] Cannot undo: {0}", e.what());
    slicerInfos.push_back(std::move(last));
    return;
  }
  // The piece record went with the undo.
  last.pieceIndex = -1;
  redoStack.push_back(std::move(last));
  PlayUndoEffect();
}

void HandheldSlicer::Redo() {
  if (redoStack.empty()) {
    world().log().Warning("Cannot redo, no slice undone");
    return;
  }
  SlicerInfo slicer = std::move(redoStack.back());
  redoStack.pop_back();
  sliceInProgress = true;
  sliceStartPosition = Vec3(kFarAway, 0.f, 0.f);
  // The piece goes back to the pose it had when it was undone.
  StartRoutine(Slice(std::move(slicer), [this](SlicerInfo& made) {
    if (PieceManager* pm = pieceManager.get()) ApplyTransform(made, *pm);
  }));
}

engine::Routine HandheldSlicer::LoadCutData() {
  slicersNotReplayed_ = 0;
  if (cutDataPath.empty() || !std::filesystem::exists(cutDataPath)) co_return;
  world().log().Info("Loading cut from {0}", cutDataPath);
  struct Loading {
    bool& flag;
    ~Loading() { flag = false; }
  } loading{loadingCut_};
  loadingCut_ = true;
  loadIncomplete_ = true;
  sliceStartPosition = Vec3(kFarAway, 0.f, 0.f);
  CutData cut = DBUtil::Read<CutData>(cutDataPath);
  // Used as read: the slicers are in the model's frame already.
  for (SlicerInfo& slicer : cut.slicers) {
    sliceInProgress = true;
    const size_t before = slicerInfos.size();
    co_await Slice(slicer, [this](SlicerInfo& made) {
      if (PieceManager* pm = pieceManager.get()) ApplyTransform(made, *pm);
    });
    if (slicerInfos.size() == before) ++slicersNotReplayed_;
  }
  loadIncomplete_ = false;
  if (slicersNotReplayed_ > 0)
    world().log().Warning("[HandheldSlicer] {0} of the {1} slicers of the cut at {2} could not be replayed; the cut "
                          "will not be saved over, so that they stay in its file",
                          slicersNotReplayed_, cut.slicers.size(), cutDataPath);
}

void HandheldSlicer::CapturePieceTransforms() {
  PieceManager* pm = pieceManager.get();
  for (SlicerInfo& slicer : slicerInfos) {
    PieceInfo* record = pm ? SlicerPiece(slicer, *pm) : nullptr;
    if (!record) continue;
    // The piece's pose as it stands now (its record follows the piece one update later).
    if (PuzzlePiece* piece = record->puzzlePiece.get()) {
      slicer.piecePosition = piece->node().position();
      slicer.pieceRotation = piece->node().rotation();
    } else {
      slicer.piecePosition = record->position;
      slicer.pieceRotation = record->rotation;
    }
  }
}

// ------------------------------------------------------------------------------ saving

void HandheldSlicer::SaveCut() {
  if (loadIncomplete_) {
    // Saving now would overwrite the cut with the slicers replayed so far.
    world().log().Warning("[HandheldSlicer] The cut at {0} was not fully opened, not saving it", cutDataPath);
    return;
  }
  if (slicersNotReplayed_ > 0) {
    world().log().Warning("[HandheldSlicer] {0} slicers of the cut at {1} could not be replayed, not saving it",
                          slicersNotReplayed_, cutDataPath);
    return;
  }
  if (slicerInfos.empty()) {
    world().log().Info("No slices done, not saving cut");
    return;
  }
  CapturePieceTransforms();
  const std::string& existing = !cutDataPath.empty() ? cutDataPath : savedCutPath_;
  CutData cutData;
  if (!existing.empty()) cutData = DBUtil::Read<CutData>(existing);
  if (!existing.empty() && !cutData.id.empty()) {
    world().log().Info("Updating cut '{0}' at {1}", cutData.id, existing);
  } else {
    // A new cut, or one whose file has gone or cannot be read: the slicers are kept as a new cut.
    cutData = CutData();
    cutData.id = engine::os::NewGuid();
    world().log().Info("Saving cut {0}", cutData.id);
    cutData.modelId = modelId;
    cutData.name = LocalTimeName();
  }
  PieceManager* pm = pieceManager.get();
  const bool fullySliced = pm && pm->IsFullySliced();
  cutData.pieceCount = static_cast<int32_t>(slicerInfos.size()) + (fullySliced ? 0 : 1);
  cutData.slicers = slicerInfos;
  try {
    if (CutDB* db = cutDB.get()) {
      db->Save(cutData);
      if (const CutInfo* saved = db->Find(cutData.id); saved && cutDataPath.empty())
        savedCutPath_ = saved->cutDataPath;
    } else {
      CutDB files(world());
      files.Save(cutData);
      if (cutDataPath.empty()) savedCutPath_ = files.Get(cutData.id).cutDataPath;
    }
  } catch (const std::exception& e) {
    world().log().Error("[HandheldSlicer] Failed to save cut {0}: {1}", cutData.id, e.what());
  }
}

// ------------------------------------------------------------------------------ display, sound

void HandheldSlicer::UpdateVolumeGizmos() {
  for (auto& gizmo : volumeGizmos)
    if (Node* n = gizmo.get()) world().Destroy(n);
  volumeGizmos.clear();
  if (!slicerTemplateInfo) return;
  Node* parent = volumesContainer.get();
  for (const SlicerVolumeInfo& v : slicerTemplateInfo->volumes) {
    Node* g = world().CreateNode(v.type, parent);
    volumeGizmos.emplace_back(g);
    g->SetLocalPosition(v.position);
    g->SetLocalRotation(v.rotation);
    g->SetLocalScale(v.scale);
    g->AddComponent<engine::MeshFilter>()->mesh = v.type == "sphere" ? sphereMesh : boxMesh;
    g->AddComponent<engine::MeshRenderer>()->SetMaterial(slicerMaterial);
  }
}

void HandheldSlicer::PlaySliceEffect() { PlayRandom(slicingSounds); }

void HandheldSlicer::PlayUndoEffect() { PlayRandom(undoSounds); }

void HandheldSlicer::PlayRandom(const std::vector<engine::AudioClipPtr>& clips) {
  engine::AudioSource* source = audioSource.get();
  if (!source || clips.empty()) return;
  source->clip = clips[static_cast<size_t>(world().random().Range(0, static_cast<int>(clips.size())))];
  source->Play();
}

}  // namespace gildrave
