// The puzzle loader in a headless main scene: model sources and their order, environments (built
// in and from a bundle served by the real content server), the settings it takes from the model
// and the cut, saved games and the profile by mode, spawn points in a room, the cutting mode,
// unloading, and what a failed load leaves.
#include "puzzle_loader/puzzle_loader.h"

#include "app/puzzle_stage.h"
#include "app/puzzle_container.h"
#include "content/cut_db.h"
#include "content/model_db.h"
#include "content/profile_db.h"
#include "cut_editor/handheld_slicer.h"
#include "multiplayer/multiplayer_piece_manager.h"
#include "platform/audio/audio_mixer.h"
#include "platform/audio/audio_source.h"
#include "platform/net/realtime_view.h"
#include "platform/net/room_client.h"
#include "platform/render/components.h"
#include "platform/vr/camera_rig.h"
#include "platform/vr/screen_fader.h"
#include "puzzle/piece_manager.h"
#include "puzzle/puzzle_piece.h"
#include "puzzle_core/sliceable_proxy.h"
#include "room_server/in_process_room_server.h"
#include "slicing/cut_generator.h"
#include "platform/os/files.h"
#include "store/db_util.h"
#include "support/content_server_process.h"
#include "support/content_world.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <tuple>

namespace fs = std::filesystem;
using namespace gildrave;
using engine::Node;
using engine::Vec3;

namespace {

// Template names, not files: the first reaches the loader through modelResourcePath, the second
// through modelObject. Both build the same ball, and its root carries the template's name, so
// model()->name tells a test which source was used.
constexpr const char* kResourceModel = "Models/Ball";
constexpr const char* kSceneModel = "SceneBall";

// A ball 0.4 m across, one part: a real mesh the proxy prepares and the cutter cuts.
Node* BuildBall(engine::World& w, Node* parent, const std::string& name) {
  // Each ring has segments + 1 vertices, the last repeating the position of the first, so the grid
  // holds 13 * 17 = 221 vertices and 12 * 16 * 2 = 384 triangles.
  const int rings = 12, segments = 16;
  std::vector<Vec3> pos, nrm;
  for (int r = 0; r <= rings; ++r)
    for (int s = 0; s <= segments; ++s) {
      // th runs from the top pole to the bottom one and ph once around. On the unit sphere the
      // position is also the normal, so n serves for both: r = 0 gives n = (0, 1, 0) and a vertex
      // at y = 0.2.
      float th = static_cast<float>(r) / rings * 3.14159265f, ph = static_cast<float>(s) / segments * 6.2831853f;
      Vec3 n(std::sin(th) * std::cos(ph), std::cos(th), std::sin(th) * std::sin(ph));
      pos.push_back(n * 0.2f);
      nrm.push_back(n);
    }
  std::vector<int> tris;
  for (int r = 0; r < rings; ++r)
    for (int s = 0; s < segments; ++s) {
      // a is a vertex of ring r and b the one below it, 17 further on. For r = 1, s = 2 that is a
      // = 19, b = 36, and the quad becomes (19, 20, 36) and (20, 37, 36). At the poles one of the
      // two triangles shrinks to a line, since its two pole vertices coincide.
      int a = r * (segments + 1) + s, b = a + segments + 1;
      tris.insert(tris.end(), {a, a + 1, b, a + 1, b + 1, b});
    }
  auto mesh = std::make_shared<engine::Mesh>("Ball");
  mesh->SetVertices(pos);
  mesh->SetNormals(nrm);
  mesh->SetSubMeshCount(1);
  mesh->SetTriangles(tris, 0);
  // The root carries only the name; the mesh and its renderer sit on a child, so the model is a
  // hierarchy with one part.
  Node* root = w.CreateNode(name, parent);
  Node* part = w.CreateNode("BallPart", root);
  part->AddComponent<engine::MeshFilter>()->mesh = mesh;
  part->AddComponent<engine::MeshRenderer>()->SetMaterial(std::make_shared<engine::Material>("Standard"));
  return root;
}

// Each test gets its own world with the puzzle services, a camera rig, a loader set up for a
// puzzle of the ball, and a profile. Tests change the loader's public fields while it is idle,
// then go through Load and Unload, which step the world until the loader has settled.
class PuzzleLoaderTest : public ::testing::Test {
 protected:
  // No content server is started for this world. A test that needs one calls Make again with its
  // URL, which replaces the world, the loader and the profile.
  void SetUp() override { Make("http://127.0.0.1:9"); }

  // May be called again within a test. The fixture lets go of the loader and the profile first
  // because both belong to the old world, which the assignment to cw destroys. Whatever a test has
  // set on the earlier loader is lost with it.
  void Make(const std::string& serverUrl, engine::RoomClientSettings* room = nullptr) {
    loader = nullptr;
    profile.reset();
    cw = std::make_unique<gildrave::testing::ContentWorld>(serverUrl);
    engine::World& w = cw->world;
    // The room client joins the world before the puzzle services and the loader are created, so
    // they start out in a world that already has it.
    if (room) w.AddSystem<engine::RoomClient>(w, *room);
    AddPuzzleServices(w);
    rig = engine::CameraRig::Create(w);
    // Short fades: the frames behind them are what the tests look at.
    fader = rig->node().GetComponent<engine::TimedScreenFader>();
    fader->fadeTime = 0.05f;
    // The lambda copies the pointer held in name, not the loop variable. It points to a string
    // constant, so it stays valid when the template is built much later.
    for (const char* name : {kResourceModel, kSceneModel})
      w.templates().Register(name, [name](engine::World& world, Node* parent) { return BuildBall(world, parent, name); });
    loader = CreatePuzzleLoader(w);
    profile = std::make_shared<ProfileDB>(w);
    profile->Load();
    loader->profileDB = profile;
    loader->environmentName = kStudioEnvironment;
    loader->modelResourcePath = kResourceModel;
    CutData cut = GenerateCut(engine::Bounds{Vec3(0.f), Vec3(0.2f)}, 3, 7, "ball-3");
    // The loader takes a cut as a path, not as data, so the cut has to be a real file. The id
    // "ball-3" set below also names the saved game, which is why the tests look for ball-3.json
    // under saveDir().
    cutPath = cw->gildrave() / "ball-3.json";
    DBUtil::Write(cut, cutPath);
    ballCut.id = "ball-3";
    ballCut.cutDataPath = cutPath.string();
    ballCut.pieceSpacing = 0.5f;
    ballCut.piecesPerColumn = 3;
    loader->SetCutInfo(ballCut);
  }

  engine::World& world() { return cw->world; }

  // Enables the loader and steps until the load has ended (Done for a puzzle).
  bool Load(bool untilDone = true) {
    loader->SetEnabled(true);
    // With untilDone the wait goes on after busy() has ended, because the puzzle may still be on
    // its way to Done(). A failed load also ends the wait and returns true, so callers have to
    // look at Done() or loadError() themselves.
    return cw->StepUntil([&] { return !loader->busy() && (!untilDone || loader->Done() || !loader->loadError().empty()); });
  }
  // Call this only once the loader is no longer busy: a request made during a load is dropped, and
  // the wait would then be for an unload that was never begun.
  bool Unload() {
    loader->RequestPuzzleUnload();
    return cw->StepUntil([&] { return !loader->enabled() && !loader->busy(); });
  }

  // Declared first, so destroyed last: the fixture's own hold on the profile ends while the world
  // still exists. The raw pointers below point into this world and are stale once Make has
  // replaced it.
  std::unique_ptr<gildrave::testing::ContentWorld> cw;
  engine::CameraRig* rig = nullptr;
  engine::TimedScreenFader* fader = nullptr;
  PuzzleLoader* loader = nullptr;
  std::shared_ptr<ProfileDB> profile;
  // Kept so that a test can apply the same cut again after clearing it with SetCutInfo(nullptr).
  CutInfo ballCut;
  fs::path cutPath;
};

// ------------------------------------------------------------------------------ settings

TEST_F(PuzzleLoaderTest, TakesTheModelsAndTheCutsSettings) {
  ModelInfo model;
  model.id = "m";
  model.resourcePath = "Models/M";
  model.androidURL = "http://a/m.glb";
  model.windowsURL = "http://w/m.glb";
  model.environmentName = "Studio";
  model.environmentId = "meadow";
  model.environmentBundleURL = "http://a/meadow.glb";
  struct Case {
    float modelEdge;
    std::optional<float> cutEdge;  // none: SetCutInfo(none)
    float edge;
    bool logged;
  } cases[] = {
      {0.3f, 0.f, 0.3f, false},    // a cut without its own edge length keeps the model's
      {0.3f, 0.05f, 0.05f, true},  // one with 0.05 replaces it and says so
      {0.f, 0.f, 0.1f, false},     // a model without one gets the default
      {0.3f, std::nullopt, 0.3f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cutEdge ? *c.cutEdge : -1.f);
    cw->log->Clear();
    // Values that no cut in this test has, so that what is found afterwards can only have come
    // from SetCutInfo.
    loader->pieceSpacing = 0.9f;
    loader->piecesPerColumn = 7;
    model.maxEdgeLength = c.modelEdge;
    // The model comes before the cut because the cut's edge length overrides the model's. Setting
    // the model also starts the edge length anew: without that, the 0.05 of the second row would
    // still be there in the third, which expects 0.1.
    loader->SetModelInfo(model);
    EXPECT_EQ(loader->modelId, "m");
    EXPECT_EQ(loader->modelResourcePath, "Models/M");
    EXPECT_EQ(loader->modelBundleURL, "http://a/m.glb");  // Linux takes the headset's bundle
    EXPECT_EQ(loader->environmentId, "meadow");
    EXPECT_EQ(loader->environmentBundleURL, "http://a/meadow.glb");
    EXPECT_EQ(loader->environmentName, "Studio");
    if (c.cutEdge) {
      CutInfo cut;
      cut.id = "m-4";
      cut.cutDataPath = "/cuts/m-4.json";
      cut.maxEdgeLength = *c.cutEdge;
      cut.pieceSpacing = 0.25f;
      cut.piecesPerColumn = 2;
      loader->SetCutInfo(cut);
      EXPECT_EQ(loader->cutId, "m-4");
      EXPECT_EQ(loader->cutDataPath, "/cuts/m-4.json");
      EXPECT_FLOAT_EQ(loader->pieceSpacing, 0.25f);
      EXPECT_EQ(loader->piecesPerColumn, 2);
    } else {
      // A real cut goes in first so that there is something to clear. Passing none empties the id
      // and the path, but leaves the spacing of 0.5 and the 3 pieces per column, and the edge
      // length stays the model's 0.3.
      loader->SetCutInfo(ballCut);
      loader->SetCutInfo(nullptr);
      EXPECT_EQ(loader->cutId, "");
      EXPECT_EQ(loader->cutDataPath, "");
      EXPECT_FLOAT_EQ(loader->pieceSpacing, 0.5f);  // what the last cut set stays
      EXPECT_EQ(loader->piecesPerColumn, 3);
    }
    EXPECT_FLOAT_EQ(loader->maxEdgeLength, c.edge);
    EXPECT_EQ(cw->log->Count("[PuzzleLoader] Overriding maxEdgeLength with cut value: 0.05"), c.logged ? 1 : 0);
  }
}

// ------------------------------------------------------------------------------ model sources

TEST_F(PuzzleLoaderTest, TakesTheFirstModelSourceThatIsSet) {
  // The rows share one loader. The third shows that there is no falling back: a resource path that
  // is set but unknown fails the load, although modelObject names a model that would have worked.
  struct Case {
    const char* resource;
    const char* object;
    const char* loaded;  // the model's name, or none when the load fails
  } cases[] = {
      {kResourceModel, kSceneModel, kResourceModel},
      {"", kSceneModel, kSceneModel},
      {"Models/Missing", kSceneModel, nullptr},
      {"", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.resource) + "|" + c.object);
    loader->modelResourcePath = c.resource;
    loader->modelObject = c.object;
    // True for the failing rows too, as the wait ends on an error as well; the branches below tell
    // the two outcomes apart.
    ASSERT_TRUE(Load());
    if (c.loaded) {
      ASSERT_TRUE(loader->Done()) << loader->loadError();
      EXPECT_EQ(loader->model()->name, c.loaded);
    } else {
      EXPECT_FALSE(loader->Done());
      EXPECT_NE(loader->loadError(), "");
    }
    // A failed load is unloaded like a good one; the loader stays enabled after it, and the next
    // row needs it to be enabled afresh.
    ASSERT_TRUE(Unload());
  }
  // The log runs on through all four rows, so the single message belongs to the last one. The
  // unknown resource path fails with a different error.
  EXPECT_EQ(cw->log->Count("One of modelResourcePath, modelBundleURL and modelObject must be non-null"), 1);
}

TEST_F(PuzzleLoaderTest, ABuiltInEnvironmentIsActiveBeforeTheContainerComesAndGoesWithIt) {
  // Stands for the surroundings shown while no puzzle is loaded: the loader switches it off during
  // a puzzle and on again after the unload.
  Node* base = world().CreateNode("BaseEnvironment");
  loader->baseEnvironment = base;
  ASSERT_TRUE(Load());
  ASSERT_TRUE(loader->Done()) << loader->loadError();
  engine::Scene* studio = world().scenes().Find(kStudioEnvironment);
  ASSERT_NE(studio, nullptr);
  EXPECT_EQ(&world().scenes().active(), studio);
  EXPECT_EQ(loader->puzzleContainer()->scene(), studio);  // instantiated into the active scene
  EXPECT_FALSE(base->activeSelf());
  // The model was cut 100 m below the origin, behind the piece manager's node.
  EXPECT_NEAR(loader->pieceManager()->node().position().y, -100.f, 1e-4f);
  // Something listens for the completion; in this mode the profile has to hear of it.
  EXPECT_FALSE(loader->pieceManager()->PuzzleCompleted.empty());

  // A Ref turns false when its node is destroyed, so it can be tested after the unload, where a
  // plain pointer would dangle.
  engine::Ref<Node> container = loader->puzzleContainer();
  engine::Ref<Node> model = loader->model();
  ASSERT_TRUE(Unload());
  EXPECT_FALSE(container);  // the scene took the puzzle with it
  EXPECT_FALSE(model);
  EXPECT_EQ(world().scenes().Find(kStudioEnvironment), nullptr);
  EXPECT_TRUE(base->activeSelf());
  EXPECT_EQ(loader->pieceManager(), nullptr);
}

// Without an environment the container lands in the main scene, which no scene unload takes: the
// unload removes it itself, so that a second load finds no piece manager, pieces or slicer of the
// first.
TEST_F(PuzzleLoaderTest, WithoutAnEnvironmentTheUnloadTakesThePuzzleAway) {
  // Both modes run in the same world, so anything the puzzle pass left behind would also show up
  // in the counts of the cutting pass.
  for (bool cuttingMode : {false, true}) {
    SCOPED_TRACE(cuttingMode ? "the cutting mode" : "a puzzle");
    loader->environmentName.clear();
    loader->cuttingMode = cuttingMode;
    if (cuttingMode) loader->SetCutInfo(nullptr);
    auto count = [&] {
      return std::tuple(world().FindAll<PieceManager>(true).size(), world().FindAll<PuzzlePiece>(true).size(),
                        world().FindAll<HandheldSlicer>(true).size());
    };
    // The cutting mode is waited for only until the loader is idle, as Done() is the end of a
    // puzzle's load.
    ASSERT_TRUE(Load(!cuttingMode));
    ASSERT_EQ(loader->loadError(), "");
    // The number of pieces is not written down here; the first load sets the measure for the
    // second. Only the piece manager has a fixed count, one.
    const auto once = count();
    EXPECT_EQ(std::get<0>(once), 1u);
    engine::Ref<Node> container = loader->puzzleContainer();
    ASSERT_TRUE(Unload());
    EXPECT_FALSE(container);
    EXPECT_EQ(count(), std::tuple(size_t{0}, size_t{0}, size_t{0})) << "nothing of the puzzle is left";
    ASSERT_TRUE(Load(!cuttingMode));
    EXPECT_EQ(count(), once) << "the second load holds what the first did, not twice that";
    ASSERT_TRUE(Unload());
  }
}

TEST_F(PuzzleLoaderTest, AFailedLoadFadesBackInAndStaysUnloadable) {
  // A container without its parts fails once the model is in: the model, still under the loader
  // in the main scene where no scene unload reaches it, goes with the unload all the same.
  world().templates().Register("BareContainer", [](engine::World& w, Node* parent) { return w.CreateNode("Bare", parent); });
  struct Case {
    const char* resource;
    const char* container;
    const char* error;
  } cases[] = {
      {"", kPuzzleContainerTemplate, "One of modelResourcePath, modelBundleURL and modelObject must be non-null"},
      {kResourceModel, "BareContainer", "Puzzle container BareContainer has no SliceableProxy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // Each row expects exactly one error, so the previous row's must not be counted again.
    cw->log->Clear();
    loader->modelResourcePath = c.resource;
    loader->PuzzleContainerTemplate = c.container;
    loader->SetEnabled(true);
    // One frame is about 0.011 s and the fade lasts 0.05 s, so after a single step the fade has
    // begun and the load cannot yet have hidden its start.
    world().Step(1.f / 90.f);
    EXPECT_TRUE(loader->busy());
    EXPECT_GT(fader->currentAlpha(), 0.f);
    ASSERT_TRUE(cw->StepUntil([&] { return !loader->busy(); }));
    EXPECT_EQ(loader->loadError(), c.error);
    EXPECT_EQ(cw->log->CountAt(engine::LogLevel::Error), 1);
    // The loader stops being busy before the screen is clear again, so the fade back needs a wait
    // of its own.
    ASSERT_TRUE(cw->StepUntil([&] { return !fader->isFading(); }));
    EXPECT_EQ(fader->currentAlpha(), 0.f);
    EXPECT_TRUE(loader->enabled());
    // What was made stays until the unload, which works as after any load.
    ASSERT_NE(world().scenes().Find(kStudioEnvironment), nullptr);
    // Taken before the unload, since the loader may no longer hand the model out afterwards. The
    // second row is the one with a model to lose.
    engine::Ref<Node> model = loader->model();
    ASSERT_TRUE(Unload());
    EXPECT_EQ(world().scenes().Find(kStudioEnvironment), nullptr);
    EXPECT_FALSE(model);
    EXPECT_TRUE(loader->node().children().empty());
  }
  // The next load starts afresh.
  loader->modelResourcePath = kResourceModel;
  loader->PuzzleContainerTemplate = kPuzzleContainerTemplate;
  ASSERT_TRUE(Load());
  EXPECT_TRUE(loader->Done());
  EXPECT_EQ(loader->loadError(), "");
}

TEST_F(PuzzleLoaderTest, AnUnloadRequestedWhileLoadingIsIgnored) {
  loader->SetEnabled(true);
  world().Step(1.f / 90.f);
  ASSERT_TRUE(loader->busy());
  // The request is dropped, not put off: the load runs to its end and the loader is still enabled
  // with its environment in place.
  loader->RequestPuzzleUnload();
  ASSERT_TRUE(cw->StepUntil([&] { return loader->Done(); }));
  EXPECT_TRUE(loader->enabled());
  EXPECT_NE(world().scenes().Find(kStudioEnvironment), nullptr);
  loader->RequestPuzzleUnload();
  // The request takes effect at once, without a step between, so a second one already finds the
  // loader busy and changes nothing.
  EXPECT_TRUE(loader->busy());
  loader->RequestPuzzleUnload();  // and one while unloading
  ASSERT_TRUE(cw->StepUntil([&] { return !loader->enabled(); }));
  EXPECT_FALSE(loader->busy());
  EXPECT_EQ(cw->log->CountAt(engine::LogLevel::Error), 0);
}

// ------------------------------------------------------------------------------ saves and profile

TEST_F(PuzzleLoaderTest, SavingAndTheProfileFollowTheModeAndTheSetting) {
  struct Case {
    MultiplayerMode mode;
    bool enableGameSaving;
    bool saved, recorded;
  } cases[] = {
      {MultiplayerMode::None, true, true, true},
      {MultiplayerMode::None, false, false, true},
      {MultiplayerMode::Host, true, true, true},
      {MultiplayerMode::Guest, true, false, false},  // whatever enableGameSaving says
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(ToString(c.mode)) + (c.enableGameSaving ? " saving" : ""));
    // All rows use the same cut id, so without the reset the guest's row would find the opening
    // and completion recorded by the rows before it.
    profile->Reset();
    loader->multiplayerMode = c.mode;
    loader->enableGameSaving = c.enableGameSaving;
    // Returns as soon as the loader is idle, which is enough to read what it set on the piece
    // manager; Done() is waited for further down.
    ASSERT_TRUE(Load(false));
    PieceManager& pm = *loader->pieceManager();
    EXPECT_EQ(pm.saveFilePath, c.saved ? (loader->saveDir() / "ball-3.json").string() : "");
    EXPECT_EQ(profile->HasBeenOpened("ball-3"), c.recorded);
    // The guest has no listener at all, so a completion in its room never reaches its profile.
    // With saving merely switched off the listener is there, and the profile still records the
    // puzzle.
    EXPECT_EQ(pm.PuzzleCompleted.empty(), !c.recorded);
    const bool guest = c.mode == MultiplayerMode::Guest;
    EXPECT_EQ(pm.layoutPieces, !guest);
    EXPECT_EQ(pm.createSnappablePieces, !guest);
    EXPECT_EQ(pm.enableEndAnimation, !guest);
    EXPECT_TRUE(pm.backgroundSlicing);
    ASSERT_TRUE(cw->StepUntil([&] { return loader->Done(); }));
    // The event is raised by hand, which exercises the loader's listener without snapping any
    // pieces together.
    pm.PuzzleCompleted.Invoke(&pm, 12.5f);
    EXPECT_EQ(profile->HasBeenCompleted("ball-3"), c.recorded);
    ASSERT_TRUE(Unload());
  }
}

// While the file-size limit stands (it fails writes as a full disk does), nothing is written.
class FullDisk {
 public:
  // The signal is ignored before the limit is set, since its default action would end the process
  // at the first write over the limit. Only the soft limit drops to 0; the hard one stays, so
  // Recover can raise it again without special rights. The limit covers the whole process, all its
  // threads included.
  FullDisk() {
    getrlimit(RLIMIT_FSIZE, &saved_);
    handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit none = saved_;
    none.rlim_cur = 0;
    setrlimit(RLIMIT_FSIZE, &none);
  }
  // Lifts the limit even when a failed ASSERT leaves the test early; otherwise later tests in the
  // same process could not write files.
  ~FullDisk() { Recover(); }
  // Runs once, whether called by the test or by the destructor. The limit goes up before the old
  // handler returns, so no write can meet the limit with the signal active again.
  void Recover() {
    if (recovered_) return;
    recovered_ = true;
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, handler_);
  }

 private:
  rlimit saved_{};
  void (*handler_)(int) = nullptr;
  bool recovered_ = false;
};

// A puzzle completed on a full disk: the completion is reported, the saved game stays (the
// profile could not take the completion), and both are written once the disk has room again.
TEST_F(PuzzleLoaderTest, APuzzleCompletedOnAFullDiskIsReportedAndKept) {
  gildrave::testing::TempDir serverRoot("full-disk-server");
  const fs::path reports = serverRoot / "server.db";
  gildrave::testing::ContentServerProcess server(serverRoot.path(), {"--db", reports.string()});
  Make(server.url());
  world().app().isDevelopmentBuild = false;
  ASSERT_TRUE(Load());
  PieceManager& pm = *loader->pieceManager();
  const fs::path save = loader->saveDir() / "ball-3.json";
  PuzzlePiece* first = pm.GetPieceInfoByIndex(0)->puzzlePiece.get();
  // Moving a piece gives the autosave something to write. The save has to exist before the disk
  // fills up, as its bytes are what the later comparisons rest on.
  first->node().SetPosition(Vec3(0.f, 1.f, -3.f));
  ASSERT_TRUE(cw->StepUntil([&] { return fs::exists(save); }));
  const auto savedBefore = engine::os::ReadFile(save);

  // The content server was started earlier and is a process of its own, so it keeps its limits and
  // can still store the report.
  FullDisk disk;
  // Joining every other piece to the first completes the puzzle inside this loop. The profile
  // therefore tries to save, and fails, before the next line runs, which needs no step of the
  // world.
  for (auto& record : pm.puzzleTree()->pieceInfos)
    if (PuzzlePiece* p = record->puzzlePiece.get(); p && p != first) p->SnapInto(*first, false);
  EXPECT_TRUE(cw->log->Contains("[ProfileDB] Could not save "));
  // Memory and disk differ from here on: the profile knows of the completion but its file does
  // not, which is why the saved game must not be given up yet.
  EXPECT_TRUE(profile->HasBeenCompleted("ball-3"));
  ASSERT_TRUE(cw->StepUntil([&] { return cw->log->Contains("log-puzzle-completed API result"); }));
  EXPECT_EQ(cw->log->Count("[ProfileDB] log-puzzle-completed API result: 200"), 1);
  world().StepFrames(250);  // two autosave ticks
  EXPECT_EQ(engine::os::ReadFile(save), savedBefore) << "the saved game stays while nothing can be written";

  disk.Recover();
  ASSERT_TRUE(cw->StepUntil([&] { return engine::os::ReadFile(save) != savedBefore; }));
  EXPECT_TRUE(fs::exists(save)) << "the saved game holds the completion until the profile does";
  // Recording another puzzle makes the profile write itself out again, and the completion it has
  // held in memory goes along.
  profile->RecordPuzzleOpen("next");
  // A second ProfileDB reads from the disk, so the completion it finds is in the file and not just
  // in the first one's memory.
  ProfileDB reread(world());
  reread.Load();
  EXPECT_TRUE(reread.HasBeenCompleted("ball-3"));
  // Writes that failed must leave none of their temporary files behind.
  for (const auto& e : fs::recursive_directory_iterator(cw->gildrave()))
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

TEST_F(PuzzleLoaderTest, WithoutGameSavingAPuzzleIsNeitherRestoredNorSaved) {
  // A saved game of this cut with piece 0 far away.
  PieceManager::SaveJson save;
  PieceInfo far;
  far.index = 0;
  far.name = "Piece_Slicer00";
  // Far from any place the layout gives a piece: a restored piece 0 would be at distance 0 from
  // here, while a freshly laid out one is more than 1 away.
  far.position = Vec3(7.f, 7.f, 7.f);
  far.rotation = engine::QuatIdentity();
  save.pieceInfos.push_back(far);
  const fs::path file = loader->saveDir() / "ball-3.json";
  DBUtil::Write(save, file);
  // The time of the last write is the evidence that the file is left alone, even by a save with
  // the same content.
  const auto written = fs::last_write_time(file);
  loader->enableGameSaving = false;
  ASSERT_TRUE(Load());
  PieceManager& pm = *loader->pieceManager();
  PuzzlePiece* piece = pm.GetPieceInfoByIndex(0)->puzzlePiece.get();
  ASSERT_NE(piece, nullptr);
  EXPECT_GT(glm::distance(piece->node().position(), far.position), 1.f);
  // Without a moved piece there might be nothing to save, and an untouched file would prove
  // little.
  piece->node().SetPosition(Vec3(0.f, 1.f, -3.f));
  world().StepFrames(250);  // the autosave would have run twice
  EXPECT_EQ(fs::last_write_time(file), written);
  EXPECT_FALSE(cw->log->Contains("Autosaving"));
}

TEST_F(PuzzleLoaderTest, ASaveIsNamedAfterAPlainCutIdOnly) {
  // Rejected are ids that would lead out of the save directory or into another one, and the empty
  // id, which would give a file called just ".json". The backslash is refused as well, although it
  // is an ordinary character in Linux file names.
  struct Case {
    const char* cutId;
    bool named;
  } cases[] = {
      {"ball-3", true}, {"0b5e6a1c-guid-like", true}, {"../profiledb", false}, {"a/b", false},
      {"..", false},    {"", false},                  {"c:\\saves\\x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cutId);
    cw->log->Clear();
    // Set directly, without SetCutInfo, because GetSaveFilePath reads the field; cutDataPath stays
    // the one from Make.
    loader->cutId = c.cutId;
    fs::path path = loader->GetSaveFilePath();
    if (c.named) {
      EXPECT_EQ(path, loader->saveDir() / (std::string(c.cutId) + ".json"));
      EXPECT_EQ(cw->log->CountAt(engine::LogLevel::Error), 0);
    } else {
      EXPECT_TRUE(path.empty());
      EXPECT_EQ(cw->log->CountAt(engine::LogLevel::Error), 1);
    }
  }
  // A cut id that is no plain file name: the puzzle runs without a saved game.
  loader->cutId = "../../escape";
  ASSERT_TRUE(Load());
  EXPECT_EQ(loader->pieceManager()->saveFilePath, "");
}

TEST_F(PuzzleLoaderTest, ALegacySaveMovesToTheCutIdUnlessThatExists) {
  const fs::path dir = loader->saveDir();
  fs::create_directories(dir);
  auto write = [](const fs::path& p, const std::string& text) {
    std::ofstream(p) << text;
  };
  loader->cutId = "ball-3";
  // Only the last part of this path matters: its file name, 0a1b.json, is the name the legacy save
  // has in the save directory. The cut file itself is never created here.
  loader->cutDataPath = (cw->gildrave() / "cache" / "cuts" / "ball-3" / "0a1b.json").string();
  write(dir / "0a1b.json", "legacy");
  // More than a getter: asking for the path also moves a legacy save to the new name, and logs it.
  fs::path path = loader->GetSaveFilePath();
  EXPECT_EQ(path, dir / "ball-3.json");
  EXPECT_FALSE(fs::exists(dir / "0a1b.json"));
  EXPECT_EQ(*engine::os::ReadFile(path), "legacy");
  EXPECT_EQ(cw->log->CountContaining("[PuzzleLoader] Moving legacy save "), 1);

  // Now both names exist. The save under the cut id wins and the legacy file is not moved over it,
  // as that would overwrite the newer game.
  write(dir / "0a1b.json", "older");
  loader->GetSaveFilePath();
  EXPECT_EQ(*engine::os::ReadFile(dir / "0a1b.json"), "older");  // left where it is
  EXPECT_EQ(*engine::os::ReadFile(path), "legacy");
}

// ------------------------------------------------------------------------------ rooms

TEST_F(PuzzleLoaderTest, ARoomPlayerStandsAtTheSpawnPointOfItsClientNumber) {
  engine::room::InProcessRoomServer rooms;
  engine::RoomClientSettings settings;
  settings.transport = rooms.TransportFactory();
  // Clients 0 to 4 are in the room already.
  std::vector<std::unique_ptr<engine::World>> others;
  for (int i = 0; i < 5; ++i) {
    auto w = std::make_unique<engine::World>(gildrave::testing::QuietWorldOptions(1));
    w->AddSystem<engine::RoomClient>(*w, settings).Connect("room");
    others.push_back(std::move(w));
  }
  // The other clients live in worlds of their own that nothing else steps, so every wait in this
  // test steps them along with the loader's world.
  auto stepOthers = [&] {
    for (auto& w : others) w->Step(1.f / 90.f);
  };
  // Gives the five clients time to join first, so that the loader's own client gets number 5, as
  // checked below.
  for (int f = 0; f < 100; ++f) stepOthers();
  Make("http://127.0.0.1:9", &settings);
  Node* net = world().CreateNode("Realtime");
  // The node is inactive while the components are added, so the piece manager can be disabled
  // before it would wake. The loader is the one to enable it.
  net->SetActive(false);
  net->AddComponent<engine::Realtime>();
  auto* mpm = net->AddComponent<MultiplayerPieceManager>();
  mpm->SetEnabled(false);
  net->SetActive(true);
  loader->multiplayerPieceManager = mpm;
  auto& client = world().RequireSystem<engine::RoomClient>();
  client.Connect("room");
  ASSERT_TRUE(cw->StepUntil([&] {
    stepOthers();
    return client.connected();
  }));
  ASSERT_EQ(client.clientID(), 5);
  for (int i = 0; i < 4; ++i) {
    Node* spawn = world().CreateNode("Spawn" + std::to_string(i));
    spawn->SetPosition(Vec3(static_cast<float>(i), 0.f, 2.f));
    spawn->SetRotation(engine::Euler(Vec3(0.f, 90.f * static_cast<float>(i), 0.f)));
    loader->spawnPoints.push_back(spawn);
  }
  for (MultiplayerMode mode : {MultiplayerMode::Host, MultiplayerMode::Guest}) {
    SCOPED_TRACE(ToString(mode));
    // The host's pass leaves the rig at the spawn point; without going back to the origin the
    // guest's pass would succeed even if the loader moved nothing.
    rig->node().SetPosition(Vec3(0.f));
    rig->node().SetRotation(engine::QuatIdentity());
    loader->multiplayerMode = mode;
    loader->SetEnabled(true);
    // Load() is not used here, as it would step only the loader's own world.
    ASSERT_TRUE(cw->StepUntil([&] {
      stepOthers();
      return loader->Done();
    }));
    // Four spawn points for client 5: 5 % 4 = 1, so the rig stands at Spawn1, (1, 0, 2), turned by
    // 90 degrees.
    EXPECT_NEAR(glm::distance(rig->node().position(), Vec3(1.f, 0.f, 2.f)), 0.f, 1e-5f);
    // A quaternion and its negative are the same rotation, so the dot product may be near 1 or
    // near -1.
    EXPECT_GT(std::abs(glm::dot(rig->node().rotation(), loader->spawnPoints[1]->rotation())), 0.9999f);
    EXPECT_TRUE(mpm->enabled());
    EXPECT_EQ(mpm->pieceManager.get(), loader->pieceManager());
    EXPECT_EQ(mpm->multiplayerMode, mode);
    loader->RequestPuzzleUnload();
    ASSERT_TRUE(cw->StepUntil([&] {
      stepOthers();
      return !loader->enabled();
    }));
    EXPECT_FALSE(mpm->enabled());
    EXPECT_FALSE(mpm->pieceManager);
  }
}

// ------------------------------------------------------------------------------ cutting mode

TEST_F(PuzzleLoaderTest, TheCuttingModeHandsThePreparedModelToTheSlicer) {
  loader->cuttingMode = true;
  loader->modelId = "ball";
  // Cutting starts from the whole model, so no cut is given, and both the piece manager and the
  // slicer end up with an empty cut path.
  loader->SetCutInfo(nullptr);
  ASSERT_TRUE(Load(false));
  ASSERT_EQ(loader->loadError(), "");
  SliceableProxy& proxy = *loader->sliceableProxy();
  EXPECT_TRUE(proxy.ready);
  PieceManager& pm = *loader->pieceManager();
  EXPECT_TRUE(pm.enabled());
  EXPECT_FALSE(pm.layoutPieces);
  EXPECT_FALSE(pm.createSnappablePieces);
  EXPECT_FALSE(pm.enableSkinning);
  EXPECT_EQ(pm.cutDataPath, "");
  // In front of the player, and the piece manager's frame at the model.
  EXPECT_NEAR(glm::distance(loader->model()->position(), Vec3(0.f, 0.5f, -0.5f)), 0.f, 1e-5f);
  EXPECT_NEAR(glm::distance(pm.node().position(), loader->model()->position()), 0.f, 1e-5f);
  HandheldSlicer* slicer = loader->handheldSlicer();
  ASSERT_NE(slicer, nullptr);
  EXPECT_TRUE(slicer->enabled());
  EXPECT_EQ(slicer->modelId, "ball");
  EXPECT_EQ(slicer->cutDataPath, "");
  // With no cut there is no id to record, and the profile must not gain an entry under the empty
  // one.
  EXPECT_FALSE(profile->HasBeenOpened(""));
  ASSERT_TRUE(Unload());
}

// ------------------------------------------------------------------------------ audio

TEST_F(PuzzleLoaderTest, EnvironmentSoundsAreRoutedIntoTheGamesMixer) {
  auto game = engine::AudioMixer::Create("Game");
  auto& effects = game->AddGroup("Effects");
  loader->audioMixer = game;
  // The foreign mixer has a group with the same name as one of the game's, and one without a
  // counterpart; groups are matched by name.
  auto foreign = engine::AudioMixer::Create("EnvironmentCopy");
  auto& foreignEffects = foreign->AddGroup("Effects");
  auto& voices = foreign->AddGroup("Voices");
  // AddGroup returns a reference but the source holds a shared pointer, so the helper looks
  // through the mixer's groups for the pointer that owns the given one.
  auto source = [&](const char* name, engine::AudioMixerGroup* group, bool active) {
    Node* n = world().CreateNode(name);
    auto* s = n->AddComponent<engine::AudioSource>();
    if (group)
      for (auto& g : group->mixer()->groups())
        if (g.get() == group) s->outputAudioMixerGroup = g;
    n->SetActive(active);
    return s;
  };
  auto* waterfall = source("Waterfall", &foreignEffects, false);  // inactive ones too
  auto* choir = source("Choir", &voices, true);
  auto* own = source("Own", &effects, true);
  auto* plain = source("Plain", nullptr, true);
  loader->FixAudioMixerOnAudioSources();
  // Waterfall moves to the game's group of the same name, and Choir keeps its own because the game
  // has no Voices. Own is already in the game's mixer and Plain has no group, so neither is
  // touched.
  EXPECT_EQ(waterfall->outputAudioMixerGroup.get(), &effects);
  EXPECT_EQ(choir->outputAudioMixerGroup.get(), &voices);
  EXPECT_EQ(own->outputAudioMixerGroup.get(), &effects);
  EXPECT_EQ(plain->outputAudioMixerGroup, nullptr);
  EXPECT_EQ(cw->log->Count("[PuzzleLoader] Fixing AudioSource Waterfall: Effects"), 1);
  EXPECT_EQ(cw->log->Count("[PuzzleLoader] Could not find matching mixer group for Voices"), 1);
  // Waterfall and Choir: the line is logged for Choir too, before the lookup comes up empty.
  EXPECT_EQ(cw->log->CountContaining("Fixing AudioSource"), 2);
}

// ------------------------------------------------------------------------------ bundles

TEST(PuzzleLoaderBundles, ABundleModelWinsAndABundleEnvironmentBecomesTheActiveScene) {
  gildrave::testing::ContentServerProcess server(GILDRAVE_CONTENT_ROOT_DIR);
  gildrave::testing::ContentWorld cw(server.url());
  engine::World& w = cw.world;
  AddPuzzleServices(w);
  engine::CameraRig::Create(w)->node().GetComponent<engine::TimedScreenFader>()->fadeTime = 0.05f;
  w.templates().Register(kResourceModel, [](engine::World& world, Node* parent) { return BuildBall(world, parent, kResourceModel); });
  ModelDB models(w);
  CutDB cuts(w);
  cw.Run(models.Init());
  cw.Run(cuts.Init());
  // A copy, taken before the cut is made available; the loader is later given the record as the
  // database holds it after that step.
  const CutInfo cut = cuts.Get("windmill-5");
  const ModelInfo& model = models.GetById(cut.modelId);
  ASSERT_EQ(model.environmentId, "meadow");
  cw.Run(cuts.EnsureCutIsAvailable(cut.id));
  models.StartDownload(model.id);
  ASSERT_TRUE(cw.StepUntil([&] { return models.GetDownloadProgress(model.id) >= 1.f; }));

  PuzzleLoader* loader = CreatePuzzleLoader(w);
  loader->SetModelInfo(model);
  loader->SetCutInfo(cuts.Get(cut.id));
  // Set after SetModelInfo, which writes this field itself and would replace the value.
  loader->modelResourcePath = kResourceModel;  // both set: the bundle is used
  loader->SetEnabled(true);
  // An error ends the wait too, so a failed load shows its message in the next check instead of
  // running into a timeout.
  ASSERT_TRUE(cw.StepUntil([&] { return loader->Done() || !loader->loadError().empty(); }));
  ASSERT_EQ(loader->loadError(), "");
  // The ball from the resource path would be called Models/Ball, so the name proves that the
  // bundle was used.
  EXPECT_EQ(loader->model()->name, "windmill");
  EXPECT_EQ(cw.log->Count("Loading model from " + model.androidURL), 1);
  EXPECT_EQ(cw.log->Count("Loading environment meadow from " + model.environmentBundleURL), 1);
  engine::Scene* meadow = w.scenes().Find("meadow");
  ASSERT_NE(meadow, nullptr);
  EXPECT_EQ(&w.scenes().active(), meadow);
  EXPECT_EQ(loader->puzzleContainer()->scene(), meadow);
  EXPECT_GE(meadow->roots().size(), 2u);  // the environment's own objects and the container

  loader->RequestPuzzleUnload();
  ASSERT_TRUE(cw.StepUntil([&] { return !loader->enabled(); }));
  EXPECT_EQ(w.scenes().Find("meadow"), nullptr);
}

}  // namespace
