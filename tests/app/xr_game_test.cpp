// The game on a headset: the real Khronos loader with the test OpenXR runtime, under the core
// validation layer. The controllers act only through OpenXR's actions: the runtime is told which
// physical inputs are pressed and where the grips are, as a headset would report them.
#include "app/puzzle_container.h"
#include "app/run_game.h"
#include "game_fixture.h"
#include "interaction/controller_models.h"
#include "interaction/focus_handler.h"
#include "platform/audio/audio_system.h"
#include "platform/physics/colliders.h"
#include "platform/vr/camera_rig.h"
#include "platform/vr/grabbable.h"
#include "platform/xr/xr_display.h"
#include "puzzle/piece_manager.h"
#include "puzzle/puzzle_piece.h"
#include "store/db_util.h"
#include "support/cube_model.h"
#include "support/program_command.h"
#include "support/temp_dir.h"
#include "test_xr_runtime.h"
#include "tools/solve_session.h"
#include "xr_test_environment.h"

#include <gtest/gtest.h>
#include <openxr/openxr.h>
#include <sys/wait.h>

#include <optional>
#include <regex>

namespace gildrave::testing {
namespace {

using engine::Vec3;
namespace fs = std::filesystem;

// Plays the game through a test OpenXR runtime in two ways. The program tests start the game
// binary as a child process, steer the runtime by environment variables, and judge the exit status
// and printed text. The fixture tests step a world in this process: the display's BeginFrame gives
// the time step for the world's Step, and gdxr_ calls set inputs and poses that take hold as
// frames go by. The fixtures drop the display before its world, then check the runtime's violation
// count and the layer's messages.
std::string NoGpu() {
  const std::string emulator = EmulatorName();
  return emulator.empty() ? std::string() : "no OpenGL ES 3.0 context: the tests run under " + emulator;
}

// The game program on the test runtime; its exit status, stdout and stderr together in `output`.
int RunGameOnXr(const XrTestEnvironment& xr, const std::string& environment, const std::string& args,
                std::string& output) {
  // The test's own assignments follow the prefix, so one that names the same variable wins, as the
  // XR_RUNTIME_JSON run further down needs.
  const std::string command = xr.environmentPrefix() + " " + environment + " SDL_AUDIODRIVER=dummy LP_NUM_THREADS=2 " +
                              ProgramShellCommand(GILDRAVE_GAME_BIN, args) + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  // Reads to the end before pclose waits, since a full pipe would block the program. The text is
  // appended to what the caller's string holds.
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int status = pclose(pipe);
  // pclose gives a wait status, not an exit code. An abnormal end becomes -1, which no test here
  // expects.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(XrGameProgram, PlaysOnTheRuntimeUntilItExitsAndSaysWhatItSubmitted) {
  if (const std::string why = NoGpu(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir("xr-program");
  XrTestEnvironment xr(dir.path());
  ContentServerProcess server(GILDRAVE_CONTENT_ROOT_DIR);
  std::string out;
  const int status = RunGameOnXr(xr, "GDXR_STOP_AFTER_FRAMES=120",
                                 "--xr --data-dir '" + (dir.path() / "data").string() + "' --content-url " + server.url(),
                                 out);
  EXPECT_EQ(status, 0) << out;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      out, m, std::regex("gildrave: OpenXR runtime 'Gildrave test runtime': (\\d+) frames submitted, 2 views of 320x320")))
      << out;
  EXPECT_GE(std::stoi(m[1].str()), 120);
  // The runtime's complaints start with this text. The summary line matched above has 'Gildrave
  // test runtime' and so does not trip the search.
  EXPECT_EQ(out.find("test OpenXR runtime:"), std::string::npos) << "the runtime saw calls out of order:\n" << out;
  EXPECT_EQ(xr.layerMessages(), "");
}

TEST(XrGameProgram, TheAutoPlayerPlaysTheCampaignOnTheHeadsetAsItDoesHeadless) {
  if (const std::string why = NoGpu(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir("xr-program");
  XrTestEnvironment xr(dir.path());
  ContentServerProcess server(GILDRAVE_CONTENT_ROOT_DIR);
  std::string out;
  const int status = RunGameOnXr(xr, "",
                                 "--xr --puzzles 1 --data-dir '" + (dir.path() / "data").string() +
                                     "' --content-url " + server.url(),
                                 out);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("gildrave: 1 of 1 puzzles solved"), std::string::npos) << out;
  EXPECT_NE(out.find("gildrave: OpenXR runtime 'Gildrave test runtime': "), std::string::npos) << out;
  EXPECT_EQ(out.find("test OpenXR runtime:"), std::string::npos) << out;
  EXPECT_EQ(xr.layerMessages(), "");
}

TEST(XrGameProgram, AScriptPlaysTheCrateThroughTheMenusOnTheHeadset) {
  if (const std::string why = NoGpu(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir("xr-program");
  XrTestEnvironment xr(dir.path());
  ContentServerProcess server(GILDRAVE_CONTENT_ROOT_DIR);
  const std::string script = std::string(GILDRAVE_TEST_SOURCE_DIR) + "/docs/examples/play-crate.gdscript";
  std::string out;
  const int status = RunGameOnXr(xr, "",
                                 "--xr --script '" + script + "' --data-dir '" + (dir.path() / "data").string() +
                                     "' --content-url " + server.url(),
                                 out);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("every line passed"), std::string::npos) << out;
  EXPECT_EQ(xr.layerMessages(), "");
}

TEST(XrGameProgram, ARuntimeWithoutTheGlesExtensionIsAClearErrorAndExit2) {
  if (const std::string why = NoGpu(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir("xr-program");
  XrTestEnvironment xr(dir.path());
  std::string out;
  EXPECT_EQ(RunGameOnXr(xr, "GDXR_WITHOUT_EXTENSIONS=XR_KHR_opengl_es_enable",
                        "--xr --data-dir '" + (dir.path() / "data").string() + "'", out),
            2)
      << out;
  EXPECT_NE(out.find("gildrave: the OpenXR runtime lacks XR_KHR_opengl_es_enable"), std::string::npos) << out;
  EXPECT_EQ(out.find("frames submitted"), std::string::npos) << "no fall back to anything else:\n" << out;
  // RunGameOnXr appends, so without this the first run's text would be searched again below.
  out.clear();
  EXPECT_EQ(RunGameOnXr(xr, "XR_RUNTIME_JSON=" + (dir.path() / "none.json").string(),
                        "--xr --data-dir '" + (dir.path() / "data").string() + "'", out),
            2)
      << out;
  EXPECT_NE(out.find("gildrave: no OpenXR runtime"), std::string::npos) << out;
}

// The runtime's pose of a point of the world as a tracking-space grip (the runtime's frame).
void SetGrip(engine::World& w, int hand, const Vec3& worldPosition) {
  engine::Node* space = engine::CameraRig::Find(w)->trackingSpace.get();
  const Vec3 local = engine::TransformPoint(glm::inverse(space->localToWorld()), worldPosition);
  // The inverse transform brings the world point into tracking space, wherever the rig stands.
  // OpenXR's frame looks along -z and the game's along +z, so z changes sign: local (0.1, 1.2,
  // 0.5) is sent as (0.1, 1.2, -0.5). The quaternion is in x, y, z, w order and is the identity,
  // so the grip is not turned.
  const float position[3] = {local.x, local.y, -local.z}, q[4] = {0.f, 0.f, 0.f, 1.f};
  gdxr_set_hand_pose(hand, "grip", position, q);
}

// Two halves of a cube, laid out, with the game's hands, on the headset.
class XrPuzzle : public ::testing::Test {
 protected:
  // Builds things in the order they depend on each other: the cut file, the puzzle with its world,
  // the hands and focus handler in that world, then the display that Frames needs.
  void SetUp() override {
    if (const std::string why = NoGpu(); !why.empty()) GTEST_SKIP() << why;
    gdxr_reset();
    CutData cut;
    cut.id = "halves";
    SlicerInfo left;
    left.name = "Left";
    SlicerVolumeInfo box;
    box.type = "box";
    // A centre at x = -0.2 with a width of 0.4 spans x from -0.4 to 0, so one face lies where the
    // halves meet. One slicer makes two pieces: what the box takes and what is left.
    box.position = Vec3(-0.2f, 0.f, 0.f);
    box.scale = Vec3(0.4f, 1.f, 1.f);
    left.volumes.push_back(box);
    cut.slicers.push_back(left);
    DBUtil::Write(cut, dir_.path() / "cut.json");
    HeadlessPuzzle::Options o;
    o.buildModel = [](engine::World& w) { return CubeModel(w); };
    o.cutDataPath = (dir_.path() / "cut.json").string();
    o.saveFilePath = (dir_.path() / "save.json").string();
    o.dataFolder = dir_.path();
    o.maxEdgeLength = 0.1f;
    o.randomizeInitialRotation = false;
    o.workerThreads = 2;
    puzzle_.emplace(o);
    engine::World& w = puzzle_->world();
    CreateHeadlessHands(w);
    w.CreateNode("FocusHandler")->AddComponent<FocusHandler>();
    display_.emplace(w);
    ASSERT_TRUE(puzzle_->StepUntilDone());
    // OpenXR gives action input to a focused session only, and the session gets there as frames
    // are run.
    Frames(10);
    ASSERT_EQ(gdxr_session_state(), XR_SESSION_STATE_FOCUSED);
    auto& records = puzzle_->pieceManager().puzzleTree()->pieceInfos;
    ASSERT_EQ(records.size(), 2u);
    a_ = records[0]->puzzlePiece.get();
    b_ = records[1]->puzzlePiece.get();
  }
  // The display was built on the puzzle's world and goes first. The checks come last so that calls
  // made during teardown count too. After a skip this still runs, with both optionals empty and
  // nothing to reset.
  void TearDown() override {
    display_.reset();
    puzzle_.reset();
    EXPECT_EQ(gdxr_violation_count(), 0) << gdxr_last_violation();
    EXPECT_EQ(environment_.layerMessages(), "");
  }
  engine::World& world() { return puzzle_->world(); }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) world().Step(static_cast<float>(display_->BeginFrame()));
  }
  template <typename F>
  bool FramesUntil(F&& done, int limit) {
    // The condition is tested before each frame and again after the loop, so it must not change
    // anything. A limit of 20 steps at most 20 frames, and none if the condition already holds.
    for (int i = 0; i < limit && !done(); ++i) Frames(1);
    return done();
  }
  // The right controller closes on piece A; true once A is held.
  bool GrabA() {
    // The open hand gets five frames to arrive before it closes. The squeeze stays at 1 on return,
    // so the test that called this has to let go itself.
    SetGrip(world(), 1, a_->node().position());
    Frames(5);
    gdxr_set_input("/user/hand/right/input/squeeze/value", 1.f);
    engine::Grabbable* grabbable = a_->node().GetComponent<engine::Grabbable>();
    return FramesUntil([&] { return grabbable->isGrabbed(); }, 300);
  }

  TempDir dir_{"xr-puzzle"};
  XrTestEnvironment environment_{dir_.path()};
  std::optional<HeadlessPuzzle> puzzle_;
  std::optional<engine::xr::XrDisplay> display_;
  // Borrowed from piece records 0 and 1; neither pointer may be used once the puzzle is reset.
  PuzzlePiece* a_ = nullptr;
  PuzzlePiece* b_ = nullptr;
};

TEST_F(XrPuzzle, AControllerCarriesAPieceToItsNeighbourThroughTheActionsAndItSnaps) {
  ASSERT_TRUE(GrabA()) << "the squeeze at the piece took it";
  Frames(30);  // the held piece settles on the hand
  // Where A must go to sit against B as in the model: its anchor onto B's anchor.
  const Vec3 target = a_->node().position() + (b_->ModelRootAnchor()->position() - a_->ModelRootAnchor()->position());
  // The hand moves by the same offset as the piece, so where the piece sits in the hand does not
  // matter. With A at x = -0.5, its anchor at -0.3 and B's anchor at 0.1, the target is -0.1 and
  // the hand moves by 0.4.
  const Vec3 hand = engine::CameraRig::Find(world())->rightHandAnchor->position();
  const Vec3 handTarget = hand + (target - a_->node().position());
  // Carries the hand along a line instead of jumping; the last step has weight 1 and lands on the
  // target. The 60 frames after it let the piece catch up.
  for (int i = 1; i <= 30; ++i) {
    SetGrip(world(), 1, glm::mix(hand, handTarget, static_cast<float>(i) / 30.f));
    Frames(1);
  }
  Frames(60);
  EXPECT_LT(glm::distance(a_->node().position(), target), a_->snapDistance) << "the piece was carried next to B";
  int snaps = 0;
  // Subscribed after the carry, so the count holds what the release causes. One join of two pieces
  // also completes the puzzle.
  auto subscription = a_->Snapped.Subscribe([&](PuzzlePiece*) { ++snaps; });
  gdxr_set_input("/user/hand/right/input/squeeze/value", 0.f);
  Frames(10);
  EXPECT_EQ(snaps, 1) << "letting go next to its neighbour snapped it";
  EXPECT_EQ(puzzle_->completions(), 1);

  // The hand closing around the joined pieces (touching both halves) ticks in that hand.
  const int before = gdxr_haptic_count();
  SetGrip(world(), 1, handTarget + Vec3(0.f, 0.6f, 0.f));
  Frames(10);
  // The group holds both halves' colliders now.
  std::vector<engine::Collider*> colliders;
  // A record may have no piece, hence the null check, and one collider may be reached through
  // several pieces, hence the search before adding. Triggers are left out.
  for (auto& record : puzzle_->pieceManager().puzzleTree()->pieceInfos)
    if (PuzzlePiece* piece = record->puzzlePiece.get())
      for (engine::Collider* c : piece->node().GetComponentsInChildren<engine::Collider>())
        if (!c->isTrigger() && std::find(colliders.begin(), colliders.end(), c) == colliders.end()) colliders.push_back(c);
  ASSERT_GE(colliders.size(), 2u);
  // The point halfway between the centres, such as x = 0 for centres at -0.25 and 0.25, lets the
  // hand touch both halves.
  const Vec3 seam = (colliders[0]->bounds().center + colliders[1]->bounds().center) * 0.5f;
  SetGrip(world(), 1, seam);
  Frames(30);
  int on = 0, stopped = 0;
  // Starts at the count taken after the snap, so haptics from the grab and the release are left
  // out.
  for (int i = before; i < gdxr_haptic_count(); ++i) {
    const GdxrHaptic h = gdxr_haptic(i);
    EXPECT_EQ(h.hand, 1);
    if (h.stop) {
      ++stopped;
    } else {
      ++on;
      EXPECT_GT(h.amplitude, 0.f);
    }
  }
  EXPECT_GE(on, 1) << "the tick reached the runtime as haptic feedback";
  EXPECT_GE(stopped, 1) << "and ended";
}

TEST_F(XrPuzzle, LosingFocusFreezesTheGameAndFadesItsSoundAndRegainingItResumes) {
  engine::AudioSystem& audio = engine::AudioSystem::Of(world());
  ASSERT_FLOAT_EQ(world().time().timeScale, 1.f);
  gdxr_set_max_session_state(XR_SESSION_STATE_VISIBLE);  // the runtime's menu takes the input
  ASSERT_TRUE(FramesUntil([&] { return !engine::VrRuntime::Of(world()).hasInputFocus(); }, 20));
  EXPECT_FLOAT_EQ(world().time().timeScale, 0.f);
  // World time is frozen at a scale of 0, yet the volume must still reach 0 in these frames, so
  // the fade cannot depend on scaled time.
  Frames(120);  // over a second of display time
  EXPECT_FLOAT_EQ(audio.masterVolume(), 0.f);
  EXPECT_GT(gdxr_frames_submitted(), 0) << "a visible session is still drawn";
  gdxr_set_max_session_state(XR_SESSION_STATE_FOCUSED);
  ASSERT_TRUE(FramesUntil([&] { return engine::VrRuntime::Of(world()).hasInputFocus(); }, 20));
  EXPECT_FLOAT_EQ(world().time().timeScale, 1.f);
  Frames(120);
  EXPECT_FLOAT_EQ(audio.masterVolume(), 1.f);
}

TEST_F(XrPuzzle, TheRuntimeEndingTheSessionSavesThePuzzleOnItsWayOut) {
  ASSERT_TRUE(GrabA());
  const Vec3 hand = engine::CameraRig::Find(world())->rightHandAnchor->position();
  // Moves the held piece after the grab, so that a save made before this move would not match the
  // record below.
  SetGrip(world(), 1, hand + Vec3(0.f, 0.1f, 0.f));
  Frames(20);
  // The squeeze is not released first, so the save has to work with the piece in the hand.
  gdxr_request_stop();
  ASSERT_TRUE(FramesUntil([&] { return display_->ended(); }, 50));
  EXPECT_EQ(gdxr_session_state(), XR_SESSION_STATE_EXITING);
  const PieceInfo& record = *puzzle_->pieceManager().puzzleTree()->pieceInfos[0];
  ASSERT_TRUE(std::filesystem::exists(dir_.path() / "save.json"));
  auto saved = DBUtil::Read<PieceManager::SaveJson>(dir_.path() / "save.json");
  ASSERT_EQ(saved.pieceInfos.size(), 2u);
  EXPECT_LT(glm::distance(saved.pieceInfos[0].position, record.position), 1e-4f) << "the last move was saved";
}

TEST_F(XrPuzzle, TheActiveProfilePicksTheControllerModelAndOneWithoutModelsGetsAPlainController) {
  const fs::path models = fs::path(GILDRAVE_TEST_BUILD_DIR) / "app-assets" / "controllers";
  ASSERT_TRUE(fs::exists(models / "LICENSE.md")) << "the build copies the models with their licence";
  auto* shown = world().CreateNode("ControllerModels")->AddComponent<ControllerModels>();
  shown->folder = models;
  struct Case {
    const char* profile;
    fs::path folder;
    const char* expected;
  };
  // The first two profiles look in the build's model folder; the third is given a folder that does
  // not exist, which leads to the plain controller.
  for (const Case& c : {Case{"/interaction_profiles/oculus/touch_controller", models, "oculus-touch-controller"},
                        Case{"/interaction_profiles/htc/vive_controller", models, "htc-vive-controller"},
                        Case{"/interaction_profiles/valve/index_controller", dir_.path() / "none", "plain"}}) {
    SCOPED_TRACE(c.profile);
    shown->folder = c.folder;
    gdxr_set_interaction_profile(c.profile);
    ASSERT_TRUE(FramesUntil([&] { return shown->shown(engine::Hand::Right) == c.expected; }, 20));
    EXPECT_EQ(shown->shown(engine::Hand::Left), c.expected);
    Frames(1);  // the previous model is gone at the end of its frame
    engine::Node* anchor = engine::CameraRig::Find(world())->rightHandAnchor.get();
    EXPECT_FALSE(anchor->GetComponentsInChildren<engine::MeshRenderer>().empty()) << "drawn in the hand";
  }
}

// The whole game's menus on the headset.
class XrGame : public GameFixture {
 protected:
  // Starts no game. The test does that itself and creates the display in StartGame's callback, on
  // the world it is handed.
  void SetUp() override {
    if (const std::string why = NoGpu(); !why.empty()) GTEST_SKIP() << why;
    gdxr_reset();
  }
  void TearDown() override {
    display_.reset();
    world.reset();
    EXPECT_EQ(gdxr_violation_count(), 0) << gdxr_last_violation();
    EXPECT_EQ(environment_.layerMessages(), "");
  }
  template <typename F>
  bool FramesUntil(F&& done, double seconds = 60.0) {
    // Limited by real time, where the other fixture counts frames. The condition is tested before
    // the deadline, so one that comes true in the last frame still counts.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      world->Step(static_cast<float>(display_->BeginFrame()));
    }
    return true;
  }
  TempDir dir_{"xr-game"};
  XrTestEnvironment environment_{dir_.path()};
  std::optional<engine::xr::XrDisplay> display_;
};

TEST_F(XrGame, TheMenuButtonOfTheLeftControllerLeavesThePuzzleForTheMenu) {
  StartGame("", [&](engine::World& w) { display_.emplace(w); });
  ASSERT_TRUE(FramesUntil([&] { return gdxr_session_state() == XR_SESSION_STATE_FOCUSED; }));
  ASSERT_TRUE(Grab("Crate in four"));
  ASSERT_TRUE(FramesUntil([&] { return loader->enabled() && !loader->busy() && !menus->menuVisible(); }));
  gdxr_set_input("/user/hand/left/input/menu/click", 1.f);
  // Holds the button for three frames before the release, so that stepped frames see it pressed.
  for (int i = 0; i < 3; ++i) world->Step(static_cast<float>(display_->BeginFrame()));
  gdxr_set_input("/user/hand/left/input/menu/click", 0.f);
  ASSERT_TRUE(FramesUntil([&] { return InMenu(); }));
  EXPECT_EQ(menus->GetCurrentTargetLocation(), "menu");
}

}  // namespace
}  // namespace gildrave::testing
