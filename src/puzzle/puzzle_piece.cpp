/*
 * Runs one grabbable piece of a sliced model from creation to the finished puzzle. Each frame,
 * while awake, a piece compares its pose with the last recorded one, reads its grab state, saves
 * changes to its PieceInfo, tests for a fit and goes to sleep when idle. On a fit it hands its
 * child nodes and puzzle nodes to the receiver and is disabled; the receiver then swaps completed
 * parts for their original objects and starts the final animation once it holds the model root.
 * The tree owns the puzzle nodes, and most of the geometry rests on the poses stored at creation.
 */
#include "puzzle/puzzle_piece.h"

#include "platform/assets/animation.h"
#include "platform/audio/audio_source.h"
#include "platform/engine/node.h"
#include "platform/engine/world.h"
#include "platform/physics/colliders.h"
#include "platform/render/components.h"
#include "platform/render/render_system.h"
#include "platform/tween/tween.h"
#include "platform/vr/camera_rig.h"
#include "platform/vr/grabbable.h"

#include <cmath>

namespace gildrave {

using engine::Node;
using engine::Quat;
using engine::Vec3;

// ------------------------------------------------------------------------------ creation

PuzzlePiece* PuzzlePiece::Create(const std::string& pieceTemplate, Node& pieceContainer,
                                 PieceInfo& pieceInfo, PuzzleTree& puzzleTree, Node& modelRoot) {
  Node* n = pieceContainer.world().Instantiate(pieceTemplate, &pieceContainer);
  auto* piece = n->GetComponent<PuzzlePiece>();
  // A template without the component ends in an exception instead of a null result, so a caller
  // can use the returned piece without testing it.
  if (!piece) throw std::invalid_argument("piece template " + pieceTemplate + " has no PuzzlePiece");
  piece->Init(pieceInfo, puzzleTree, modelRoot);
  return piece;
}

PieceInfo* PuzzlePiece::pieceInfo() const {
  PuzzleTree* tree = puzzleTree_.get();
  // The record is looked up by index on each call and not held by pointer. Null means that the
  // tree is gone or the index lies outside its list, so callers have to test the result.
  if (!tree || pieceIndex_ < 0 || static_cast<size_t>(pieceIndex_) >= tree->pieceInfos.size()) return nullptr;
  return tree->pieceInfos[static_cast<size_t>(pieceIndex_)].get();
}

void PuzzlePiece::Init(PieceInfo& info, PuzzleTree& tree, Node& modelRoot) {
  puzzleTree_ = &tree;
  pieceIndex_ = info.index;
  node().name = info.name;
  node().SetPosition(info.position);
  // The original pose stays as set here and is the base of the fit target, the handover and the
  // borrowing of parts. The last pose starts equal to it, so a new piece does not count as moved.
  lastPosition_ = originalPosition_ = info.position;
  node().SetRotation(info.rotation);
  lastRotation_ = originalRotation_ = info.rotation;
  // The slices join after the piece has its pose and keep their world pose; placing the piece
  // afterwards would drag them along.
  for (SlicePuzzleNode* s : info.slices)
    if (Node* obj = s->sliceObject.get()) obj->SetParent(&node(), true);
  CreateModelRootAnchor(modelRoot);
  UpdateGrabPoints();
  // Nodes are added directly and not through ReceiveNodes, so creating a piece does not run the
  // check for the finished puzzle.
  for (SlicePuzzleNode* s : info.slices) AddNode(s);
  // A part that this one slicer took whole shows as the original part from the start.
  if (enabled() && isSnappable) CheckForCompleteParts();
}

// Copies the model root's world pose into a child of the piece. From then on the anchor follows
// the piece, and AddPieceMatricesUpdater takes it as the source of the piece's matrix. The world
// scale is written as a local scale, which matches as long as the piece and its parents are
// unscaled.
void PuzzlePiece::CreateModelRootAnchor(Node& modelRoot) {
  Node* anchor = world().CreateNode("modelRoot", &node());
  anchor->SetPosition(modelRoot.position());
  anchor->SetRotation(modelRoot.rotation());
  anchor->SetLocalScale(modelRoot.lossyScale());
  modelRootAnchor_ = anchor;
}

engine::Grabbable* PuzzlePiece::grabbable() const {
  // Asked in every frame the piece is awake: the one found is kept while it lives.
  if (engine::Grabbable* g = grabbable_.get()) return g;
  engine::Grabbable* g = node().GetComponent<engine::Grabbable>();
  grabbable_ = g;
  // Storing the new subscription replaces the one to an earlier grabbable. The callback is needed
  // because a sleeping piece does not poll its grab state and would miss the start of a grab.
  grabBegan_ = g ? g->GrabBegan.Subscribe([piece = const_cast<PuzzlePiece*>(this)](engine::Grabbable&, engine::Grabber&) {
                     piece->Wake();
                   })
                 : engine::Subscription{};
  return g;
}

void PuzzlePiece::UpdateGrabPoints() {
  engine::Grabbable* g = grabbable();
  if (!g) return;
  // The list is rebuilt from the colliders now below the piece, so this has to run again whenever
  // slices or parts have been moved in or out.
  g->grabPoints.clear();
  for (auto* c : node().GetComponentsInChildren<engine::Collider>()) g->grabPoints.emplace_back(c);
}

void PuzzlePiece::OnEnable() {
  audioSource_ = node().GetComponent<engine::AudioSource>();
  grabbable();  // listens for grabs from now on
}

void PuzzlePiece::SetHighlighted(bool on) {
  highlighted_ = on;
  // Only switching on needs a wake. When it is switched off the piece is still awake, and its next
  // Update lets it sleep.
  if (on) Wake();
}

void PuzzlePiece::OnDestroy() {
  if (currentTween_) currentTween_->Kill();
}

std::vector<SlicePuzzleNode*> PuzzlePiece::Slices() const {
  std::vector<SlicePuzzleNode*> out;
  // The node pointers are not owned here and must not be followed once the tree is gone.
  if (!puzzleTree_) return out;
  for (PuzzleNode* n : nodeOrder_)
    if (auto* s = dynamic_cast<SlicePuzzleNode*>(n)) out.push_back(s);
  return out;
}

void PuzzlePiece::AddNode(PuzzleNode* n) {
  // The set answers membership and the vector keeps the order of arrival. Both must change
  // together, and a node that is already held is ignored.
  if (nodeSet_.insert(n).second) nodeOrder_.push_back(n);
}

void PuzzlePiece::RemoveNode(PuzzleNode* n) {
  if (nodeSet_.erase(n)) std::erase(nodeOrder_, n);
}

// ------------------------------------------------------------------------------ per frame

void PuzzlePiece::Update() {
  // The order matters: the pose and grab state read first decide whether the record is written and
  // whether the snap test runs. Sleeping comes last, because a snap may just have disabled this
  // piece.
  CheckHasMoved();
  CheckIsGrabbed();
  if (highlighted_ || world().time().time < flashUntil_) DrawHighlight();
  if (hasMoved_)
    if (PieceInfo* info = pieceInfo()) {
      info->position = lastPosition_;
      info->rotation = lastRotation_;
      info->isDirty = true;
    }
  if (isSnappable) CheckForSnapping();
  SleepIfIdle();
}

void PuzzlePiece::SleepIfIdle() {
  // Asleep, the piece would miss a move made since CheckHasMoved read the pose (the next frame
  // would record it), and a hand or a highlight keeps it busy in every frame.
  if (!isActiveAndEnabled() || isGrabbed_ || highlighted_ || world().time().time < flashUntil_ ||
      node().poseVersion() != seenPoseVersion_)
    return;
  // The next frame would find it unmoved and unheld: nothing to record, nothing to test.
  SleepUntilMoved();
}

void PuzzlePiece::CheckHasMoved() {
  // The version is taken before the pose is read, so that a later move in the same frame differs
  // from it and keeps SleepIfIdle from putting the piece to sleep.
  seenPoseVersion_ = node().poseVersion();
  Vec3 p = node().position();
  Quat r = node().rotation();
  Vec3 d = p - lastPosition_;
  // The squared distance limit is about 0.00001 units. The comparison is with the last recorded
  // pose, not the last frame, so slow drift adds up: at 0.000006 per frame the first frame counts
  // as unmoved, and the second, at 0.000012, as moved.
  bool unchanged = glm::dot(d, d) < 9.9999994e-11f && glm::dot(r, lastRotation_) > 0.99999899f;
  if (unchanged) {
    hasMoved_ = false;
    return;
  }
  hasMoved_ = true;
  lastPosition_ = p;
  lastRotation_ = r;
}

// Records the current pose at once and clears the moved flag, so a placement made by code is saved
// but does not set off a snap test as a player's move would.
void PuzzlePiece::PutDown() {
  lastPosition_ = node().position();
  lastRotation_ = node().rotation();
  hasMoved_ = false;
  if (PieceInfo* info = pieceInfo()) {
    info->position = lastPosition_;
    info->rotation = lastRotation_;
    info->isDirty = true;
  }
}

void PuzzlePiece::CheckIsGrabbed() {
  // Keeping the previous state makes the frame of release visible: wasGrabbed_ is true while
  // isGrabbed_ is already false, which CheckForSnapping relies on.
  wasGrabbed_ = isGrabbed_;
  engine::Grabbable* g = grabbable();
  isGrabbed_ = g && g->isGrabbed();
}

namespace {
// The snap test's angle: a quaternion and its negation are 0 apart.
float SnapAngle(const Quat& a, const Quat& b) {
  // The dot product is the cosine of half the angle: 0.7071 gives acos 45 degrees, doubled to 90,
  // and -0.7071 gives the same through the absolute value. The cap at 1 keeps a rounding excess
  // from turning acos into NaN.
  float dot = glm::dot(a, b);
  if (dot > 0.99999899f) return 0.f;
  return 2.f * std::acos(std::min(std::abs(dot), 1.f)) * 57.29578f;
}
}  // namespace

void PuzzlePiece::CheckForSnapping() {
  // The test runs in the frame the player lets go and in every frame the piece keeps moving.
  if (isGrabbed_ || (!hasMoved_ && !wasGrabbed_) || !isOwned) return;
  PieceInfo* info = pieceInfo();
  if (!info) return;
  const Vec3 pos = node().position();
  const Quat rot = node().rotation();
  for (PieceInfo* candidate : OtherPieces()) {
    PuzzlePiece* b = candidate->puzzlePiece.get();
    if (!b) continue;
    // This is where the piece would sit if it were joined to b, worked out in b's space. Created
    // at x = 3 with b at x = 1, the offset is 2; with b now at x = 10, unturned and unscaled, the
    // target is x = 12.
    Vec3 target = b->node().TransformPoint(originalPosition_ - b->originalPosition_);
    float d = glm::distance(pos, target);
    float a = SnapAngle(rot, b->node().rotation());
    if (d <= snapDistance && a <= snapAngleDegrees) {
      // The first candidate within both limits wins, not the closest. The search must stop here,
      // since this piece has now given away its nodes and is disabled.
      SnapInto(*b, true);
      return;
    }
  }
}

// Among the pieces within snapDistance, picks the one with the smallest angle. The angle is
// reported and not held against snapAngleDegrees, so a result here does not mean that
// CheckForSnapping would join them. With no candidate in reach the returned piece stays unset.
PuzzlePiece::Fit PuzzlePiece::BestFit() const {
  Fit best;
  if (!pieceInfo()) return best;
  const Vec3 pos = node().position();
  const Quat rot = node().rotation();
  for (PieceInfo* candidate : OtherPieces()) {
    PuzzlePiece* b = candidate->puzzlePiece.get();
    if (!b) continue;
    const float d = glm::distance(pos, b->node().TransformPoint(originalPosition_ - b->originalPosition_));
    if (d > snapDistance) continue;
    const float a = SnapAngle(rot, b->node().rotation());
    if (!best.piece || a < best.angle) best = Fit{b, d, a};
  }
  return best;
}

// Yields nothing when the record or the tree is gone. The records come from the tree while the
// caller loops, and a record may have no live piece, so callers test for that.
engine::Generator<PieceInfo*> PuzzlePiece::OtherPieces() const {
  const PieceInfo* info = pieceInfo();
  PuzzleTree* tree = puzzleTree_.get();
  if (!info || !tree) co_return;
  for (PieceInfo* p : tree->PiecesSnappableTo(*info)) co_yield p;
}

void PuzzlePiece::DrawHighlight() {
  auto* renderer = world().GetSystem<engine::RenderSystem>();
  if (!renderer || !HighlightMaterial) return;
  // Searching the children is repeated only when the world's hierarchy counter has changed. A
  // filter can still vanish in between, hence the test of each reference below.
  if (highlightFiltersAt_ != world().hierarchyChanges()) {
    highlightFiltersAt_ = world().hierarchyChanges();
    highlightFilters_.clear();
    for (auto* filter : node().GetComponentsInChildren<engine::MeshFilter>()) highlightFilters_.emplace_back(filter);
  }
  for (const auto& ref : highlightFilters_) {
    engine::MeshFilter* filter = ref.get();
    if (!filter || !filter->mesh) continue;
    for (int s = 0; s < filter->mesh->subMeshCount(); ++s)
      renderer->DrawMesh(filter->mesh, filter->node().localToWorld(), HighlightMaterial, 0, s);
  }
}

// ------------------------------------------------------------------------------ snapping

void PuzzlePiece::SnapInto(PuzzlePiece& other, bool withEffect) {
  world().log().Info("Snapping {0} into {1}", node().name, other.node().name);
  if (withEffect) {
    other.PlaySnapEffect();
    other.flashUntil_ = world().time().time + snapFlashSeconds;
    other.Wake();
  }
  PieceInfo* info = pieceInfo();
  if (const PieceInfo* receiver = other.pieceInfo(); info && receiver) {
    // The link is written to the record as well as to the scene: following parentIndex upwards
    // leads from a joined piece to the root of its group, which TakeGroupOver depends on.
    info->parentIndex = receiver->index;
    info->isDirty = true;
  }
  HandOverTo(other);
  OnSnapped();
}

// Makes a piece that was joined earlier the active root of its group again, in place of the
// current root. It returns false, with nothing changed, unless this piece is disabled, the root is
// enabled and idle, and this piece's parent links lead to that root.
bool PuzzlePiece::TakeGroupOver(PuzzlePiece& root) {
  PieceInfo* info = pieceInfo();
  PieceInfo* rootInfo = root.pieceInfo();
  if (&root == this || !info || !rootInfo || enabled() || !root.enabled()) return false;
  // A group in the player's hand or in its final animation is taken over once it is let go.
  if (root.isGrabbed_ || (root.grabbable() && root.grabbable()->isGrabbed())) return false;
  if (root.currentTween_ && root.currentTween_->isActive()) return false;
  PuzzleTree* tree = puzzleTree_.get();
  int32_t above = info->parentIndex;
  // With links 5 to 3 to 1 and root 1, the walk from piece 5 stops at 1. The count of links is
  // limited by the number of pieces, so a circular chain ends in false and not in an endless loop.
  for (size_t links = 0; above >= 0 && above != rootInfo->index; ++links) {
    if (!tree || links >= tree->pieceInfos.size() || static_cast<size_t>(above) >= tree->pieceInfos.size()) return false;
    above = tree->pieceInfos[static_cast<size_t>(above)]->parentIndex;
  }
  if (above != rootInfo->index) return false;
  node().SetPosition(root.node().TransformPoint(originalPosition_ - root.originalPosition_));
  node().SetRotation(root.node().rotation());
  SetEnabled(true);
  // A finished group has had its final animation already.
  const bool endAnimation = enableEndAnimation;
  // HandOverTo runs the check for the finished puzzle on this piece, so the flag has to be off
  // during the call and is put back right after it.
  enableEndAnimation = false;
  root.HandOverTo(*this);
  enableEndAnimation = endAnimation;
  // The path from here to the old root is cut here, and the old root hangs below this piece.
  info->parentIndex = -1;
  // In the example the links now run 3 to 1 to 5, so the pieces in between still reach the new
  // root without being touched.
  rootInfo->parentIndex = info->index;
  info->isDirty = rootInfo->isDirty = true;
  PutDown();
  return true;
}

void PuzzlePiece::HandOverTo(PuzzlePiece& other) {
  Node* formerParent = node().parent();
  // Sit exactly in the solved relation to the receiver, then hand every child over keeping its
  // world pose: slices, holders of borrowed parts and the model-root anchor land in place.
  node().SetParent(&other.node(), false);
  node().SetLocalPosition(originalPosition_ - other.originalPosition_);
  node().SetLocalRotation(engine::QuatIdentity());
  // A copy is needed because moving a child to the other piece changes the list being walked.
  std::vector<Node*> children = node().children();
  for (auto it = children.rbegin(); it != children.rend(); ++it) (*it)->SetParent(&other.node(), true);
  std::vector<PuzzleNode*> handed = nodeOrder_;
  other.ReceiveNodes(handed);
  // The stay below the receiver served only to align the children. The emptied piece goes back to
  // its former parent, so it does not travel with the receiver.
  node().SetParent(formerParent, true);
  nodeOrder_.clear();
  nodeSet_.clear();
  SetEnabled(false);
  UpdateGrabPoints();
}

void PuzzlePiece::OnSnapped() { Snapped.Invoke(this); }

void PuzzlePiece::ReceiveNodes(const std::vector<PuzzleNode*>& nodes) {
  // Completed parts come before the grab points, since borrowing brings in other objects, and
  // before the end check, since the root is held only after it has been borrowed.
  for (PuzzleNode* n : nodes) AddNode(n);
  CheckForCompleteParts();
  UpdateGrabPoints();
  CheckForCompletePuzzle();
}

void PuzzlePiece::PlaySnapEffect() {
  if (!audioSource_) audioSource_ = node().GetComponent<engine::AudioSource>();
  if (audioClips.empty() || !audioSource_) return;
  int i = world().random().Range(0, static_cast<int>(audioClips.size()));
  audioSource_->PlayOneShot(audioClips[static_cast<size_t>(i)]);
}

// ------------------------------------------------------------------------------ whole parts

void PuzzlePiece::CheckForCompleteParts() {
  // Each borrow replaces a part's slices by the part itself, so the next pass looks one level
  // higher; the loop ends at the latest at the root.
  // A part whose original object is gone cannot be borrowed: it keeps its slices, and it is not
  // tried again (it would stay complete, and the passes would never end).
  std::vector<ModelPuzzleNode*> unborrowable;
  for (;;) {
    // The candidates are collected first because borrowing adds and removes nodes in nodeOrder_,
    // which must not change while it is walked. The root has no parent and so yields no candidate.
    std::vector<ModelPuzzleNode*> candidates;
    for (PuzzleNode* n : nodeOrder_) {
      auto* m = dynamic_cast<ModelPuzzleNode*>(n->parent);
      if (m && std::find(candidates.begin(), candidates.end(), m) == candidates.end() &&
          std::find(unborrowable.begin(), unborrowable.end(), m) == unborrowable.end())
        candidates.push_back(m);
    }
    bool borrowed = false;
    for (ModelPuzzleNode* m : candidates) {
      if (!m->IsCompleteWith(nodeSet_)) continue;
      world().log().Info("{0} complete in {1}!", m->name, node().name);
      if (BorrowOriginal(*m))
        borrowed = true;
      else
        unborrowable.push_back(m);
    }
    if (!borrowed) return;
  }
}

bool PuzzlePiece::BorrowOriginal(ModelPuzzleNode& m) {
  Node* original = m.modelObject.get();
  // This test stands before the first change, so a failed borrow leaves the piece and the part as
  // they were.
  if (!original) return false;
  Node* p = original->parent();
  for (PuzzleNode* n : m.DescendantsOrSelf()) {
    auto* mn = dynamic_cast<ModelPuzzleNode*>(n);
    if (!mn) continue;
    // The original object takes over the drawing, so the merged meshes of this part and of those
    // below it are switched off.
    if (auto* r = mn->skinnedRenderer.get()) r->SetEnabled(false);
    mn->completeInPiece = true;
  }
  if (m.parent)
    m.originalPlaceholder = CreatePlaceHolder(*original);
  else
    rootOriginParent_ = p;

  // The part's parent pose relative to the piece as it was at creation, carried into the
  // piece's current pose (the original rotation of a piece is the identity).
  Vec3 pPos = p ? p->position() : Vec3(0.f);
  Quat pRot = p ? p->rotation() : engine::QuatIdentity();
  Vec3 pScale = p ? p->lossyScale() : Vec3(1.f);
  Node* holder = world().CreateNode(m.name + "_parent");
  holder->SetParent(&node(), true);
  // With the piece created at x = 2 and the part's parent at x = 5, the offset is 3; a piece now
  // at x = 10, unturned and unscaled, puts the holder at x = 13.
  holder->SetPosition(node().TransformPoint(pPos - originalPosition_));
  holder->SetRotation(node().rotation() * pRot);
  holder->SetLocalScale(pScale);
  m.localParent = holder;

  // The original keeps its local pose, and since the holder stands in for its former parent, it
  // appears at the right place in the piece.
  original->SetParent(holder, false);
  AddNode(&m);

  // The animators are gathered before the borrowed descendants return and rebound after that, when
  // the part's hierarchy is whole again.
  auto controllers = original->GetComponentsInChildren<engine::Animator>(true);
  ReturnBorrowedDescendantsOf(m);
  for (auto* c : controllers) c->Rebind();
  return true;
}

void PuzzlePiece::ReturnBorrowedParts() {
  if (!puzzleTree_) return;  // the nodes went with their tree
  // The loop runs over a copy because RemoveNode shortens nodeOrder_. Slices are passed over and
  // stay in the piece.
  for (PuzzleNode* n : std::vector<PuzzleNode*>(nodeOrder_)) {
    auto* m = dynamic_cast<ModelPuzzleNode*>(n);
    if (!m) continue;
    if (Node* original = m->modelObject.get()) {
      if (Node* ph = m->originalPlaceholder.get())
        RestoreOriginal(*original, *ph);
      else  // the model root kept its local pose while the piece held it
        original->SetParent(rootOriginParent_.get(), false);
    }
    // The holder may go only after the original has left it, because destroying a node takes its
    // children along.
    if (m->localParent) world().Destroy(m->localParent.get());
    if (m->originalPlaceholder) world().Destroy(m->originalPlaceholder.get());
    m->localParent.reset();
    m->originalPlaceholder.reset();
    for (PuzzleNode* d : m->DescendantsOrSelf())
      if (auto* dm = dynamic_cast<ModelPuzzleNode*>(d)) {
        // This reverses what BorrowOriginal did for the part and its descendants, so the merged
        // meshes draw again.
        dm->completeInPiece = false;
        if (auto* r = dm->skinnedRenderer.get()) r->SetEnabled(true);
      }
    RemoveNode(m);
  }
}

engine::Node* PuzzlePiece::CreatePlaceHolder(Node& original) {
  Node* parent = original.parent();
  Node* ph = original.world().CreateNode(original.name + "_placeholder", parent);
  // The sibling index is kept along with the pose, so the original can later return to the same
  // position among its siblings.
  ph->SetSiblingIndex(original.GetSiblingIndex());
  ph->SetLocalPosition(original.localPosition());
  ph->SetLocalRotation(original.localRotation());
  ph->SetLocalScale(original.localScale());
  return ph;
}

void PuzzlePiece::RestoreOriginal(Node& original, Node& placeHolder) {
  original.SetParent(placeHolder.parent(), false);
  original.SetSiblingIndex(placeHolder.GetSiblingIndex());
  original.SetLocalPosition(placeHolder.localPosition());
  original.SetLocalRotation(placeHolder.localRotation());
  original.SetLocalScale(placeHolder.localScale());
}

// Once a part is whole, the slices and smaller parts below it need no entry of their own. Smaller
// parts go back to their placeholders inside the model and so move with the larger one; their
// merged meshes stay off.
void PuzzlePiece::ReturnBorrowedDescendantsOf(PuzzleNode& below) {
  std::vector<PuzzleNode*> held;
  // The held nodes are listed before any is removed. The part itself is not among its descendants
  // and therefore stays in the piece.
  for (PuzzleNode* n : below.Descendants())
    if (Holds(n)) held.push_back(n);
  for (PuzzleNode* n : held)
    if (auto* s = dynamic_cast<SlicePuzzleNode*>(n)) {
      // The slice stays in the piece, invisible, and keeps serving as a grab point.
      if (Node* obj = s->sliceObject.get())
        if (auto* r = obj->GetComponent<engine::MeshRenderer>()) world().Destroy(r);
      RemoveNode(s);
    }
  for (PuzzleNode* n : held)
    if (auto* m = dynamic_cast<ModelPuzzleNode*>(n)) {
      if (m->modelObject && m->originalPlaceholder) RestoreOriginal(*m->modelObject, *m->originalPlaceholder);
      if (m->localParent) world().Destroy(m->localParent.get());
      if (m->originalPlaceholder) world().Destroy(m->originalPlaceholder.get());
      m->localParent.reset();
      m->originalPlaceholder.reset();
      RemoveNode(m);
    }
}

// ------------------------------------------------------------------------------ the end

void PuzzlePiece::CheckForCompletePuzzle() {
  bool holdsRoot = false;
  for (PuzzleNode* n : nodeOrder_)
    if (!n->parent && dynamic_cast<ModelPuzzleNode*>(n)) holdsRoot = true;
  if (!holdsRoot || !enableEndAnimation) return;
  world().log().Info("Puzzle complete, starting final animation");
  // A hand still holding the piece would work against the movement that starts below.
  if (engine::Grabbable* g = grabbable(); g && g->isGrabbed()) g->ForceRelease();

  const engine::Node* cam = engine::CameraRig::MainCameraNode(world());
  Vec3 f = cam ? cam->forward() : engine::vec3::forward;
  Vec3 c = cam ? cam->position() : Vec3(0.f);
  f.y = 0.f;
  // When the camera looks straight up or down, nothing is left of its direction once the height is
  // removed, and normalizing that would divide by zero; a fixed direction is used instead.
  f = glm::length(f) > 1e-6f ? glm::normalize(f) : engine::vec3::forward;
  Vec3 target = c + f * endAnimationCameraOffset.z + engine::vec3::up * endAnimationCameraOffset.y;
  // The yaw is measured from the z axis: a direction of (0, 0, 1) gives 0 degrees and (1, 0, 0)
  // gives 90.
  float yaw = std::atan2(f.x, f.z) * engine::kRad2Deg;

  auto& tweens = engine::TweenRunner::Of(world());
  auto turn = tweens.CreateSequence();
  turn->Append(tweens.Rotate(node(), Vec3(0.f, yaw, 0.f), endAnimationStraighteningDuration));
  turn->Append(tweens.LocalRotateAdd(node(), Vec3(0.f, endAnimationRotationAngle, 0.f),
                                     endAnimationRotationDuration));
  auto all = tweens.CreateSequence();
  all->Append(tweens.Move(node(), target, endAnimationTranslationDuration));
  // The move runs alongside the turn, which itself straightens first and then spins. The tween is
  // kept so that OnDestroy can stop it and TakeGroupOver can wait for its end.
  all->Join(turn);
  currentTween_ = all;
}

}  // namespace gildrave
