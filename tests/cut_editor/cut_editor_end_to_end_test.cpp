// The cutting mode as the menus use it: a real model opened for cutting through the puzzle
// loader, cut with the handheld slicer through the scripted controllers, saved as a local cut
// when the mode ends, opened again with its pieces where they were left, and finally played as a
// puzzle through the loader and solved by the auto player.
#include "app/puzzle_stage.h"
#include "app/puzzle_container.h"
#include "content/cut_db.h"
#include "content/model_info.h"
#include "cut_editor/handheld_slicer.h"
#include "platform/assets/gltf_import.h"
#include "platform/engine/node.h"
#include "platform/vr/vr_runtime.h"
#include "puzzle/piece_manager.h"
#include "puzzle/puzzle_piece.h"
#include "puzzle_core/sliceable_proxy.h"
#include "puzzle_loader/puzzle_loader.h"
#include "store/db_util.h"
#include "support/temp_dir.h"
#include "support/test_models.h"
#include "tools/auto_player.h"
#include "tools/solve_session.h"

#include <gtest/gtest.h>

#include <glm/geometric.hpp>

#include <chrono>
#include <filesystem>
#include <thread>

namespace gildrave::testing {
namespace {

namespace fs = std::filesystem;
using engine::Hand;
using engine::Quat;
using engine::Vec3;
using engine::VrButton;
using Clock = std::chrono::steady_clock;

constexpr const char* kModelTemplate = "Models/BoxTextured";
constexpr const char* kCrateTemplate = "Models/Crate";

// The sample content's crate bundle (a 0.4 m box centred on its origin), as the game downloads it.
fs::path CrateBundle() {
  const fs::path folder = fs::path(GILDRAVE_CONTENT_ROOT_DIR) / "bundles" / "crate";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (entry.path().extension() == ".glb") return entry.path();
  return {};
}

class CutEditorEndToEnd : public ::testing::Test {
 protected:
  CutEditorEndToEnd() : world(Options(dir.path())) {
    world.log().AddSink(log);
    AddPuzzleServices(world);
    world.templates().Register(kModelTemplate, [](engine::World& w, engine::Node* parent) {
      return engine::ImportGltf(w, kBoxModel, parent);
    });
    world.templates().Register(kCrateTemplate, [](engine::World& w, engine::Node* parent) {
      return engine::ImportGltf(w, CrateBundle(), parent);
    });
    hands = CreateHeadlessHands(world);
    loader = CreatePuzzleLoader(world);
    vr = engine::VrRuntime::Of(world).scripted();
    model.id = "box";
    model.name = "Box";
    model.resourcePath = kModelTemplate;
    model.environmentName = kStudioEnvironment;
    cutDB = std::make_shared<CutDB>(world);
  }
  static engine::WorldOptions Options(const fs::path& data) {
    engine::WorldOptions o;
    o.app.persistentDataPath = data;
    o.workerThreads = 2;
    o.console = false;
    return o;
  }

  void Frame() { world.Step(1.f / 90.f); }
  // Steps frames until `done` holds, bounded by frames and by the wall clock (the workers cut in
  // real time).
  template <typename F>
  bool StepUntil(F done, int maxFrames = 200000, double seconds = 60.0) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    for (int i = 0; i < maxFrames && Clock::now() < deadline; ++i) {
      if (done()) return true;
      Frame();
      std::this_thread::yield();
    }
    return done();
  }

  // Opens the model for cutting, the cut at cutInfo (none: a new cut), as the cut menu does.
  HandheldSlicer* OpenForCutting(const CutInfo* cut) {
    loader->SetModelInfo(model);
    loader->SetCutInfo(cut);
    loader->cuttingMode = true;
    loader->SetEnabled(true);
    EXPECT_TRUE(StepUntil([&] { return !loader->busy(); })) << "the loader never finished";
    EXPECT_EQ(loader->loadError(), "");
    HandheldSlicer* slicer = loader->handheldSlicer();
    EXPECT_NE(slicer, nullptr);
    if (slicer && !slicer->enabled()) {
      ADD_FAILURE() << "the loader did not enable the handheld slicer for the cutting mode";
      return nullptr;
    }
    EXPECT_TRUE(slicer->isActiveAndEnabled()) << "the loader enables the tool for the cutting mode";
    EXPECT_EQ(slicer->modelId, model.id);
    EXPECT_EQ(slicer->cutDataPath, cut ? cut->cutDataPath : "");
    // The menus' catalogue, which the saved cut joins.
    slicer->cutDB = cutDB;
    EXPECT_TRUE(StepUntil([&] { return !slicer->loadingCut() && !slicer->sliceInProgress; }));
    Frame();  // the tool sees the trigger up once before it is pulled
    return slicer;
  }
  void Leave() {
    loader->RequestPuzzleUnload();
    EXPECT_TRUE(StepUntil([&] { return !loader->enabled() && !loader->busy(); })) << "the unload never ended";
  }
  void Tap(Hand hand, VrButton b) {
    vr->SetButton(hand, b, true);
    Frame();
    vr->SetButton(hand, b, false);
    Frame();
  }
  void SliceAt(HandheldSlicer& slicer, const Vec3& at) {
    SCOPED_TRACE(::testing::Message() << "slicing at " << at.x << " " << at.y << " " << at.z);
    vr->SetControllerPose(Hand::Right, at, engine::QuatIdentity());
    vr->SetIndexTrigger(Hand::Right, 1.f);
    Frame();
    ASSERT_TRUE(StepUntil([&] { return !slicer.sliceInProgress; }));
    // Pull the piece out of the model before letting go.
    vr->SetControllerPose(Hand::Right, at + Vec3(0.f, 0.6f, 0.f), engine::QuatIdentity());
    Frame();
    vr->SetIndexTrigger(Hand::Right, 0.f);
    Frame();
  }
  std::vector<std::pair<Vec3, Quat>> PiecePoses() {
    std::vector<std::pair<Vec3, Quat>> out;
    for (auto& r : loader->pieceManager()->puzzleTree()->pieceInfos)
      if (PuzzlePiece* p = r->puzzlePiece.get()) out.emplace_back(p->node().position(), p->node().rotation());
    return out;
  }

  TempDir dir{"gildrave-cut-editor-e2e"};
  engine::World world;
  std::shared_ptr<engine::CapturingLogSink> log = std::make_shared<engine::CapturingLogSink>();
  HeadlessHands hands;
  PuzzleLoader* loader = nullptr;
  engine::ScriptedVrBackend* vr = nullptr;
  ModelInfo model;
  std::shared_ptr<CutDB> cutDB;
};

TEST_F(CutEditorEndToEnd, ACutMadeInTheEditorIsSavedReopenedAndSolvedAsAPuzzle) {
  // ---- a new cut: five slices with two templates, one undone and redone
  HandheldSlicer* opened = OpenForCutting(nullptr);
  ASSERT_NE(opened, nullptr);
  HandheldSlicer& slicer = *opened;
  const Vec3 centre = loader->model()->position();
  const Vec3 corners[] = {{0.5f, 0.5f, 0.5f},
                          {-0.5f, 0.5f, 0.5f},
                          {0.5f, -0.5f, -0.5f},
                          {-0.5f, -0.5f, -0.5f},
                          {0.5f, 0.5f, -0.5f}};
  for (int i = 0; i < 5; ++i) {
    if (i == 3) Tap(Hand::Right, VrButton::One);  // the next template for the last two
    SliceAt(slicer, centre + corners[i]);
  }
  ASSERT_EQ(slicer.slicerInfos.size(), 5u);
  EXPECT_EQ(slicer.slicerInfos[0].name, "sphere_0");
  EXPECT_EQ(slicer.slicerInfos[4].name, "box_4");
  const auto before = PiecePoses();
  Tap(Hand::Left, VrButton::One);
  EXPECT_EQ(loader->pieceManager()->puzzleTree()->pieceInfos.size(), 4u);
  Tap(Hand::Left, VrButton::Two);
  ASSERT_TRUE(StepUntil([&] { return !slicer.sliceInProgress; }));
  const auto poses = PiecePoses();
  ASSERT_EQ(poses.size(), 5u);
  EXPECT_LT(glm::length(poses[4].first - before[4].first), 1e-4f) << "the redone piece is back where it was";
  Leave();

  // ---- the cut is a local cut of the catalogue and of the "cuts" folder
  ASSERT_EQ(cutDB->cutInfos.size(), 1u);
  const CutInfo cut = cutDB->cutInfos[0];
  EXPECT_TRUE(cut.isLocal);
  EXPECT_EQ(cut.modelId, "box");
  EXPECT_EQ(cut.pieceCount, 6) << "five slicers and the rest of the box";
  EXPECT_EQ(fs::path(cut.cutDataPath), dir.path() / "Gildrave" / "cuts" / (cut.id + ".json"));
  CutDB scanned(world);
  {
    engine::Routine init = scanned.Init();
    auto* runner = world.CreateNode("CatalogueRunner")->AddComponent<engine::Component>();
    runner->StartRoutine(std::move(init));
    ASSERT_TRUE(StepUntil([&] { return scanned.Ready; }));
  }
  ASSERT_NE(scanned.Find(cut.id), nullptr) << "a fresh catalogue lists the cut from its file";

  // ---- opened again: the pieces stand where they were left
  HandheldSlicer* editing = OpenForCutting(&cut);
  ASSERT_NE(editing, nullptr);
  HandheldSlicer& again = *editing;
  ASSERT_EQ(again.slicerInfos.size(), 5u);
  const auto reopened = PiecePoses();
  ASSERT_EQ(reopened.size(), poses.size());
  for (size_t i = 0; i < poses.size(); ++i) {
    EXPECT_LT(glm::length(reopened[i].first - poses[i].first), 1e-4f) << i;
    EXPECT_GT(std::abs(glm::dot(reopened[i].second, poses[i].second)), 1.f - 1e-5f) << i;
  }
  Leave();
  EXPECT_EQ(log->Count("Updating cut '" + cut.id + "' at " + cut.cutDataPath), 1);
  EXPECT_EQ(cutDB->cutInfos.size(), 1u);

  // ---- played as a puzzle and solved by the auto player
  loader->SetModelInfo(model);
  loader->SetCutInfo(cutDB->Get(cut.id));
  loader->cuttingMode = false;
  loader->SetEnabled(true);
  ASSERT_TRUE(StepUntil([&] { return loader->Done() || (!loader->busy() && !loader->loadError().empty()); }));
  ASSERT_TRUE(loader->Done()) << loader->loadError();
  PieceManager& pm = *loader->pieceManager();
  EXPECT_EQ(pm.puzzleTree()->pieceInfos.size(), 6u);
  int completions = 0;
  engine::Subscription completed = pm.PuzzleCompleted.Subscribe([&](PieceManager*, float) { ++completions; });
  AutoPlayer* player = StartAutoPlayer(hands, ScaleForModel(1.7f).movementPerFrame);
  engine::Ref<AutoPlayer> playing = player;
  EXPECT_TRUE(StepUntil([&] { return !playing; }, 1000000, 120.0)) << "the auto player never finished";
  EXPECT_EQ(completions, 1);
  Leave();
}

// The crate is smaller than the textured box: the tool cuts it wherever its volume crosses the
// crate's surface, and nothing where the volume is wholly inside (the meshes are surfaces) or
// wholly outside, such as at the textured box's corner.
TEST_F(CutEditorEndToEnd, TheCrateIsCutWhereTheToolsVolumeCrossesItsSurface) {
  ASSERT_FALSE(CrateBundle().empty()) << "no crate bundle in " << GILDRAVE_CONTENT_ROOT_DIR;
  model.id = "crate";
  model.name = "Crate";
  model.resourcePath = kCrateTemplate;
  HandheldSlicer* opened = OpenForCutting(nullptr);
  ASSERT_NE(opened, nullptr);
  HandheldSlicer& slicer = *opened;
  const Vec3 centre = loader->model()->position();
  // The sphere template: 0.2 m across at scale 1; the crate's faces are 0.2 m from its centre.
  struct Case {
    const char* what;
    Vec3 offset;
    bool cuts;
  };
  const Case cases[] = {
      {"wholly inside", {0.f, 0.f, 0.f}, false},
      {"at the textured box's corner", {0.5f, 0.5f, 0.5f}, false},
      {"just clear of a face", {0.32f, 0.f, 0.f}, false},
      {"across a corner", {0.2f, 0.2f, 0.2f}, true},
      {"within one triangle of a face, no edge crossed", {0.1f, -0.28f, -0.1f}, true},
      {"into a face from inside", {-0.12f, 0.f, 0.f}, true},
  };
  size_t slicers = 0;
  int nothing = 0;
  for (const Case& c : cases) {
    SliceAt(slicer, centre + c.offset);
    slicers += c.cuts;
    nothing += !c.cuts;
    EXPECT_EQ(slicer.slicerInfos.size(), slicers) << c.what;
    EXPECT_EQ(loader->pieceManager()->puzzleTree()->pieceInfos.size(), slicers) << c.what;
    EXPECT_EQ(log->CountContaining(" cut nothing: its volumes do not cross the model's surface"), nothing) << c.what;
  }
  Leave();
  ASSERT_EQ(cutDB->cutInfos.size(), 1u);
  EXPECT_EQ(cutDB->cutInfos[0].modelId, "crate");
  EXPECT_EQ(cutDB->cutInfos[0].pieceCount, 4) << "three slicers and the rest of the crate";
}

}  // namespace
}  // namespace gildrave::testing
