#include "puzzle/piece_manager.h"

#include "store/db_util.h"
#include "platform/engine/node.h"
#include "platform/engine/profiler.h"
#include "platform/engine/world.h"
#include "platform/render/components.h"
#include "platform/text/label.h"
#include "platform/vr/camera_rig.h"
#include "puzzle/puzzle_piece.h"
#include "puzzle_core/sliceable_proxy.h"
#include "slicing/mesh_cutter.h"
#include "puzzle_core/object_slicing.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <stdexcept>

namespace gildrave {

using engine::Node;
using engine::Vec3;

// ------------------------------------------------------------------------------ start-up

void PieceManager::Start() {
  if (auto* label = pieceCountDisplay.get()) label->node().SetActive(true);
  // The search starts at the parent, so a proxy that sits beside this node is found as well as one
  // below it.
  Node* parent = node().parent();
  Node& searchRoot = parent ? *parent : node();
  sliceableProxy_ = searchRoot.GetComponentInChildren<SliceableProxy>(true);
  if (cutDataPath.empty()) return;  // cutting mode: the handheld slicer drives the cutting
  failed_ = false;
  try {
    LoadCutData();
  } catch (...) {
    failed_ = true;
    throw;
  }
  // An empty cutData_ means the cut was not found, which is logged here; a cut that exists but
  // cannot be parsed arrives as an exception instead.
  if (cutData_) {
    StartRoutine(SliceOrFail());
  } else {
    failed_ = true;
    world().log().Error("[PieceManager] Failed to load cut data from {0}!", cutDataPath);
  }
}

engine::Routine PieceManager::SliceOrFail() {
  // The routine goes on in later frames, when the try block in Start is long over, so a failure
  // during the cutting has to set failed_ here.
  try {
    co_await StartSlicing();
  } catch (...) {
    failed_ = true;
    throw;
  }
}

void PieceManager::OnDisable() {
  if (auto* label = pieceCountDisplay.get()) label->node().SetActive(false);
  // The puzzle is left (unloaded, or the game ends): the moves of the last second are saved
  // too, not only those before the last autosave.
  if (!autoSaveFile_.empty() && puzzleTree_) SavePending(*puzzleTree_, autoSaveFile_);
}

void PieceManager::LoadCutData() {
  // Dropping the old cut first means that each early return below leaves cutData_ empty, which
  // Start takes as a failed load.
  cutData_.reset();
  if (cutDataPath.empty()) return;
  static const std::string kResources = "{Resources}";
  if (cutDataPath.rfind(kResources, 0) == 0) {
    std::string path = cutDataPath;
    // Turns "{Resources}/cuts/a.json" into "cuts/a.json". The extra 1 removes the slash along with
    // the marker, and the loop also removes markers further along the path.
    for (size_t at; (at = path.find(kResources + "/")) != std::string::npos;)
      path.erase(at, kResources.size() + 1);
    world().log().Info("Loading cut {0} from Resources", path);
    auto text = world().resources().LoadText(path);
    if (!text) return;
    CutData cut;
    // A built-in cut that does not parse ends the start-up with the parse error (the engine logs
    // the failure of the start-up).
    if (!FromJsonText(*text, cut)) throw JsonError("cut " + path + " holds no cut");
    cutData_ = std::move(cut);
    return;
  }
  if (!std::filesystem::exists(cutDataPath)) return;
  world().log().Info("Loading cut from {0}", cutDataPath);
  CutData cut = DBUtil::Read<CutData>(cutDataPath);
  // A file that could not be read gives a record of initial values: no id and no slicers. That
  // is no cut (it would otherwise become a one-piece puzzle that looks solved).
  if (cut.id.empty() && cut.slicers.empty()) return;
  cutData_ = std::move(cut);
}

bool PieceManager::EnsurePuzzleTree() {
  // The pointer is looked up once and then reused. Until the proxy exists and is ready this
  // returns false, and callers try again in a later frame.
  if (puzzleTree_) return true;
  SliceableProxy* proxy = sliceableProxy_.get();
  if (!proxy || !proxy->ready) return false;
  puzzleTree_ = proxy->puzzleTree.get();
  return true;
}

// ------------------------------------------------------------------------------ cutting

engine::Routine PieceManager::StartSlicing() {
  while (!EnsurePuzzleTree()) co_await engine::NextFrame{};
  // The initial cutting never undoes: the cutters keep no earlier meshes, nor the storage of the
  // ranges a large part is cut in (each part is cut once per slicer, and the puzzle's memory
  // peaks while it is cut).
  for (PuzzleNode* n : puzzleTree_->WalkTree())
    if (auto* m = dynamic_cast<ModelPuzzleNode*>(n); m && m->meshCutter) {
      m->meshCutter->keepUndo = false;
      m->meshCutter->keepRangeStorage = false;
    }
  PrintOriginalStats();
  // The matrix table has a slot for GILDRAVE_MAX_PIECE_COUNT pieces; a skinned piece past it would
  // be drawn with a matrix the shaders read past the table's end. A cut makes at most one piece
  // per slicer and one more: when that can be more than the table holds, the slices are made as
  // plain drawn slices from the start, so every piece has its renderers.
  const size_t mostPieces = cutData_->slicers.size() + 1;
  if (enableSkinning && mostPieces > static_cast<size_t>(PieceMatricesUpdater::GILDRAVE_MAX_PIECE_COUNT)) {
    world().log().Warning("[PieceManager] {0} pieces are more than skinning supports ({1}): drawing them unskinned",
                          mostPieces, PieceMatricesUpdater::GILDRAVE_MAX_PIECE_COUNT);
    enableSkinning = false;
  }
  auto started = std::chrono::steady_clock::now();
  const int64_t firstFrame = world().time().frameCount;
  if (interval > 0.f) co_await engine::WaitSeconds{interval};

  for (const SlicerInfo& slicer : cutData_->slicers) {
    SDF sdf = SDFExtensions::Transform(slicer.BuildSDF(), node());
    auto steps = Slice(sdf, slicer.name, false, false);
    while (StepMarked(steps, "PieceManager.Slice"))
      if (backgroundSlicing) co_await engine::NextFrame{};
    if (interval > 0.f) co_await engine::WaitSeconds{interval};
  }
  {
    auto steps = FinalSlice();
    while (StepMarked(steps, "PieceManager.FinalSlice"))
      if (backgroundSlicing) co_await engine::NextFrame{};
  }
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  world().log().Info("Slicing took {0}ms, {1} frames", ms.count(), world().time().frameCount - firstFrame);

  // Pieces come only now: creating one moves its slice objects under it.
  {
    engine::ProfileScope marker(world().profiler(), "PieceManager.CreatePieces");
    for (auto& record : puzzleTree_->pieceInfos) record->puzzlePiece = CreatePiece(*record);
  }
  if (enableSkinning && sliceableProxy_) co_await MakeSkinnedOnWorkers();
  {
    engine::ProfileScope marker(world().profiler(), "PieceManager.ReleaseCutters");
    DestroySliceableObjects();
    ReleaseCutters();
    world().log().Info("Done slicing: {0} pieces.", puzzleTree_->pieceInfos.size());
    PrintSlicedStats();
  }
  {
    engine::ProfileScope marker(world().profiler(), "PieceManager.LayoutPieces");
    if (layoutPieces) LayoutPieces();
    playStartTime_ = static_cast<float>(world().time().time);
  }
  if (!saveFilePath.empty()) {
    engine::ProfileScope marker(world().profiler(), "PieceManager.LoadSave");
    LoadSave();
  }
  if (createSnappablePieces) MakePiecesSnappable();
  done_ = true;
}

bool PieceManager::StepMarked(engine::Generator<PieceInfo*>& steps, const char* marker) {
  // The scope closes before the caller waits for the next frame, so the marker measures the work
  // of one step and not the waiting. The result is false once the sequence has ended.
  engine::ProfileScope scope(world().profiler(), marker);
  return steps.Next();
}

engine::Generator<PieceInfo*> PieceManager::Slice(SDF sdf, std::string slicerName) {
  // The short form updates the positive mesh and creates the piece at once, with no later pass
  // needed.
  return Slice(std::move(sdf), std::move(slicerName), true, true);
}

engine::Generator<PieceInfo*> PieceManager::Slice(SDF sdf, std::string slicerName, bool updatePositiveMesh,
                                                  bool createPiece) {
  // The workers use every part's cutter until the slicer is done: no other cut and no undo may
  // touch them meanwhile. The flag goes with the sequence, also when it is dropped half-way.
  if (sliceInFlight_) throw std::logic_error("Cannot slice while another slice is being cut");
  sliceInFlight_ = true;
  // The guard is built after the check above, so a refused second call throws without clearing the
  // flag of the cut that is still running.
  struct InFlight {
    bool& flag;
    ~InFlight() { flag = false; }
  } inFlight{sliceInFlight_};
  while (!EnsurePuzzleTree()) co_yield nullptr;
  std::optional<std::vector<SlicePuzzleNode*>> newSlices;
  auto steps = ObjectSlicing::SliceObjects(*puzzleTree_, sdf, *PieceContainer, updatePositiveMesh,
                                           enableSkinning, backgroundSlicing);
  // A step without a value means the cut is still being worked on; it is passed on as nullptr, and
  // only in background mode. The step with a value carries the finished slices.
  while (steps.Next()) {
    auto& item = steps.Current();
    if (item)
      newSlices = std::move(*item);
    else if (backgroundSlicing)
      co_yield nullptr;
  }
  // A slicer that cuts nothing leaves no record and no piece.
  if (newSlices && !newSlices->empty()) {
    // The centre is found in the proxy's local space and converted to world space. It must be
    // computed before the slices are moved into the record below.
    Vec3 center = sliceableProxy_->node().TransformPoint(FindPieceCenter(*newSlices));
    PieceInfo& record = puzzleTree_->CreatePieceInfo();
    record.name = "Piece_" + slicerName;
    record.position = center;
    record.rotation = engine::QuatIdentity();
    record.slices = std::move(*newSlices);
    PrintPieceStats(record);
    if (createPiece) record.puzzlePiece = CreatePiece(record);
    co_yield &record;
  }
  co_yield nullptr;
}

engine::Generator<PieceInfo*> PieceManager::FinalSlice() {
  // Everything still uncut is inside: the rest of the model becomes the last piece.
  return Slice(SDF::FromFunction([](const Vec3&) { return -10000.f; }), "Final", true, false);
}

Vec3 PieceManager::FindPieceCenter(const std::vector<SlicePuzzleNode*>& slices) const {
  const float inf = std::numeric_limits<float>::infinity();
  // The box starts inverted, so the first mesh sets both corners; at least one slice must have a
  // mesh for the centre to be a number. Along one axis, meshes from 0 to 2 and from 1 to 6 give a
  // box from 0 to 6 and a centre of 3, not the average of their own centres.
  Vec3 lo(inf), hi(-inf);
  for (SlicePuzzleNode* s : slices) {
    if (!s->sliceMesh) continue;
    lo = glm::min(lo, s->sliceMesh->bounds().min());
    hi = glm::max(hi, s->sliceMesh->bounds().max());
  }
  return (lo + hi) * 0.5f;
}

PuzzlePiece* PieceManager::CreatePiece(PieceInfo& record) {
  PuzzlePiece* piece =
      PuzzlePiece::Create(PieceTemplate, *PieceContainer, record, *puzzleTree_, sliceableProxy_->node());
  piece->isSnappable = false;
  piece->enableEndAnimation = enableEndAnimation;
  if (snapAngleDegrees > 0.f) piece->snapAngleDegrees = snapAngleDegrees;
  // Pieces taken back by Undo are gone, and so are their events.
  std::erase_if(pieceSubscriptions_, [](const engine::Subscription& s) { return !s.active(); });
  pieceSubscriptions_.push_back(piece->Snapped.Subscribe([this](PuzzlePiece* p) { OnPieceSnapped(p); }));
  return piece;
}

// ------------------------------------------------------------------------------ layout

void PieceManager::LayoutPieces() {
  if (layoutView) {
    LayoutPiecesInView(*layoutView);
    return;
  }
  for (auto& record : puzzleTree_->pieceInfos) LayoutPiece(*record);
}

void PieceManager::TurnAtRandom(PuzzlePiece& piece) {
  if (!randomizeInitialRotation) return;
  piece.node().SetRotation(randomRotationAboutVerticalOnly ? engine::Euler(0.f, world().random().Range(0.f, 360.f), 0.f)
                                                           : world().random().RotationUniform());
}

void PieceManager::LayoutPiece(PieceInfo& record) {
  if (record.parentIndex >= 0) return;
  PuzzlePiece* piece = record.puzzlePiece.get();
  if (!piece) return;
  const int i = record.index, n = piecesPerColumn;
  const int c = n == 0 ? 0 : i / n;
  const int r = n == 0 ? i : i % n;
  // Columns alternate to both sides of the first one: 0, -1, +1, -2, +2, ...
  const int k = c % 2 == 0 ? c / 2 : -(c + 1) / 2;
  const float s = pieceSpacing, R = layoutRadius;
  const float twoPi = 6.2831855f;
  const float theta = static_cast<float>(k) * (s * twoPi) / (R * twoPi);
  piece->node().SetLocalPosition(Vec3(R * std::sin(theta), s * static_cast<float>(r), -R * std::cos(theta)));
  TurnAtRandom(*piece);
  piece->PutDown();
}

void PieceManager::LayoutPiecesInView(const LayoutView& trackingView) {
  // The view in the world: the rig's tracking space stands upright, turned about the vertical.
  LayoutView view = trackingView;
  if (engine::CameraRig* rig = engine::CameraRig::Find(world()); rig && rig->trackingSpace) {
    view.eye = rig->trackingSpace->TransformPoint(trackingView.eye);
    view.yawDegrees += engine::ToEuler(rig->trackingSpace->rotation()).y;
  }
  // Each piece's world bounds (from its slices, which are given in the proxy's frame) and the
  // model's, which they make up together.
  struct Loose {
    PieceInfo* record;
    Vec3 lo, hi;
  };
  std::vector<Loose> loose;
  const float inf = std::numeric_limits<float>::infinity();
  Vec3 modelLo(inf), modelHi(-inf);
  for (auto& record : puzzleTree_->pieceInfos) {
    Vec3 lo(inf), hi(-inf);
    for (SlicePuzzleNode* slice : record->slices) {
      if (!slice->sliceMesh) continue;
      const engine::Bounds b = slice->sliceMesh->bounds();
      for (int corner = 0; corner < 8; ++corner) {
        const Vec3 local((corner & 1) ? b.max().x : b.min().x, (corner & 2) ? b.max().y : b.min().y,
                         (corner & 4) ? b.max().z : b.min().z);
        const Vec3 p = sliceableProxy_ ? sliceableProxy_->node().TransformPoint(local) : local;
        lo = glm::min(lo, p);
        hi = glm::max(hi, p);
      }
    }
    if (lo.x > hi.x) continue;
    modelLo = glm::min(modelLo, lo);
    modelHi = glm::max(modelHi, hi);
    if (record->parentIndex < 0 && record->puzzlePiece) loose.push_back({record.get(), lo, hi});
  }
  if (loose.empty()) return;
  // Neighbours stand farther apart than any group can reach from where it stands: a group grows
  // around the piece it was joined to and never beyond the model's bounds, so no loose piece's
  // centre is ever inside another piece or a group.
  float diameter = 0.f, reach = 0.f;
  for (const Loose& l : loose) {
    const Vec3 centre = l.record->puzzlePiece->node().position();
    diameter = std::max(diameter, glm::length(l.hi - l.lo));
    reach = std::max(reach, glm::length(glm::max(glm::abs(modelHi - centre), glm::abs(centre - modelLo))));
  }
  const float spacing = std::max(diameter, reach) + 0.05f;
  const ViewLayout layout = FitLayoutToView(view, static_cast<int>(loose.size()), spacing, diameter);
  for (size_t i = 0; i < loose.size(); ++i) {
    PuzzlePiece& piece = *loose[i].record->puzzlePiece;
    TurnAtRandom(piece);
    piece.node().SetPosition(layout.positions[i]);
    piece.PutDown();
  }
  // The count stands over the pieces, facing the eye, as large to the eye as at its own place.
  if (engine::Label* label = pieceCountDisplay.get()) {
    const float ownDistance = glm::length(label->node().position() - view.eye);
    label->node().SetPose(layout.labelPosition, engine::Euler(0.f, view.yawDegrees, 0.f));
    if (ownDistance > 0.f) label->fontSize *= layout.distance / ownDistance;
  }
}

void PieceManager::MakePiecesSnappable() {
  for (auto& record : puzzleTree_->pieceInfos)
    if (auto* p = record->puzzlePiece.get()) p->isSnappable = true;
}

void PieceManager::ReleaseCutters() {
  // Only the cut editor undoes a slice. Every cutter keeps each mesh it replaced for that, which
  // on a large model is hundreds of megabytes: once the initial cutting is done, they go, freed on
  // a worker (returning that much memory takes milliseconds).
  auto cutters = std::make_shared<std::vector<std::unique_ptr<MeshCutter>>>();
  for (PuzzleNode* n : puzzleTree_->WalkTree())
    if (auto* m = dynamic_cast<ModelPuzzleNode*>(n)) {
      if (m->meshCutter) cutters->push_back(std::move(m->meshCutter));
      m->sliceableMesh.reset();
    }
  if (!cutters->empty()) world().tasks().Submit([cutters] { cutters->clear(); });
}

void PieceManager::DestroySliceableObjects() {
  for (PuzzleNode* n : puzzleTree_->WalkTree()) {
    auto* m = dynamic_cast<ModelPuzzleNode*>(n);
    if (!m || !m->sliceableObject) continue;
    world().Destroy(m->sliceableObject.get());
    // Cleared so that a second pass skips this part.
    m->sliceableObject.reset();
  }
}

// ------------------------------------------------------------------------------ clock, count, end

void PieceManager::LateUpdate() {
  if (done_) timeTaken_ = static_cast<float>(world().time().time) - playStartTime_;
  engine::Label* label = pieceCountDisplay.get();
  if (!label || !EnsurePuzzleTree()) return;
  // What the player sees: loose pieces and groups. While a puzzle is being cut its records come
  // one by one but their pieces only all at once at the end; a record without its piece yet is
  // not counted, so the count never shows a number of pieces that are not there.
  const PuzzleTree* tree = puzzleTree_.get();
  if (countedAt_ != world().hierarchyChanges() || countedTree_ != tree || countedRecords_ != tree->pieceInfos.size()) {
    countedAt_ = world().hierarchyChanges();
    countedTree_ = tree;
    countedRecords_ = tree->pieceInfos.size();
    int roots = 0;
    for (auto& r : tree->pieceInfos) roots += r->parentIndex < 0 && r->puzzlePiece;
    countText_ = roots < 2 ? std::string() : std::to_string(roots);
  }
  if (label->text != countText_) label->SetText(countText_);
}

void PieceManager::OnPieceSnapped(PuzzlePiece*) {
  if (puzzleTree_ && puzzleTree_->IsComplete()) OnPuzzleCompleted();
}

// Reports the time as of the last LateUpdate, which can be up to a frame behind the snap.
void PieceManager::OnPuzzleCompleted() { PuzzleCompleted.Invoke(this, timeTaken_); }

// ------------------------------------------------------------------------------ cut editor

void PieceManager::Undo() {
  if (!puzzleTree_ || puzzleTree_->pieceInfos.empty()) throw std::logic_error("Cannot undo, no pieces yet");
  if (sliceInFlight_) throw std::logic_error("Cannot undo while a slice is being cut");
  // Only the newest record can be taken back, so repeated calls undo the cuts from last to first,
  // the order in which the cutters stored their earlier meshes. The record is owned here and must
  // outlive the loop over its slices.
  std::unique_ptr<PieceInfo> record = puzzleTree_->RemoveLastPieceInfo();
  PuzzlePiece* piece = record->puzzlePiece.get();
  // Every slice the slicer made, also those of parts the piece took whole: those parts go back
  // into the model before the piece goes.
  if (piece) piece->ReturnBorrowedParts();
  for (SlicePuzzleNode* s : record->slices) {
    auto* m = static_cast<ModelPuzzleNode*>(s->parent);
    // The slice's object and parent are read before the erase below, which frees s itself.
    if (Node* obj = s->sliceObject.get()) world().Destroy(obj);
    if (m->meshCutter) m->meshCutter->Undo();
    // The part can be cut again, whether or not the undone slicer had used it up.
    m->sliceable = true;
    m->fullySliced = false;
    std::erase_if(m->children, [&](const std::unique_ptr<PuzzleNode>& c) { return c.get() == s; });
    // Runs after the cutter has stepped back and the slice is gone, so the mesh is built from the
    // restored state.
    ObjectSlicing::UpdatePositiveMesh(*m);
  }
  if (piece) world().Destroy(&piece->node());
}

bool PieceManager::IsFullySliced() const {
  if (!puzzleTree_) return false;
  // One part that can still be cut is enough for a false; with no puzzle tree yet the answer is
  // false too.
  for (PuzzleNode* n : puzzleTree_->WalkTree())
    if (auto* m = dynamic_cast<ModelPuzzleNode*>(n); m && m->sliceable) return false;
  return true;
}

PieceInfo* PieceManager::GetPieceInfoByIndex(int pieceIndex) const {
  // Without a tree any index gives null, even a negative one. With a tree a negative index throws,
  // while one past the end gives null, so callers can probe upwards from 0 until nothing comes
  // back.
  if (!puzzleTree_) return nullptr;
  if (pieceIndex < 0) throw std::out_of_range("piece index " + std::to_string(pieceIndex));
  if (static_cast<size_t>(pieceIndex) >= puzzleTree_->pieceInfos.size()) return nullptr;
  return puzzleTree_->pieceInfos[static_cast<size_t>(pieceIndex)].get();
}

// ------------------------------------------------------------------------------ statistics

namespace {
// Sums over several meshes; null meshes add nothing, so callers need not check for slices or parts
// without one.
struct MeshStats {
  long long vertices = 0, triangles = 0;
  void Add(const engine::Mesh* m) {
    if (!m) return;
    vertices += m->vertexCount();
    triangles += m->triangleCount();
  }
};
}  // namespace

void PieceManager::PrintOriginalStats() {
  MeshStats st;
  for (PuzzleNode* n : puzzleTree_->WalkTree())
    if (auto* m = dynamic_cast<ModelPuzzleNode*>(n)) st.Add(m->sliceableMesh.get());
  world().log().Info("Original model has {0} vertices, {1} triangles", st.vertices, st.triangles);
  world().log().Info("Slicing with {0} maximum edge length", sliceableProxy_ ? sliceableProxy_->maxEdgeLength : 0.f);
}

void PieceManager::PrintSlicedStats() {
  MeshStats st;
  // Counts the meshes of the slices, which ReleaseCutters leaves in place, so this still works
  // after the cutters are gone.
  for (PuzzleNode* n : puzzleTree_->WalkTree())
    if (auto* s = dynamic_cast<SlicePuzzleNode*>(n)) st.Add(s->sliceMesh.get());
  world().log().Info("Sliced model has {0} vertices, {1} triangles", st.vertices, st.triangles);
}

void PieceManager::PrintPieceStats(const PieceInfo& record) {
  MeshStats st;
  // Reads the slices from the record, so Slice has to move them in before it calls this.
  for (SlicePuzzleNode* s : record.slices) st.Add(s->sliceMesh.get());
  world().log().Info("Creating piece {0} with {1} vertices, {2} triangles", record.name, st.vertices, st.triangles);
}

}  // namespace gildrave
