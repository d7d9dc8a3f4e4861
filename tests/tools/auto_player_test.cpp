// The auto player on a real puzzle: a box model cut by the piece manager through the slicing
// pipeline, pieces made from a template with a grabbable, and the hands of the camera rig. It
// solves the puzzle through the real grip and snap path, with and without direct grabs.
#include "tools/auto_player.h"

#include "content/db_util.h"
#include "interaction/gd_grabber.h"
#include "platform/audio/audio_source.h"
#include "platform/audio/audio_system.h"
#include "platform/engine/world.h"
#include "platform/net/room_client.h"
#include "platform/physics/colliders.h"
#include "platform/physics/physics_world.h"
#include "platform/physics/rigidbody.h"
#include "platform/render/components.h"
#include "platform/render/render_system.h"
#include "platform/tween/tween.h"
#include "platform/vr/camera_rig.h"
#include "platform/vr/grabbable.h"
#include "platform/vr/vr_runtime.h"
#include "puzzle/piece_manager.h"
#include "puzzle/puzzle_piece.h"
#include "puzzle/sliceable_proxy.h"
#include "slicing/cut_data.h"

#include "room_server/in_process_room_server.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace gildrave {
namespace {

using engine::Node;
using engine::Vec3;

// A closed box of edge `size` centred at the origin, one sub-mesh.
engine::MeshPtr BoxMesh(float size) {
  auto mesh = std::make_shared<engine::Mesh>("Box");
  std::vector<Vec3> v, n;
  std::vector<int> t;
  const float h = size / 2.f;
  for (int axis = 0; axis < 3; ++axis)
    for (float s : {-1.f, 1.f}) {
      Vec3 normal(0.f);
      normal[axis] = s;
      const Vec3 u = axis == 0 ? Vec3(0, 1, 0) : Vec3(1, 0, 0);
      const Vec3 w = glm::cross(normal, u);
      const int b = static_cast<int>(v.size());
      for (auto [a, c] : {std::pair{-1.f, -1.f}, {1.f, -1.f}, {1.f, 1.f}, {-1.f, 1.f}}) {
        v.push_back((normal + u * a + w * c) * h);
        n.push_back(normal);
      }
      t.insert(t.end(), {b, b + 1, b + 2, b, b + 2, b + 3});
    }
  mesh->SetVertices(v);
  mesh->SetNormals(n);
  mesh->SetSubMeshCount(1);
  mesh->SetTriangles(t, 0);
  mesh->RecalculateBounds();
  return mesh;
}

SlicerInfo BoxSlicer(const std::string& name, Vec3 position, Vec3 scale) {
  SlicerInfo s;
  s.name = name;
  SlicerVolumeInfo v;
  v.type = "box";
  v.position = position;
  v.scale = scale;
  s.volumes.push_back(v);
  return s;
}

struct Options {
  bool useDirectGrab = false;
  bool randomPieceOrder = false;
  uint64_t seed = 7;
  int slicers = 2;  // 0 to 2 slabs off a 0.6 m box
};

// One world with a cut box puzzle, the camera rig and both hands.
class Puzzle {
 public:
  explicit Puzzle(const Options& o) : world(WorldOptions(o.seed)) {
    world.log().AddSink(log);
    world.AddSystem<engine::RenderSystem>();
    engine::TweenRunner::Of(world);
    engine::AudioSystem::Of(world);
    engine::PhysicsWorld::Of(world).SetGravity(Vec3(0.f));
    engine::VrRuntime::Of(world);
    world.templates().Register("Piece", [](engine::World& w, Node* parent) {
      Node* n = w.CreateNode("Piece", parent);
      n->AddComponent<engine::Rigidbody>()->SetIsKinematic(true);
      n->AddComponent<PuzzlePiece>()->audioClips = {engine::AudioClip::Silent("snap", 0.1f)};
      n->AddComponent<engine::Grabbable>();
      n->AddComponent<engine::AudioSource>();
      return n;
    });

    CutData cut;
    const SlicerInfo slabs[] = {BoxSlicer("Left", Vec3(-0.3f, 0, 0), Vec3(0.4f, 1, 1)),
                                BoxSlicer("Right", Vec3(0.3f, 0, 0), Vec3(0.4f, 1, 1))};
    for (int i = 0; i < o.slicers; ++i) cut.slicers.push_back(slabs[i]);
    dir = std::filesystem::temp_directory_path() /
          ("gildrave-autoplayer-" + std::to_string(reinterpret_cast<uintptr_t>(this)));
    std::filesystem::create_directories(dir);
    DBUtil::Write(cut, dir / "cut.json");

    // The puzzle container, as the loader sets it up: model and manager below the player.
    Node* container = world.CreateNode("PuzzleContainer");
    container->SetPosition(Vec3(0.f, -100.f, 0.f));
    Node* model = world.CreateNode("BoxModel", container);
    Node* part = world.CreateNode("Box", model);
    part->AddComponent<engine::MeshFilter>()->mesh = BoxMesh(0.6f);
    part->AddComponent<engine::MeshRenderer>()->SetMaterial(std::make_shared<engine::Material>());
    pieces = world.CreateNode("PieceContainer");
    Node* proxyNode = world.CreateNode("SliceableProxy", container);
    proxyNode->AddComponent<SliceableProxy>()->OriginalObject = model;
    manager = world.CreateNode("PieceManager", container)->AddComponent<PieceManager>();
    manager->PieceContainer = pieces;
    manager->PieceTemplate = "Piece";
    manager->cutDataPath = (dir / "cut.json").string();
    manager->PuzzleCompleted.Subscribe([this](PieceManager*, float) { ++completions; });

    engine::CameraRig* rig = engine::CameraRig::Create(world);
    rigNode = &rig->node();
    right = Hand(*rig->rightHandAnchor, engine::Hand::Right);
    left = Hand(*rig->leftHandAnchor, engine::Hand::Left);

    player = rigNode->AddComponent<AutoPlayer>();
    player->rightGrabber = right;
    player->leftGrabber = left;
    player->movementPerFrame = 0.1f;
    player->useDirectGrab = o.useDirectGrab;
    player->randomPieceOrder = o.randomPieceOrder;
  }
  ~Puzzle() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  static engine::WorldOptions WorldOptions(uint64_t seed) {
    engine::WorldOptions w;
    w.console = false;
    w.workerThreads = 2;
    w.seed = seed;
    return w;
  }

  GDGrabber* Hand(Node& anchor, engine::Hand which) {
    Node* n = world.CreateNode(which == engine::Hand::Right ? "RightHand" : "LeftHand", &anchor);
    n->AddComponent<engine::Rigidbody>()->SetIsKinematic(true);
    auto* g = n->AddComponent<GDGrabber>();
    g->controller = which;
    auto* volume = world.CreateNode("GrabVolume", n)->AddComponent<engine::SphereCollider>();
    volume->SetRadius(0.04f);
    g->grabVolumes.push_back(volume);
    g->pullDirection = world.CreateNode("PullDirection", n);
    return g;
  }

  bool PlayerGone() { return !playerRef; }
  bool Run(int maxFrames = 3000) {
    return world.StepUntil([&] { return PlayerGone(); }, maxFrames);
  }
  int LooseGroups() const {
    int n = 0;
    for (auto& r : manager->puzzleTree()->pieceInfos) n += r->parentIndex < 0;
    return n;
  }
  // The auto player's own lines, in order.
  std::vector<std::string> PlayerLines() const {
    std::vector<std::string> out;
    for (auto& e : log->Entries())
      if (e.text.rfind("[AutoPlayer]", 0) == 0) out.push_back(e.text);
    return out;
  }

  std::shared_ptr<engine::CapturingLogSink> log = std::make_shared<engine::CapturingLogSink>();
  engine::World world;
  std::filesystem::path dir;
  Node* pieces = nullptr;
  Node* rigNode = nullptr;
  PieceManager* manager = nullptr;
  GDGrabber* right = nullptr;
  GDGrabber* left = nullptr;
  AutoPlayer* player = nullptr;
  engine::Ref<AutoPlayer> playerRef{nullptr};
  int completions = 0;
};

class AutoPlayerSolves : public ::testing::TestWithParam<bool> {};

TEST_P(AutoPlayerSolves, ACutBoxThroughTheRealGrabAndSnapPath) {
  Options o;
  o.useDirectGrab = GetParam();
  Puzzle p(o);
  p.playerRef = p.player;
  ASSERT_TRUE(p.Run());
  ASSERT_TRUE(p.manager->Done());
  ASSERT_EQ(p.manager->puzzleTree()->pieceInfos.size(), 3u);
  EXPECT_EQ(p.LooseGroups(), 1);
  EXPECT_EQ(p.completions, 1);
  EXPECT_EQ(p.log->Count("[AutoPlayer] Found no other piece to snap into, puzzle looks complete"), 1);
  EXPECT_EQ(p.log->Count("[AutoPlayer] Going away"), 1);
  EXPECT_EQ(p.log->CountAt(engine::LogLevel::Error), 0);
  EXPECT_EQ(p.right->grabbedObject(), nullptr) << "the hand is opened before leaving";
  EXPECT_FALSE(p.rigNode->GetComponent<AutoPlayer>());
  EXPECT_EQ(p.world.FindNode("CenterEyeAnchor")->localPosition(), Vec3(0.f, 1.7f, -1.5f));
  EXPECT_EQ(p.right->smoothMovementAmount, 1000000.f);
  EXPECT_TRUE(p.left->operatingWithoutCameraRig);
  EXPECT_EQ(p.left->grabbedObject(), nullptr) << "the left hand is never moved";
  p.world.StepFrames(10);
  EXPECT_EQ(p.completions, 1);
}

INSTANTIATE_TEST_SUITE_P(Grip, AutoPlayerSolves, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "DirectGrab" : "GripFlex"; });

TEST(AutoPlayer, ASinglePieceEndsRightAfterItsGrab) {
  Options o;
  o.slicers = 0;
  Puzzle p(o);
  p.playerRef = p.player;
  ASSERT_TRUE(p.Run());
  EXPECT_EQ(p.PlayerLines(),
            (std::vector<std::string>{
                "[AutoPlayer] Waiting for PieceManager",
                "[AutoPlayer] Trying to grab Piece_Final",
                "[AutoPlayer] Grabbed Piece_Final",
                "[AutoPlayer] Found no other piece to snap into, puzzle looks complete",
                "[AutoPlayer] Going away",
            }));
  EXPECT_EQ(p.right->grabbedObject(), nullptr);
}

TEST(AutoPlayer, NameOrderIsRepeatable) {
  // Different seeds give different layouts and rotations, but the same tries in name order.
  std::vector<std::string> first;
  for (uint64_t seed : {1u, 2u}) {
    Options o;
    o.seed = seed;
    Puzzle p(o);
    p.playerRef = p.player;
    ASSERT_TRUE(p.Run());
    EXPECT_EQ(p.LooseGroups(), 1);
    std::vector<std::string> lines;
    for (const std::string& l : p.PlayerLines())
      if (l.find("Trying") != std::string::npos || l.find("Connecting") != std::string::npos ||
          l.find("Grabbed") != std::string::npos)
        lines.push_back(l);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "[AutoPlayer] Trying to grab Piece_Final");
    EXPECT_EQ(lines[1], "[AutoPlayer] Grabbed Piece_Final");
    EXPECT_EQ(lines[2], "[AutoPlayer] Connecting to Piece_Left");
    if (first.empty())
      first = lines;
    else
      EXPECT_EQ(lines, first);
  }
}

TEST(AutoPlayer, RandomOrderKeysAreFreshNumbersAsText) {
  Options o;
  o.randomPieceOrder = true;
  o.slicers = 0;
  Puzzle p(o);
  p.world.StepUntil([&] { return p.manager->Done(); }, 100);
  auto* piece = p.pieces->GetComponentInChildren<PuzzlePiece>();
  ASSERT_TRUE(piece);
  const std::string a = p.player->PieceOrderKey(*piece);
  const std::string b = p.player->PieceOrderKey(*piece);
  EXPECT_NE(a, b);
  const float value = std::stof(a);
  EXPECT_GE(value, 0.f);
  EXPECT_LE(value, 1.f);
  p.player->randomPieceOrder = false;
  EXPECT_EQ(p.player->PieceOrderKey(*piece), "Piece_Final");
}

TEST(AutoPlayer, WaitsForThePieceManagerAndTheRoomConnection) {
  engine::room::InProcessRoomServer server;
  Options o;
  o.slicers = 0;
  Puzzle p(o);
  p.playerRef = p.player;
  engine::RoomClientSettings settings;
  settings.server = &server;
  auto& client = p.world.AddSystem<engine::RoomClient>(p.world, settings);
  client.Connect("room-1");
  const Vec3 start = p.right->node().position();
  p.world.StepUntil([&] { return p.manager->Done(); }, 100);
  ASSERT_TRUE(p.manager->Done());
  EXPECT_EQ(p.right->node().position(), start) << "nothing moves before the puzzle is ready";
  ASSERT_TRUE(p.Run());
  const auto lines = p.PlayerLines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "[AutoPlayer] Waiting for PieceManager");
  EXPECT_EQ(lines[1], "[AutoPlayer] Waiting for Realtime");
  EXPECT_EQ(lines[2], "[AutoPlayer] Trying to grab Piece_Final");
  EXPECT_TRUE(client.connected());
}

TEST(AutoPlayer, BailsOutWhenNothingCanBeGrabbed) {
  Options o;
  o.slicers = 0;
  Puzzle p(o);
  p.playerRef = p.player;
  p.player->pieceContainer = p.world.CreateNode("EmptyContainer");
  ASSERT_TRUE(p.Run());
  EXPECT_EQ(p.log->Count("[AutoPlayer] Couldn't grab any piece, bailing out"), 1);
  EXPECT_EQ(p.log->Count("[AutoPlayer] Going away"), 1);
}

}  // namespace
}  // namespace gildrave
