#include "puzzle/puzzle_piece.h"

#include "platform/audio/audio_source.h"
#include "platform/audio/audio_system.h"
#include "platform/engine/world.h"
#include "platform/physics/colliders.h"
#include "platform/physics/physics_world.h"
#include "platform/render/render_system.h"
#include "platform/tween/tween.h"
#include "platform/vr/grabbable.h"
#include "platform/vr/grabber.h"
#include "support/quiet_world.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace gildrave;
using engine::Node;
using engine::Vec3;

// A model of hand-made parts and slices, turned into pieces without the cutter: each test lists
// which piece takes which slice.
class PieceTest : public ::testing::Test {
 protected:
  PieceTest() : world(Options()) {
    world.log().AddSink(log);
    world.AddSystem<engine::RenderSystem>();
    engine::TweenRunner::Of(world);
    engine::AudioSystem::Of(world);
    engine::PhysicsWorld::Of(world);
    // Gives a piece one silent 0.2 s clip plus the grabbable and audio source next to it; the grab
    // test and the count of played sounds depend on these.
    world.templates().Register("Piece", [](engine::World& w, Node* parent) {
      Node* n = w.CreateNode("Piece", parent);
      auto* p = n->AddComponent<PuzzlePiece>();
      p->audioClips = {engine::AudioClip::Silent("snap", 0.2f)};
      n->AddComponent<engine::Grabbable>();
      n->AddComponent<engine::AudioSource>();
      return n;
    });
    container = world.CreateNode("PieceContainer");
    proxy = world.CreateNode("Proxy");
    stash = world.CreateNode("Stash");
    // The model hangs under this inactive node, so a part can be active in the hierarchy only
    // after a piece has taken it out.
    stash->SetActive(false);
    model = world.CreateNode("Model", stash);
  }

  static engine::WorldOptions Options() { return gildrave::testing::QuietWorldOptions(1); }

  Node* AddPart(const std::string& name, Node* parent) { return world.CreateNode(name, parent); }

  // A slice of a part: a node with a box collider and a renderer, centred at `center` (proxy frame).
  SlicePuzzleNode* AddSlice(ModelPuzzleNode& m, const std::string& name, Vec3 center) {
    auto s = std::make_unique<SlicePuzzleNode>();
    s->name = name;
    s->parent = &m;
    Node* obj = world.CreateNode(name, container);
    obj->SetLocalPosition(center);
    obj->AddComponent<engine::BoxCollider>()->SetSize(Vec3(0.1f));
    obj->AddComponent<engine::MeshFilter>()->mesh = std::make_shared<engine::Mesh>(name);
    obj->AddComponent<engine::MeshRenderer>();
    s->sliceObject = obj;
    // Taken before the move below; from then on the part's children own the slice, and the pointer
    // is good only while the tree lives.
    auto* raw = s.get();
    m.children.push_back(std::move(s));
    return raw;
  }

  // Searches the tree depth first and stops at the first node of that name. The result is null
  // when no node matches or when the match is not a part, so BuildTree has to come first.
  ModelPuzzleNode* ModelNode(const std::string& name) {
    for (PuzzleNode* n : tree().WalkTree())
      if (n->name == name) return dynamic_cast<ModelPuzzleNode*>(n);
    return nullptr;
  }

  // Fills a new record, creates the piece from it and links the two. Indices follow the order of
  // the calls, so the first piece of a fresh tree is Piece_0. `slices` and `center` must agree, as
  // the solved place of a piece relative to its neighbours comes from them.
  PuzzlePiece* MakePiece(std::vector<SlicePuzzleNode*> slices, Vec3 center, bool snappable = true) {
    PieceInfo& r = tree().CreatePieceInfo();
    r.name = "Piece_" + std::to_string(r.index);
    r.position = center;
    r.rotation = engine::QuatIdentity();
    r.slices = std::move(slices);
    PuzzlePiece* p = PuzzlePiece::Create("Piece", *container, r, tree(), *proxy);
    p->isSnappable = snappable;
    r.puzzlePiece = p;
    // The event passes the piece that was absorbed, not the receiver: when piece 1 snaps into
    // piece 0, the list gains 1.
    subscriptions.push_back(p->Snapped.Subscribe([this](PuzzlePiece* s) { snapped.push_back(s->pieceInfo()->index); }));
    return p;
  }

  // Two single-slice pieces of one part: piece 1 solved at +1 m on x from piece 0.
  void TwoPieces() {
    Node* part = AddPart("Part", model);
    (void)part;
    tree().BuildTree(*model);
    ModelPuzzleNode* m = ModelNode("Part");
    // With `sliceable` set, holding both slices makes the part whole only if `fullySliced` is set
    // too; otherwise it counts as still being cut.
    m->sliceable = true;
    m->fullySliced = true;
    SlicePuzzleNode* s0 = AddSlice(*m, "s0", {0, 0, 0});
    SlicePuzzleNode* s1 = AddSlice(*m, "s1", {1, 0, 0});
    a = MakePiece({s0}, {0, 0, 0});
    b = MakePiece({s1}, {1, 0, 0});
    // A step at rest in the solved places. Neither piece has been moved yet, so nothing snaps
    // here, and a test's later move stands out as a change.
    world.Step(0.01f);
  }

  // Members are destroyed in reverse order: the subscriptions go before the world that holds the
  // pieces, the tree also goes before the world, and the log outlives both.
  std::shared_ptr<engine::CapturingLogSink> log = std::make_shared<engine::CapturingLogSink>();
  engine::World world;
  Node* container;
  Node* proxy;
  Node* stash;
  Node* model;
  std::unique_ptr<PuzzleTree> treeOwner = std::make_unique<PuzzleTree>();
  PuzzleTree& tree() { return *treeOwner; }
  PuzzlePiece* a = nullptr;
  PuzzlePiece* b = nullptr;
  std::vector<int> snapped;
  std::vector<engine::Subscription> subscriptions;
};

// Brackets both limits from either side. The distance limit is inclusive, as 0.5 m still snaps and
// 0.5001 m does not; the angle limit lies between 9.9 and 10.1 degrees. Each row varies one
// quantity and leaves the other at zero, so a failure points to a single limit.
TEST_F(PieceTest, SnapsWithinDistanceAndAngleThresholds) {
  struct Case {
    const char* what;
    Vec3 offset;
    float yawDegrees;
    bool snaps;
  } cases[] = {
      {"exactly snapDistance away", {0.5f, 0.f, 0.f}, 0.f, true},
      {"just beyond snapDistance", {0.5001f, 0.f, 0.f}, 0.f, false},
      {"9.9 degrees off", {0.f, 0.f, 0.f}, 9.9f, true},
      {"10.1 degrees off", {0.f, 0.f, 0.f}, 10.1f, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new tree restarts the piece indices at 0 and cuts the previous case's pieces off from
    // their records.
    treeOwner = std::make_unique<PuzzleTree>();
    snapped.clear();
    TwoPieces();
    // The receiver turned by the angle: the mover stays unturned, next to its solved place.
    a->isSnappable = false;
    // Turning `a` also turns the place where `b` belongs, so `solved` has to be computed after
    // this. At 9.9 degrees `b` sits exactly in that place, unturned, and the angle alone decides.
    // `a` is not snappable, or its own turn could make it the piece that snaps.
    a->node().SetRotation(engine::Euler(0, c.yawDegrees, 0));
    world.Step(0.01f);
    Vec3 solved = a->node().TransformPoint(Vec3(1, 0, 0));
    b->node().SetPosition(solved + c.offset);
    world.Step(0.01f);
    EXPECT_EQ(!snapped.empty(), c.snaps);
    container->SetActive(false);  // leave this case's pieces behind
    // AddSlice and MakePiece read this member, so the next case builds under the new container.
    container = world.CreateNode("PieceContainer");
  }
}

// A piece without its tree answers with neutral values: no record, parent -1, no slices. The move
// to 1.1 m is just 0.1 m off the solved place and would normally snap, so the missing tree is what
// prevents it.
TEST_F(PieceTest, APieceWhoseTreeHasGoneNeitherSnapsNorTouchesIt) {
  TwoPieces();
  treeOwner.reset();  // the proxy that owns the tree is destroyed before its pieces
  EXPECT_EQ(b->pieceInfo(), nullptr);
  EXPECT_EQ(b->parentIndex(), -1);
  EXPECT_TRUE(b->Slices().empty());
  b->node().SetPosition({1.1f, 0, 0});
  world.StepFrames(2, 0.01f);
  b->ReturnBorrowedParts();
  EXPECT_TRUE(snapped.empty());
  EXPECT_EQ(b->node().parent(), container);
}

// A quaternion and its negative describe the same rotation. Comparing them without regard to sign
// would give 360 degrees instead of 0 and refuse the snap, although the 0.2 m offset is within
// reach.
TEST_F(PieceTest, NegatedQuaternionCountsAsTheSameRotation) {
  TwoPieces();
  b->node().SetPosition({1.2f, 0, 0});
  b->node().SetRotation(-engine::QuatIdentity());
  world.Step(0.01f);
  EXPECT_EQ(snapped, std::vector<int>{1});
}

TEST_F(PieceTest, AStillPieceIsNotTestedAndAHeldPieceNeverSnaps) {
  TwoPieces();
  // The move happens while snapping is off. When it is turned on again the piece no longer moves,
  // and lying within reach is not enough to trigger a snap.
  b->isSnappable = false;
  b->node().SetPosition({1.1f, 0, 0});
  world.Step(0.01f);
  b->isSnappable = true;
  world.StepFrames(3, 0.01f);
  EXPECT_TRUE(snapped.empty()) << "lying still in its solved place, never held";

  // Held: never snaps however close. Released: snaps in the frame of release.
  auto* grabber = world.CreateNode("Hand")->AddComponent<engine::Grabber>();
  auto* g = b->node().GetComponent<engine::Grabbable>();
  grabber->GrabAtPoint(*g, g->LiveGrabPoints().front());
  ASSERT_TRUE(g->isGrabbed());
  // This is the exact solved place, so the grab is the one thing that holds the snap back.
  b->node().SetPosition({1.0f, 0, 0});
  world.StepFrames(2, 0.01f);
  EXPECT_TRUE(snapped.empty());
  g->ForceRelease();
  world.Step(0.01f);
  EXPECT_EQ(snapped, std::vector<int>{1});
}

// A piece lying still sleeps; each thing that gives it work wakes it: a move (its record follows),
// a light (drawn in every frame), a grab (its release is what tests for the snap), a snap into it
// (the flash).
TEST_F(PieceTest, AnIdlePieceSleepsUntilSomethingGivesItWork) {
  TwoPieces();
  auto& render = *world.GetSystem<engine::RenderSystem>();
  auto highlightDraws = [&] {
    size_t n = 0;
    for (const auto& item : render.nullBackend()->lastFrame()) n += item.material == b->HighlightMaterial;
    return n;
  };
  b->HighlightMaterial = std::make_shared<engine::Material>("Highlight");
  for (auto* filter : container->GetComponentsInChildren<engine::MeshFilter>()) filter->mesh->SetSubMeshCount(1);
  world.Step(0.01f);
  EXPECT_TRUE(a->asleep() && b->asleep());

  b->node().SetPosition({3, 0, 0});
  world.Step(0.01f);
  EXPECT_EQ(b->pieceInfo()->position, Vec3(3, 0, 0));
  EXPECT_TRUE(b->asleep()) << "still again";

  b->SetHighlighted(true);
  for (int i = 0; i < 3; ++i) {
    world.Step(0.01f);
    EXPECT_EQ(highlightDraws(), 1u);
  }
  b->SetHighlighted(false);
  world.Step(0.01f);
  EXPECT_EQ(highlightDraws(), 0u);
  EXPECT_TRUE(b->asleep());

  // Put in its solved place while it may not snap, it falls asleep there; taken and let go
  // without a move, it snaps.
  b->isSnappable = false;
  b->node().SetPosition({1, 0, 0});
  world.Step(0.01f);
  b->isSnappable = true;
  world.StepFrames(2, 0.01f);
  ASSERT_TRUE(snapped.empty());
  ASSERT_TRUE(b->asleep());
  auto* grabber = world.CreateNode("Hand")->AddComponent<engine::Grabber>();
  auto* g = b->node().GetComponent<engine::Grabbable>();
  grabber->GrabAtPoint(*g, g->LiveGrabPoints().front());
  world.Step(0.01f);
  g->ForceRelease();
  world.Step(0.01f);
  EXPECT_EQ(snapped, std::vector<int>{1});

  // The receiver flashes for snapFlashSeconds, then sleeps.
  a->HighlightMaterial = b->HighlightMaterial;
  world.Step(0.01f);
  EXPECT_FALSE(a->asleep());
  EXPECT_EQ(highlightDraws(), 2u) << "both slices, the one it received included";
  world.StepFrames(60, 0.01f);
  EXPECT_EQ(highlightDraws(), 0u);
  EXPECT_TRUE(a->asleep());
}

TEST_F(PieceTest, SnapHandsEverythingToTheReceiverAndTheLowerIndexWins) {
  AddPart("Part", model);
  tree().BuildTree(*model);
  ModelPuzzleNode* m = ModelNode("Part");
  m->sliceable = m->fullySliced = true;
  SlicePuzzleNode* s0 = AddSlice(*m, "s0", {0, 0, 0});
  SlicePuzzleNode* s1 = AddSlice(*m, "s1", {1, 0, 0});
  SlicePuzzleNode* s2 = AddSlice(*m, "s2", {0.5f, 0, 0});
  PuzzlePiece* p0 = MakePiece({s0}, {0, 0, 0});
  PuzzlePiece* p1 = MakePiece({s1}, {1, 0, 0});
  PuzzlePiece* p2 = MakePiece({s2}, {0.5f, 0, 0});
  world.Step(0.01f);
  // Pieces 0 and 1 both rest in their solved places, so each sees piece 2 as 0.02 m off. The
  // distances give no preference, and the lower index becomes the receiver.
  p2->node().SetPosition({0.52f, 0, 0});  // within reach of both 0 and 1
  world.Step(0.01f);
  ASSERT_EQ(snapped, std::vector<int>{2});
  // The absorbed piece survives as a disabled, empty node in the container, while its record keeps
  // the link to the receiver and is marked dirty.
  EXPECT_EQ(p2->pieceInfo()->parentIndex, 0);
  EXPECT_TRUE(p2->pieceInfo()->isDirty);
  EXPECT_FALSE(p2->enabled());
  EXPECT_EQ(p2->node().childCount(), 0) << "the absorbed piece is left empty";
  EXPECT_TRUE(p2->puzzleNodes().empty());
  EXPECT_EQ(p0->Slices().size(), 2u);
  EXPECT_EQ(p2->node().parent(), container);
  // The receiver holds the absorbed piece's slice exactly in its solved place, and its anchor.
  Node* s2obj = p0->node().Find("s2");
  ASSERT_NE(s2obj, nullptr);
  // The slice ends at 0.5, not at the 0.52 where its piece was dropped: the hand-over corrects the
  // remaining offset.
  EXPECT_NEAR(glm::distance(s2obj->position(), Vec3(0.5f, 0, 0)), 0.f, 1e-5f);
  int anchors = 0;
  // The comparison adds 1 for each child named modelRoot: the receiver's own anchor and the one it
  // took over.
  for (Node* c : p0->node().children()) anchors += c->name == "modelRoot";
  EXPECT_EQ(anchors, 2);
  EXPECT_EQ(log->Count("Snapping Piece_2 into Piece_0"), 1);
  auto* audio = engine::AudioSystem::Of(world).nullBackend();
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(audio->plays.size(), 1u) << "the receiving piece plays the snap sound";
  (void)p1;
}

// Follows parts through two levels. Once a piece has both wheel slices, the original wheel moves
// into it and a placeholder marks its slot in the body. Once the body is whole as well, the wheel
// returns to that slot, the body returns to the model, and the piece holds the model alone.
TEST_F(PieceTest, WholePartsAreBorrowedAndSmallerPartsReturnToTheirSlots) {
  // Model > Body (mesh, two slices) > Wheel (mesh, two slices).
  Node* body = AddPart("Body", model);
  Node* wheel = AddPart("Wheel", body);
  wheel->SetLocalPosition({0, 0, 0.3f});
  tree().BuildTree(*model);
  ModelPuzzleNode* bodyNode = ModelNode("Body");
  ModelPuzzleNode* wheelNode = ModelNode("Wheel");
  for (auto* n : {bodyNode, wheelNode}) n->sliceable = n->fullySliced = true;
  SlicePuzzleNode* b0 = AddSlice(*bodyNode, "b0", {0, 0, 0});
  SlicePuzzleNode* w0 = AddSlice(*wheelNode, "w0", {0, 0, 0.3f});
  SlicePuzzleNode* w1 = AddSlice(*wheelNode, "w1", {0, 0, 0.4f});
  SlicePuzzleNode* b1 = AddSlice(*bodyNode, "b1", {0, 0, -0.5f});
  PuzzlePiece* p0 = MakePiece({b0, w0}, {0, 0, 0.15f});
  PuzzlePiece* p1 = MakePiece({w1}, {0, 0, 0.4f});
  PuzzlePiece* p2 = MakePiece({b1}, {0, 0, -0.5f});
  world.Step(0.01f);

  // Solved place is z = 0.4, so the piece is 0.02 m off. Together with w0 in piece 0, its slice w1
  // completes the wheel.
  p1->node().SetPosition({0, 0, 0.42f});
  world.Step(0.01f);
  ASSERT_EQ(snapped, std::vector<int>{1});
  EXPECT_EQ(log->Count("Wheel complete in Piece_0!"), 1);
  Node* wheelHolder = p0->node().Find("Wheel_parent");
  ASSERT_NE(wheelHolder, nullptr);
  EXPECT_EQ(wheel->parent(), wheelHolder);
  EXPECT_NE(body->Find("Wheel_placeholder"), nullptr);
  EXPECT_TRUE(wheel->activeInHierarchy()) << "the original part shows";
  // The wheel sits at z = 0.3 in the model and piece 0 is centred at z = 0.15, which puts the
  // wheel at 0.3 - 0.15 = 0.15 in the piece's own frame.
  EXPECT_NEAR(glm::distance(wheel->position(), p0->node().TransformPoint(Vec3(0, 0, 0.15f))), 0.f, 1e-4f);
  // The slices' renderers are looked up after one more step, by which time their removal has taken
  // effect.
  world.Step(0.01f);
  for (const char* s : {"w0", "w1"})
    EXPECT_EQ(p0->node().Find(s)->GetComponent<engine::MeshRenderer>(), nullptr) << s << " turns invisible";
  EXPECT_TRUE(p0->Holds(wheelNode));

  // b1 belongs at z = -0.5 and is 0.01 m off. It was the last slice missing from the body, so this
  // one snap completes the body and then the model.
  p2->node().SetPosition({0, 0, -0.49f});
  world.Step(0.01f);
  ASSERT_EQ(snapped, (std::vector<int>{1, 2}));
  // The body became whole, took the wheel back into its slot, and then the whole model was whole:
  // the body went back into the model, which the piece now holds as one part.
  EXPECT_EQ(log->Count("Body complete in Piece_0!"), 1);
  EXPECT_EQ(log->Count("Model complete in Piece_0!"), 1);
  EXPECT_EQ(wheel->parent(), body);
  // Compared exactly, without a tolerance: the wheel must get its original local offset back.
  EXPECT_EQ(wheel->localPosition(), Vec3(0, 0, 0.3f));
  EXPECT_EQ(body->parent(), model);
  EXPECT_EQ(model->parent(), p0->node().Find("Model_parent"));
  EXPECT_NEAR(glm::distance(wheel->position(), p0->node().TransformPoint(Vec3(0, 0, 0.15f))), 0.f, 1e-4f);
  EXPECT_FALSE(p0->Holds(wheelNode));
  EXPECT_FALSE(p0->Holds(bodyNode));
  // The root now stands for everything below it, so the wheel and body nodes are dropped from the
  // held set, though both stay marked as complete in a piece.
  EXPECT_TRUE(p0->Holds(tree().root.get()));
  EXPECT_TRUE(bodyNode->completeInPiece && wheelNode->completeInPiece);
  world.Step(0.01f);
  for (const char* gone : {"Wheel_parent", "Body_parent"}) EXPECT_EQ(p0->node().Find(gone), nullptr) << gone;
  EXPECT_EQ(body->Find("Wheel_placeholder"), nullptr);
  EXPECT_EQ(model->Find("Body_placeholder"), nullptr);
  EXPECT_EQ(log->Count("Puzzle complete, starting final animation"), 0) << "end animation off";
}

// A whole part whose original object is gone keeps its slices, and the search for whole parts ends
// (it used to try the same part for ever).
TEST_F(PieceTest, AWholePartWithoutItsOriginalKeepsItsSlices) {
  Node* part = AddPart("Part", model);
  tree().BuildTree(*model);
  ModelPuzzleNode* m = ModelNode("Part");
  m->sliceable = m->fullySliced = true;
  SlicePuzzleNode* s0 = AddSlice(*m, "s0", {0, 0, 0});
  SlicePuzzleNode* s1 = AddSlice(*m, "s1", {0.5f, 0, 0});
  // The step after the destruction matters: the part's link to its object must read as empty
  // before the piece is made.
  world.Destroy(part);
  world.Step(0.01f);
  ASSERT_FALSE(m->modelObject);
  // This piece starts with both slices, so the part is found whole by the end of the first step
  // without any snap. The single log entry shows the part is not reported twice.
  PuzzlePiece* p = MakePiece({s0, s1}, {0.25f, 0, 0});
  world.Step(0.01f);
  EXPECT_EQ(log->Count("Part complete in Piece_0!"), 1);
  EXPECT_TRUE(p->Holds(s0) && p->Holds(s1));
  EXPECT_FALSE(p->Holds(m));
}

// Snapping the second piece completes the model, and with the end animation enabled that starts
// the flight to the viewer in the same step.
TEST_F(PieceTest, FinalAnimationFliesTheModelToTheViewer) {
  Node* part = AddPart("Part", model);
  (void)part;
  tree().BuildTree(*model);
  ModelPuzzleNode* m = ModelNode("Part");
  m->sliceable = m->fullySliced = true;
  SlicePuzzleNode* s0 = AddSlice(*m, "s0", {0, 0, 0});
  SlicePuzzleNode* s1 = AddSlice(*m, "s1", {1, 0, 0});
  PuzzlePiece* p0 = MakePiece({s0}, {0, 0, 0});
  PuzzlePiece* p1 = MakePiece({s1}, {1, 0, 0});
  p0->enableEndAnimation = true;
  Node* head = world.CreateNode("Head");
  head->AddComponent<engine::Camera>();
  head->SetPosition({0, 1.7f, 0});
  head->SetRotation(engine::Euler(20, 90, 0));  // looking along +x, tilted down
  world.Step(0.01f);
  p1->node().SetPosition({1.01f, 0, 0});
  world.Step(0.01f);
  EXPECT_EQ(log->Count("Model complete in Piece_0!"), 1);
  EXPECT_EQ(log->Count("Puzzle complete, starting final animation"), 1);
  // 800 steps of 0.01 s are 8 s, enough for the flight and the spin to finish. The tilt of 20
  // degrees must be ignored: with the tilted view direction, x would come to about 0.75 instead of
  // 0.8. The height is 1.7 - 0.5 = 1.2.
  world.StepFrames(800, 0.01f);
  // Target: camera + flat forward * 0.8 + up * -0.5; the spin ends facing the viewer again.
  EXPECT_NEAR(glm::distance(p0->node().position(), Vec3(0.8f, 1.2f, 0)), 0.f, 1e-3f);
  EXPECT_LT(engine::Angle(p0->node().rotation(), engine::Euler(0, 90, 0)), 0.5f);
}

}  // namespace
