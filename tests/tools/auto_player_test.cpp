// The auto player on a real puzzle: BoxTextured cut into slabs by the piece manager through the
// slicing pipeline (the headless puzzle container), and the hands of the game scene. It solves
// the puzzle through the real grip and snap path, with and without direct grabs.
#include "tools/auto_player.h"

#include "app/puzzle_container.h"
#include "store/db_util.h"
#include "interaction/gd_grabber.h"
#include "platform/engine/world.h"
#include "platform/net/room_client.h"
#include "platform/os/ids.h"
#include "puzzle/piece_manager.h"
#include "puzzle/puzzle_piece.h"
#include "puzzle_loader/puzzle_loader.h"
#include "slicing/cut_data.h"
#include "tools/solve_session.h"

#include "room_server/in_process_room_server.h"
#include "support/test_models.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace gildrave {
namespace {

namespace fs = std::filesystem;
using engine::Node;
using engine::Vec3;

const fs::path kBox = testing::kBoxModel;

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
  int slicers = 2;  // 0 to 2 slabs off the unit box
};

// The unit box cut into up to three slabs, the rig with both hands and the auto player, added
// before the pieces are ready.
class Puzzle {
 public:
  explicit Puzzle(const Options& o)
      : dir(fs::temp_directory_path() / ("gildrave-autoplayer-" + engine::os::NewGuid())) {
    fs::create_directories(dir);
    CutData cut;
    cut.id = "slabs";
    const SlicerInfo slabs[] = {BoxSlicer("Left", Vec3(-0.5f, 0, 0), Vec3(0.4f, 2, 2)),
                                BoxSlicer("Right", Vec3(0.5f, 0, 0), Vec3(0.4f, 2, 2))};
    for (int i = 0; i < o.slicers; ++i) cut.slicers.push_back(slabs[i]);
    DBUtil::Write(cut, dir / "cut.json");

    HeadlessPuzzle::Options ho;
    ho.model = kBox;
    ho.cutDataPath = (dir / "cut.json").string();
    ho.dataFolder = dir;
    ho.seed = o.seed;
    ho.workerThreads = 2;
    puzzle = std::make_unique<HeadlessPuzzle>(ho);
    world().log().AddSink(log);
    manager = &puzzle->pieceManager();
    pieces = &puzzle->pieceContainer();
    hands = CreateHeadlessHands(world());
    right = hands.right.get();
    left = hands.left.get();
    player = StartAutoPlayer(hands);
    player->useDirectGrab = o.useDirectGrab;
    player->randomPieceOrder = o.randomPieceOrder;
    playerRef = player;
  }
  ~Puzzle() {
    puzzle.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  engine::World& world() { return puzzle->world(); }
  int completions() const { return puzzle->completions(); }
  // Runs until the auto player has gone, at most maxFrames frames once the pieces are ready (the
  // workers cut in real time, which a loaded machine may stretch over many frames).
  bool Run(int maxFrames = 3000) {
    puzzle->StepUntilDone();
    return world().StepUntil([&] { return !playerRef; }, maxFrames);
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

  fs::path dir;
  std::shared_ptr<engine::CapturingLogSink> log = std::make_shared<engine::CapturingLogSink>();
  std::unique_ptr<HeadlessPuzzle> puzzle;
  HeadlessHands hands;
  Node* pieces = nullptr;
  PieceManager* manager = nullptr;
  GDGrabber* right = nullptr;
  GDGrabber* left = nullptr;
  AutoPlayer* player = nullptr;
  engine::Ref<AutoPlayer> playerRef;
};

class AutoPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kBox)) GTEST_SKIP() << "assimp-testmodels is not installed";
  }
};

class AutoPlayerSolves : public AutoPlayerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(AutoPlayerSolves, ACutBoxThroughTheRealGrabAndSnapPath) {
  Options o;
  o.useDirectGrab = GetParam();
  Puzzle p(o);
  ASSERT_TRUE(p.Run());
  ASSERT_TRUE(p.manager->Done());
  ASSERT_EQ(p.manager->puzzleTree()->pieceInfos.size(), 3u);
  EXPECT_EQ(p.LooseGroups(), 1);
  EXPECT_EQ(p.completions(), 1);
  EXPECT_EQ(p.log->Count("[AutoPlayer] Found no other piece to snap into, puzzle looks complete"), 1);
  EXPECT_EQ(p.log->Count("[AutoPlayer] Going away"), 1);
  EXPECT_EQ(p.log->CountAt(engine::LogLevel::Error), 0);
  EXPECT_EQ(p.right->grabbedObject(), nullptr) << "the hand is opened before leaving";
  EXPECT_FALSE(p.hands.rig->GetComponent<AutoPlayer>());
  EXPECT_EQ(p.world().FindNode("CenterEyeAnchor")->localPosition(), Vec3(0.f, 1.7f, -1.5f));
  EXPECT_EQ(p.right->smoothMovementAmount, 1000000.f);
  EXPECT_TRUE(p.left->operatingWithoutCameraRig);
  EXPECT_EQ(p.left->grabbedObject(), nullptr) << "the left hand is never moved";
  p.world().StepFrames(10);
  EXPECT_EQ(p.completions(), 1);
}

INSTANTIATE_TEST_SUITE_P(Grip, AutoPlayerSolves, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "DirectGrab" : "GripFlex"; });

TEST_F(AutoPlayerTest, ASinglePieceEndsRightAfterItsGrab) {
  Options o;
  o.slicers = 0;
  Puzzle p(o);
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

TEST_F(AutoPlayerTest, NameOrderIsRepeatable) {
  // Pieces are tried in name order and carried to the first other piece by name; the same seed
  // (the same layout) gives the very same run.
  std::vector<std::string> first;
  for (int run = 0; run < 2; ++run) {
    Options o;
    o.seed = 11;
    Puzzle p(o);
    ASSERT_TRUE(p.Run());
    EXPECT_EQ(p.LooseGroups(), 1);
    const std::vector<std::string> lines = p.PlayerLines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], "[AutoPlayer] Trying to grab Piece_Final");
    std::string previous;
    std::string grabbed;
    bool firstPass = true;
    for (const std::string& l : lines) {
      const std::string trying = "[AutoPlayer] Trying to grab ";
      const std::string took = "[AutoPlayer] Grabbed ";
      const std::string connecting = "[AutoPlayer] Connecting to ";
      if (l.rfind(trying, 0) == 0) {
        const std::string name = l.substr(trying.size());
        EXPECT_LT(previous, name) << "tries within a pass go by name";
        previous = name;
      } else if (l.rfind(took, 0) == 0) {
        grabbed = l.substr(took.size());
      } else if (l.rfind(connecting, 0) == 0) {
        const std::string target = l.substr(connecting.size());
        if (firstPass) {  // every piece is loose: the first other one by name
          EXPECT_EQ(target, grabbed == "Piece_Final" ? "Piece_Left" : "Piece_Final");
        }
        firstPass = false;
        previous.clear();
      }
    }
    if (run == 0)
      first = lines;
    else
      EXPECT_EQ(lines, first);
  }
}

TEST_F(AutoPlayerTest, RandomOrderKeysAreFreshNumbersAsText) {
  Options o;
  o.randomPieceOrder = true;
  o.slicers = 0;
  Puzzle p(o);
  p.puzzle->StepUntilDone();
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

// A loopback UDP port that nothing listens on (taken from the system, then let go).
uint16_t UnusedUdpPort() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

TEST_F(AutoPlayerTest, WaitsForThePieceManagerAndTheRoomConnection) {
  Options o;
  o.slicers = 0;
  Puzzle p(o);
  // A room connection that stays pending: nothing answers on that port.
  engine::RoomClientSettings settings;
  settings.port = UnusedUdpPort();
  settings.connectTimeoutMs = 600000;
  auto& client = p.world().AddSystem<engine::RoomClient>(p.world(), settings);
  client.Connect("room-1");
  const Vec3 start = p.right->node().position();
  p.world().StepFrames(3);
  ASSERT_FALSE(p.manager->Done());
  EXPECT_EQ(p.right->node().position(), start) << "nothing moves before the pieces are ready";

  ASSERT_TRUE(p.puzzle->StepUntilDone());
  p.world().StepFrames(30);
  ASSERT_TRUE(client.connecting());
  EXPECT_EQ(p.PlayerLines(), (std::vector<std::string>{"[AutoPlayer] Waiting for PieceManager",
                                                       "[AutoPlayer] Waiting for Realtime"}));
  EXPECT_EQ(p.right->node().position(), start) << "nor while the room connection is pending";

  // Without a connection under way there is nothing to wait for.
  client.Disconnect();
  ASSERT_TRUE(p.Run());
  const auto lines = p.PlayerLines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[2], "[AutoPlayer] Trying to grab Piece_Final");
}

// A loader that has not finished keeps the auto player waiting, even with a finished piece manager
// in the scene (the one of a puzzle before, for instance).
TEST_F(AutoPlayerTest, WaitsForThePuzzleLoaderFirst) {
  Options o;
  o.slicers = 0;
  Puzzle p(o);
  Node* node = p.world().CreateNode("PuzzleLoader");
  node->SetActive(false);
  node->AddComponent<PuzzleLoader>()->SetEnabled(false);  // a loader with nothing loading
  node->SetActive(true);
  const Vec3 start = p.right->node().position();
  ASSERT_TRUE(p.puzzle->StepUntilDone());
  p.world().StepFrames(30);
  EXPECT_EQ(p.PlayerLines(), (std::vector<std::string>{"[AutoPlayer] Waiting for PuzzleLoader"}));
  EXPECT_EQ(p.right->node().position(), start) << "nothing moves before the loader is done";

  p.world().Destroy(node);
  ASSERT_TRUE(p.Run());
  const auto lines = p.PlayerLines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1], "[AutoPlayer] Waiting for PieceManager");
  EXPECT_EQ(lines[2], "[AutoPlayer] Trying to grab Piece_Final");
}

TEST_F(AutoPlayerTest, GoesOnOnceTheRoomIsConnected) {
  engine::room::InProcessRoomServer server;
  Options o;
  o.slicers = 0;
  Puzzle p(o);
  engine::RoomClientSettings settings;
  settings.transport = server.TransportFactory();
  auto& client = p.world().AddSystem<engine::RoomClient>(p.world(), settings);
  client.Connect("room-1");
  ASSERT_TRUE(p.Run());
  EXPECT_TRUE(client.connected());
  const auto lines = p.PlayerLines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1], "[AutoPlayer] Waiting for Realtime");
  EXPECT_EQ(lines[2], "[AutoPlayer] Trying to grab Piece_Final");
}

TEST_F(AutoPlayerTest, BailsOutWhenNothingCanBeGrabbed) {
  Options o;
  o.slicers = 0;
  Puzzle p(o);
  p.player->pieceContainer = p.world().CreateNode("EmptyContainer");
  ASSERT_TRUE(p.Run());
  EXPECT_EQ(p.log->Count("[AutoPlayer] Couldn't grab any piece, bailing out"), 1);
  EXPECT_EQ(p.log->Count("[AutoPlayer] Going away"), 1);
}

}  // namespace
}  // namespace gildrave
