#include "puzzle/piece_manager.h"

#include "app/puzzle_container.h"
#include "store/db_util.h"
#include "platform/engine/node.h"
#include "platform/os/ids.h"
#include "platform/render/components.h"
#include "platform/render/render_system.h"
#include "platform/text/label.h"
#include "puzzle/puzzle_piece.h"
#include "puzzle_core/sliceable_proxy.h"
#include "support/step_until.h"
#include "support/test_models.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

using namespace gildrave;
using engine::Vec3;

const fs::path kBox = gildrave::testing::kBoxModel;
const fs::path kEngine = gildrave::testing::kEngineModel;
// 2CylinderEngine is about 750 units across: refine its cut faces to edges of 20.
constexpr float kEngineEdge = 20.f;

// Declared early for the tests that use it; the definition stands in a later unnamed namespace,
// which within one translation unit is the same namespace.
CutData TenCorners();

class PieceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("gildrave-pm-" + engine::os::NewGuid());
    fs::create_directories(dir);
  }
  void TearDown() override {
    // The puzzle uses the folder for its data and may save into it, so it has to go before the
    // folder does.
    puzzle.reset();
    fs::remove_all(dir);
  }

  // Starts cutting `model` with `cut` (written to a file).
  HeadlessPuzzle& Start(const fs::path& model, const CutData& cut, HeadlessPuzzle::Options o = {}) {
    fs::path cutFile = dir / "cut.json";
    DBUtil::Write(cut, cutFile);
    o.model = model;
    o.cutDataPath = cutFile.string();
    o.dataFolder = dir;
    o.workerThreads = 2;
    puzzle = std::make_unique<HeadlessPuzzle>(o);
    puzzle->world().log().AddSink(log);
    return *puzzle;
  }
  // ... and steps until the pieces are ready.
  HeadlessPuzzle& Play(const fs::path& model, const CutData& cut, HeadlessPuzzle::Options o = {}) {
    Start(model, cut, o);
    EXPECT_TRUE(puzzle->StepUntilDone()) << "the pieces were never ready";
    return *puzzle;
  }

  // A cut whose slicers are the given spheres (centre, diameter) in the model root's frame.
  static CutData Spheres(std::vector<std::pair<Vec3, float>> spheres) {
    CutData cut;
    cut.id = "test-cut";
    for (size_t i = 0; i < spheres.size(); ++i) {
      SlicerInfo s;
      // The name follows the place in the list, not the record made from it: once an earlier
      // sphere has touched nothing, the numbers in the names run ahead of the record indices.
      s.name = "S" + std::to_string(i);
      SlicerVolumeInfo v;
      v.type = "sphere";
      v.position = spheres[i].first;
      v.scale = Vec3(spheres[i].second);
      s.volumes.push_back(v);
      cut.slicers.push_back(s);
    }
    return cut;
  }

  // The tree keeps ownership of the records, so these pointers go stale when the puzzle is
  // replaced; fetch them again after each Play.
  std::vector<PieceInfo*> Records() {
    std::vector<PieceInfo*> out;
    for (auto& r : puzzle->pieceManager().puzzleTree()->pieceInfos) out.push_back(r.get());
    return out;
  }

  // Puts every loose piece in its solved place next to the first loose one, one per frame, so
  // that each piece's own per-frame test snaps it.
  void JoinAll() {
    PieceManager& pm = puzzle->pieceManager();
    // The bound ends the loop if the pieces stop snapping, so that a broken join shows up in the
    // caller's expectations instead of as a hang.
    for (int guard = 0; guard < 500; ++guard) {
      std::vector<PuzzlePiece*> loose;
      // A record with a parent has been absorbed by another piece. The list is rebuilt in every
      // round because the last step may have joined a piece.
      for (PieceInfo* r : Records())
        if (r->parentIndex < 0) loose.push_back(r->puzzlePiece.get());
      if (loose.size() < 2) return;
      PuzzlePiece* root = loose[0];
      PuzzlePiece* mover = loose[1];
      mover->node().SetRotation(root->node().rotation());
      // The solved offset is the difference of the two original positions, carried through the
      // root's transform so that it holds after the root was moved or turned. With originals at x
      // = 1 and x = 3 and an unturned root now at x = 5, the mover goes to x = 7.
      mover->node().SetPosition(root->node().TransformPoint(mover->originalPosition() - root->originalPosition()));
      puzzle->world().Step(1.f / 90.f);
    }
    (void)pm;
  }

  fs::path dir;
  std::unique_ptr<HeadlessPuzzle> puzzle;
  // Shared with the log of each world it is added to; lines of an earlier puzzle stay in it until
  // Clear.
  std::shared_ptr<engine::CapturingLogSink> log = std::make_shared<engine::CapturingLogSink>();
};

TEST_F(PieceManagerTest, CutWithoutSlicersGivesOneFinalPieceHoldingTheWholeModel) {
  // With no slicers in the list, the piece that gathers whatever the slicers leave gets
  // everything.
  CutData none;
  none.id = "no-slicers";
  HeadlessPuzzle& p = Play(kBox, none);
  auto records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]->name, "Piece_Final");
  EXPECT_EQ(log->Count("Done slicing: 1 pieces."), 1);
  // The one slicer took the part whole: the piece shows the original part from the start.
  EXPECT_TRUE(p.pieceManager().IsFullySliced());
  EXPECT_EQ(p.completions(), 0) << "a one-piece puzzle is never joined";
}

TEST_F(PieceManagerTest, SlicersThatTouchNothingMakeNoRecordAndLayoutIsByIndex) {
  // BoxTextured is the cube [-0.5, 0.5]^3: spheres on the corners each take a corner, spheres far
  // away take nothing.
  std::vector<std::pair<Vec3, float>> spheres;
  int corner = 0;
  for (int x : {-1, 1})
    for (int y : {-1, 1})
      for (int z : {-1, 1}) {
        spheres.push_back({Vec3(x, y, z) * 0.5f, 0.4f});
        // A miss follows every third corner, which puts the misses at S3 and S7: the list runs S0
        // to S2, miss, S4 to S6, miss, S8 and S9, and the side centres become S10 and S11. Record
        // 3 therefore comes from S4.
        if (++corner % 3 == 0) spheres.push_back({Vec3(10.f, 10.f, 10.f), 0.5f});
      }
  spheres.push_back({Vec3(0.5f, 0.f, 0.f), 0.4f});
  spheres.push_back({Vec3(-0.5f, 0.f, 0.f), 0.4f});
  HeadlessPuzzle::Options o;
  o.randomizeInitialRotation = false;
  HeadlessPuzzle& p = Play(kBox, Spheres(spheres), o);
  auto records = Records();
  ASSERT_EQ(records.size(), 11u) << "10 slicers that touch the box, 2 that do not, and the rest";
  for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i]->index, static_cast<int>(i));
  EXPECT_EQ(records.back()->name, "Piece_Final");
  EXPECT_EQ(records[3]->name, "Piece_S4") << "S3 touched nothing";

  // The layout fills columns of three from the bottom up, half a unit between pieces, on a circle
  // of radius 1. The columns fan out to alternating sides in steps of 0.5 radians: record 0 starts
  // the one at angle 0, record 3 at -0.5, record 6 at +0.5 and record 9 at -1. Record 9 thus
  // stands at (-sin 1, 0, -cos 1), about (-0.84, 0, -0.54).
  struct Case {
    int record;
    Vec3 local;
  } cases[] = {
      {0, {0, 0, -1}}, {1, {0, 0.5f, -1}}, {2, {0, 1, -1}},
      {3, {-std::sin(0.5f), 0, -std::cos(0.5f)}},
      {6, {std::sin(0.5f), 0, -std::cos(0.5f)}},
      {9, {-std::sin(1.f), 0, -std::cos(1.f)}},
  };
  for (auto& c : cases) {
    Vec3 at = records[static_cast<size_t>(c.record)]->puzzlePiece->node().localPosition();
    EXPECT_NEAR(glm::distance(at, c.local), 0.f, 1e-5f) << "record " << c.record;
  }
  // The two bad indices are answered differently: one past the last record (0 to 10 exist) gives
  // null, a negative one throws.
  EXPECT_EQ(p.pieceManager().GetPieceInfoByIndex(11), nullptr);
  EXPECT_THROW(p.pieceManager().GetPieceInfoByIndex(-1), std::out_of_range);
}

TEST_F(PieceManagerTest, SolvingTheEngineCompletesOnceThenTheSaveFileGoes) {
  HeadlessPuzzle::Options probe;
  probe.model = kEngine;
  probe.dataFolder = dir;
  probe.workerThreads = 1;
  HeadlessPuzzle bounds(probe);  // cutting mode: only to measure the model
  // Measured relative to the model's own root, because that is the frame in which a cut places its
  // slicers.
  engine::Bounds b = engine::RendererBounds(bounds.model(), bounds.model());
  CutData cut = GenerateCut(b, 12, 7, "engine-12");

  HeadlessPuzzle::Options o;
  // A relative save path is resolved against the data folder, which is why the file is looked for
  // under dir below.
  o.saveFilePath = "saves/engine-12.json";
  o.maxEdgeLength = kEngineEdge;
  HeadlessPuzzle& p = Play(kEngine, cut, o);
  PieceManager& pm = p.pieceManager();
  // Taken from the run instead of assumed to be 13, since a generated slicer that touches nothing
  // makes no record.
  const size_t pieces = Records().size();
  ASSERT_GE(pieces, 6u);
  ASSERT_NE(pm.pieceCountDisplay.get(), nullptr);
  p.world().Step(1.f / 90.f);
  EXPECT_EQ(pm.pieceCountDisplay->text, std::to_string(pieces));

  // Let the autosave write the laid-out puzzle once.
  p.world().StepFrames(100);
  const fs::path save = dir / "saves" / "engine-12.json";
  EXPECT_TRUE(fs::exists(save));

  p.world().StepFrames(90 * 3);  // three seconds of play time
  JoinAll();
  EXPECT_EQ(p.completions(), 1);
  EXPECT_GT(p.lastTimeTaken(), 3.f);
  EXPECT_EQ(pm.pieceCountDisplay->text, "") << "one loose group left";
  EXPECT_EQ(log->Count("Puzzle complete, starting final animation"), 1);
  // At 90 frames a second, 100 frames are about 1.1 seconds, longer than the second between two
  // autosave ticks, so at least one tick falls within them.
  p.world().StepFrames(100);
  EXPECT_FALSE(fs::exists(save)) << "deleted at the next autosave tick";
  EXPECT_GE(log->Count("Puzzle is complete, deleting " + save.string()), 1);

  // Moving the finished model afterwards only deletes again: no file is ever written.
  for (int i = 0; i < 5; ++i) {
    // The flag marks the record as changed, as a moved piece would. 91 frames are just over a
    // second, so each round takes in an autosave tick that could write the file again.
    Records()[0]->isDirty = true;
    p.world().StepFrames(91);
    EXPECT_FALSE(fs::exists(save));
  }
  // Almost nine more seconds, to show that the finished puzzle does not report its completion a
  // second time.
  p.world().StepFrames(800);
  EXPECT_EQ(p.completions(), 1);
}

// While the puzzle is cut in the background its records come one per slicer, but the pieces only
// all together at the end: the count shows what the player sees, never records without pieces.
TEST_F(PieceManagerTest, TheCountShowsNoPiecesBeforeTheyAreThere) {
  CutData cut = Spheres({{{-0.5f, 0.5f, 0.5f}, 0.6f}, {{0.5f, -0.5f, -0.5f}, 0.6f}, {{0.5f, 0.5f, 0.5f}, 0.6f}});
  PieceManager& pm = Start(kBox, cut).pieceManager();
  int framesWithRecordsOnly = 0;
  for (int frame = 0; frame < 100000 && !pm.Done(); ++frame) {
    puzzle->world().Step(1.f / 90.f);
    PuzzleTree* tree = pm.puzzleTree();
    if (!tree || tree->pieceInfos.empty() || tree->pieceInfos.back()->puzzlePiece) continue;
    ++framesWithRecordsOnly;
    EXPECT_EQ(pm.pieceCountDisplay->text, "") << tree->pieceInfos.size() << " records, no pieces yet";
  }
  ASSERT_TRUE(pm.Done());
  EXPECT_GT(framesWithRecordsOnly, 0) << "the cut never showed records before their pieces";
  puzzle->world().Step(1.f / 90.f);
  EXPECT_EQ(pm.pieceCountDisplay->text, "4");
}

// The autosave writes at most once a second; leaving the puzzle, or ending the game, also keeps
// what moved since the last tick.
TEST_F(PieceManagerTest, LeavingThePuzzleOrEndingTheGameSavesTheMovesSinceTheLastAutosave) {
  CutData cut = Spheres({{{-0.5f, 0.5f, 0.5f}, 0.6f}, {{0.5f, -0.5f, -0.5f}, 0.6f}});
  const fs::path save = dir / "save.json";
  HeadlessPuzzle::Options o;
  o.saveFilePath = save.string();
  for (const bool endTheGame : {false, true}) {
    SCOPED_TRACE(endTheGame ? "the game ends" : "the puzzle is unloaded");
    fs::remove(save);
    HeadlessPuzzle& p = Play(kBox, cut, o);
    p.world().StepFrames(100);  // the laid-out puzzle is written once
    ASSERT_TRUE(fs::exists(save));
    Records()[1]->puzzlePiece->node().SetPosition({5.f, 1.f, 2.f});
    p.world().StepFrames(2);  // the piece records its move, well within the second
    if (endTheGame) {
      puzzle.reset();
    } else {
      p.world().Destroy(&p.container());
      p.world().Step(1.f / 90.f);
    }
    const auto saved = DBUtil::Read<PieceManager::SaveJson>(save);
    ASSERT_EQ(saved.pieceInfos.size(), 3u);
    EXPECT_NEAR(glm::distance(saved.pieceInfos[1].position, Vec3(5.f, 1.f, 2.f)), 0.f, 1e-5f);
  }
}

TEST_F(PieceManagerTest, SavedGamesRestoreChainsAndReportBrokenFiles) {
  CutData cut = Spheres({{{-0.5f, 0.5f, 0.5f}, 0.6f}, {{0.5f, -0.5f, -0.5f}, 0.6f}});
  auto savedGame = [&](std::vector<std::pair<int, Vec3>> entries, float timeTaken) {
    puzzle.reset();  // a game that ends saves its puzzle: the one before ends first
    PieceManager::SaveJson s;
    for (size_t i = 0; i < entries.size(); ++i) {
      PieceInfo r;
      r.index = static_cast<int>(i);
      r.name = "Piece_" + std::to_string(i);
      r.parentIndex = entries[i].first;
      r.position = entries[i].second;
      r.rotation = engine::QuatIdentity();
      s.pieceInfos.push_back(r);
    }
    s.timeTaken = timeTaken;
    DBUtil::Write(s, dir / "save.json");
  };
  HeadlessPuzzle::Options o;
  o.saveFilePath = (dir / "save.json").string();

  // A chain 0 -> 1 -> 2 with 2 loose: both join 2 directly, and the puzzle completes on restore.
  savedGame({{1, {}}, {2, {}}, {-1, {3, 1, -2}}}, 42.f);
  HeadlessPuzzle& p = Play(kBox, cut, o);
  auto r = Records();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0]->parentIndex, 2);
  EXPECT_EQ(r[1]->parentIndex, 2);
  EXPECT_NEAR(glm::distance(r[2]->puzzlePiece->node().position(), Vec3(3, 1, -2)), 0.f, 1e-5f);
  EXPECT_EQ(p.completions(), 1) << "the joins of the restore complete the puzzle";
  EXPECT_EQ(p.lastTimeTaken(), 42.f) << "with the saved play time";
  EXPECT_EQ(p.pieceManager().ResolveRootPiece(0), r[2]);
  EXPECT_EQ(p.pieceManager().ResolveRootPiece(2), r[2]);
  EXPECT_EQ(p.pieceManager().ResolveRootPiece(7), nullptr);
  p.world().StepFrames(10);
  EXPECT_GT(p.pieceManager().timeTaken(), 42.f) << "the play time goes on from the saved value";

  struct Broken {
    const char* what;
    std::vector<std::pair<int, Vec3>> entries;
    const char* reason;
    int restoredLoose;  // entries before the failure that stay restored
  } cases[] = {
      {"a self link", {{-1, {5, 0, 0}}, {1, {}}, {-1, {}}}, "Piece cycle detected in saved game while resolving piece 1!", 1},
      {"more entries than pieces", {{-1, {5, 0, 0}}, {-1, {}}, {-1, {}}, {-1, {}}}, "more pieces", 1},
      {"a link outside the list", {{-1, {5, 0, 0}}, {9, {}}, {-1, {}}}, "outside", 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    log->Clear();
    savedGame(c.entries, 5.f);
    HeadlessPuzzle& q = Play(kBox, cut, o);
    EXPECT_EQ(log->CountContaining("Failed to load save file " + o.saveFilePath + ": "), 1);
    EXPECT_TRUE(log->Contains(c.reason));
    EXPECT_NEAR(glm::distance(Records()[0]->puzzlePiece->node().position(), Vec3(5, 0, 0)), 0.f, 1e-5f);
    EXPECT_LT(q.pieceManager().timeTaken(), 5.f) << "no play time carried over";
  }

  log->Clear();
  puzzle.reset();
  std::ofstream(dir / "save.json") << "{";
  Play(kBox, cut, o);
  EXPECT_EQ(log->CountContaining("Error loading "), 1);
  EXPECT_EQ(log->CountContaining("Failed to load save file"), 1);
}

// A damaged file's own "index" fields are not trusted (the i-th entry is the i-th piece), and a
// saved pose that is no usable number stops the restore like any other fault.
TEST_F(PieceManagerTest, SavedGamesFollowPositionsNotIndexFieldsAndRefuseUnusablePoses) {
  CutData cut = Spheres({{{-0.5f, 0.5f, 0.5f}, 0.6f}, {{0.5f, -0.5f, -0.5f}, 0.6f}});
  HeadlessPuzzle::Options o;
  o.saveFilePath = (dir / "save.json").string();
  auto entry = [](int index, int parent, const char* position, const char* rotation) {
    return fmt::format(R"({{"index":{},"name":"Piece_{}","position":{},"rotation":{},"parentIndex":{}}})", index, index,
                       position, rotation, parent);
  };
  const char* here = R"({"x":5,"y":0,"z":0})";
  const char* origin = R"({"x":0,"y":0,"z":0})";
  const char* identity = R"({"x":0,"y":0,"z":0,"w":1})";
  struct Case {
    const char* what;
    std::vector<std::string> entries;
    const char* failure;  // null: restores
    int firstJoinsInto;   // the record piece 0 ends up joined into (-1: loose)
  } cases[] = {
      // Piece 0 joins entry 1, whose index field says 2.
      {"a root whose index field names another piece",
       {entry(0, 1, origin, identity), entry(2, -1, here, identity), entry(2, -1, origin, identity)}, nullptr, 1},
      {"a zero rotation",
       {entry(0, -1, here, identity), entry(1, -1, origin, R"({"x":0,"y":0,"z":0,"w":0})"), entry(2, -1, origin, identity)},
       "piece 1 has a saved pose that is not a usable number", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log->Clear();
    std::string text = R"({"pieceInfos":[)";
    for (size_t i = 0; i < c.entries.size(); ++i) text += (i ? "," : "") + c.entries[i];
    puzzle.reset();
    std::ofstream(dir / "save.json") << text << R"(],"timeTaken":5})";
    Play(kBox, cut, o);
    auto r = Records();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0]->parentIndex, c.firstJoinsInto);
    for (PieceInfo* p : r) {
      if (p->parentIndex >= 0) {
        EXPECT_LT(r[static_cast<size_t>(p->parentIndex)]->parentIndex, 0) << "joined into an absorbed piece";
      }
    }
    for (PieceInfo* p : r) {
      const Vec3 at = p->puzzlePiece->node().position();
      EXPECT_TRUE(std::isfinite(at.x) && std::isfinite(at.y) && std::isfinite(at.z));
    }
    EXPECT_EQ(log->CountContaining("Failed to load save file"), c.failure ? 1 : 0);
    if (c.failure) {
      EXPECT_TRUE(log->Contains(c.failure));
      EXPECT_NEAR(glm::distance(r[0]->puzzlePiece->node().position(), Vec3(5, 0, 0)), 0.f, 1e-5f) << "entries before stay";
    }
  }
}

TEST_F(PieceManagerTest, UnloadingMidCutWaitsForTheWorkers) {
  HeadlessPuzzle::Options o;
  o.model = kEngine;
  o.dataFolder = dir;
  o.workerThreads = 2;
  o.maxEdgeLength = kEngineEdge;
  engine::Bounds b;
  {
    // Without a cut path this puzzle only loads the model to be measured; the braces end it, with
    // its workers, before the interrupted runs begin.
    HeadlessPuzzle probe(o);
    b = engine::RendererBounds(probe.model(), probe.model());
  }
  fs::path cutFile = dir / "cut.json";
  DBUtil::Write(GenerateCut(b, 30, 3, "unload"), cutFile);
  o.cutDataPath = cutFile.string();
  // The three counts leave the workers at different stages of a cut with 30 slicers. Done being
  // false confirms that there is still work to interrupt.
  for (int frames : {3, 8, 20}) {
    puzzle = std::make_unique<HeadlessPuzzle>(o);
    puzzle->world().StepFrames(frames);
    EXPECT_FALSE(puzzle->pieceManager().Done());
    // The container goes first, while the world still runs one more frame, and the whole puzzle
    // after that. A job that outlived either step would work on meshes that are already freed, so
    // the unload has to wait for it.
    puzzle->world().Destroy(&puzzle->container());
    puzzle->world().Step(1.f / 90.f);
    puzzle.reset();  // the world goes too, while nothing may still run on the workers
  }
}

TEST_F(PieceManagerTest, UndoOfASlicerThatTookAPartWholePutsThePartBack) {
  HeadlessPuzzle::Options o;
  o.model = kBox;
  o.dataFolder = dir;
  o.workerThreads = 1;
  puzzle = std::make_unique<HeadlessPuzzle>(o);  // cutting mode
  PieceManager& pm = puzzle->pieceManager();
  gildrave::testing::StepUntilWithin([&] { puzzle->world().Step(1.f / 90.f); }, [&] { return puzzle->proxy().ready; }, 100);
  puzzle->world().Step(1.f / 90.f);
  auto parts = [&] {
    int sliceable = 0;
    for (PuzzleNode* n : pm.puzzleTree()->WalkTree())
      if (auto* m = dynamic_cast<ModelPuzzleNode*>(n)) sliceable += m->sliceable;
    return sliceable;
  };
  const int before = parts();
  ASSERT_GT(before, 0);
  engine::Node* rootParent = pm.puzzleTree()->root->modelObject->parent();
  const Vec3 rootPosition = pm.puzzleTree()->root->modelObject->localPosition();
  const engine::Quat rootRotation = pm.puzzleTree()->root->modelObject->localRotation();
  auto steps = pm.Slice(SDF::FromFunction([](const Vec3&) { return -1.f; }), "All");
  for (int frame = 0; frame < 2000000 && steps.Next(); ++frame) {
    EXPECT_THROW(pm.Undo(), std::logic_error) << "no undo while the workers cut";
    puzzle->world().Step(1.f / 90.f);
  }
  ASSERT_EQ(pm.puzzleTree()->pieceInfos.size(), 1u);
  EXPECT_EQ(parts(), 0);
  // The piece holds the whole model; it is moved and turned before the undo.
  engine::Node* root = pm.puzzleTree()->root->modelObject.get();
  ASSERT_NE(root, nullptr);
  PuzzlePiece* piece = pm.puzzleTree()->pieceInfos[0]->puzzlePiece.get();
  ASSERT_TRUE(piece && piece->Holds(pm.puzzleTree()->root.get()));
  piece->node().SetPosition(piece->node().position() + Vec3(1, 2, 3));
  piece->node().SetRotation(engine::Euler(0, 90, 0));
  puzzle->world().Step(1.f / 90.f);
  pm.Undo();
  puzzle->world().Step(1.f / 90.f);
  EXPECT_EQ(parts(), before) << "the part can be cut again";
  EXPECT_EQ(root->parent(), rootParent);
  EXPECT_NEAR(glm::distance(root->localPosition(), rootPosition), 0.f, 1e-5f) << "the model is back where it was";
  EXPECT_GT(std::abs(glm::dot(root->localRotation(), rootRotation)), 0.99999f);
  for (PuzzleNode* n : pm.puzzleTree()->WalkTree()) {
    auto* m = dynamic_cast<ModelPuzzleNode*>(n);
    if (!m) continue;
    EXPECT_EQ(m->sliceCount(), 0);
    EXPECT_TRUE(m->modelObject) << m->name << " survived the undo";
    EXPECT_FALSE(m->completeInPiece);
  }
}

TEST_F(PieceManagerTest, AFailedAutosaveIsTriedAgainOnceTheDiskRecovers) {
  HeadlessPuzzle::Options o;
  o.saveFilePath = (dir / "blocked" / "save.json").string();
  fs::create_directories(dir / "blocked" / "save.json" / "inside");  // a folder where the file goes
  HeadlessPuzzle& p = Play(kBox, TenCorners(), o);
  Records()[0]->puzzlePiece->node().SetPosition({3, 0, 0});
  // 200 frames are about 2.2 seconds and hold at least two autosave ticks, so a count of 1 shows
  // that the repeated failure stays quiet.
  p.world().StepFrames(200);
  EXPECT_EQ(log->CountContaining("Failed to save "), 1) << "reported once, not every second";
  fs::remove_all(dir / "blocked" / "save.json");
  // No piece is moved after the obstacle is gone, so the file can appear only if the change that
  // failed to save was kept as pending.
  p.world().StepFrames(200);
  EXPECT_TRUE(fs::is_regular_file(dir / "blocked" / "save.json")) << "saved once the disk recovered";
}

TEST_F(PieceManagerTest, AnUnreadableCutFileIsNoCut) {
  fs::path cutFile = dir / "broken.json";
  std::ofstream(cutFile) << "{";
  HeadlessPuzzle::Options o;
  o.model = kBox;
  o.cutDataPath = cutFile.string();
  o.dataFolder = dir;
  o.workerThreads = 1;
  puzzle = std::make_unique<HeadlessPuzzle>(o);
  puzzle->world().log().AddSink(log);
  // A puzzle whose cut failed to load does not become done, so a fixed number of frames is stepped
  // instead of waiting with StepUntilDone.
  puzzle->world().StepFrames(20);
  EXPECT_EQ(log->Count("[PieceManager] Failed to load cut data from " + cutFile.string() + "!"), 1);
  EXPECT_FALSE(puzzle->pieceManager().Done());
}

TEST_F(PieceManagerTest, UndoRestoresTheUncutMeshes) {
  HeadlessPuzzle::Options o;
  o.model = kEngine;
  o.dataFolder = dir;
  o.workerThreads = 2;
  o.maxEdgeLength = kEngineEdge;
  puzzle = std::make_unique<HeadlessPuzzle>(o);  // cutting mode: no cut file
  puzzle->world().log().AddSink(log);
  PieceManager& pm = puzzle->pieceManager();
  gildrave::testing::StepUntilWithin([&] { puzzle->world().Step(1.f / 90.f); }, [&] { return puzzle->proxy().ready; }, 100);
  puzzle->world().Step(1.f / 90.f);
  auto meshState = [&] {
    std::vector<int> counts;
    for (PuzzleNode* n : pm.puzzleTree()->WalkTree())
      if (auto* m = dynamic_cast<ModelPuzzleNode*>(n); m && m->sliceableMesh) counts.push_back(m->sliceableMesh->vertexCount());
    return counts;
  };
  auto before = meshState();
  ASSERT_FALSE(before.empty());
  engine::Bounds b = engine::RendererBounds(puzzle->model(), pm.node());
  SlicerInfo slicer;
  slicer.name = "Big";
  SlicerVolumeInfo v;
  v.type = "sphere";
  v.position = b.center;
  v.scale = b.size() * 0.5f;
  slicer.volumes.push_back(v);
  PieceInfo* made = nullptr;
  auto steps = pm.Slice(SDFExtensions::Transform(slicer.BuildSDF(), pm.node()), "Big");
  // Frames are virtual and fast; the workers cut in real time meanwhile.
  for (int frame = 0; frame < 2000000 && steps.Next(); ++frame) {
    if (steps.Current()) made = steps.Current();
    puzzle->world().Step(1.f / 90.f);
  }
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->name, "Piece_Big");
  EXPECT_NE(meshState(), before);
  pm.Undo();
  EXPECT_EQ(meshState(), before);
  EXPECT_TRUE(pm.puzzleTree()->pieceInfos.empty());
  EXPECT_THROW(pm.Undo(), std::logic_error);
}

}  // namespace

namespace {

// The corners of BoxTextured (the cube [-0.5, 0.5]^3) and two side centres: ten slicers, eleven
// pieces.
CutData TenCorners() {
  CutData cut;
  cut.id = "corners";
  int i = 0;
  auto add = [&](Vec3 at) {
    SlicerInfo s;
    s.name = "C" + std::to_string(i++);
    SlicerVolumeInfo v;
    v.type = "sphere";
    v.position = at;
    // The radius is 0.2, while neighbouring corners are 1 apart and a side centre is about 0.71
    // from the nearest corner, so no two spheres meet and each takes a piece of its own.
    v.scale = Vec3(0.4f);
    s.volumes.push_back(v);
    cut.slicers.push_back(s);
  };
  for (int x : {-1, 1})
    for (int y : {-1, 1})
      for (int z : {-1, 1}) add(Vec3(x, y, z) * 0.5f);
  add({0.5f, 0, 0});
  add({-0.5f, 0, 0});
  return cut;
}

// Makes a mesh of a chosen size for merging by hand. The vertices lie along the x axis, and each
// sub-mesh has the single triangle 0, 1, vertices - 1, so the highest index is in use and a wrong
// offset shows in the merged indices. It takes three vertices for the triangle's corners to
// differ.
engine::MeshPtr Fan(int vertices, int subMeshes) {
  auto m = std::make_shared<engine::Mesh>("fan");
  // The width is chosen before the triangles are set, because SetTriangles checks its indices
  // against it.
  if (vertices >= 65535) m->SetIndexFormat(engine::IndexFormat::UInt32);
  std::vector<Vec3> v(static_cast<size_t>(vertices), Vec3(0.f));
  for (int i = 0; i < vertices; ++i) v[static_cast<size_t>(i)] = Vec3(static_cast<float>(i), 0.f, 0.f);
  m->SetVertices(v);
  m->SetNormals(std::vector<Vec3>(static_cast<size_t>(vertices), engine::vec3::up));
  m->SetUVs(0, std::vector<engine::Vec2>(static_cast<size_t>(vertices), engine::Vec2(0.5f)));
  m->SetSubMeshCount(subMeshes);
  for (int s = 0; s < subMeshes; ++s) m->SetTriangles({0, 1, vertices - 1}, s);
  return m;
}

}  // namespace

// More pieces than the matrix table holds are drawn unskinned, with a warning, instead of reading
// past the table.
TEST_F(PieceManagerTest, SkinningIsLeftOffAboveTheMatrixTable) {
  // Small spheres in a 6 x 6 grid on each face of the unit box: 216 slicers.
  CutData cut;
  cut.id = "dots";
  cut.maxEdgeLength = 0.02f;
  for (int axis = 0; axis < 3; ++axis)
    for (float side : {-0.5f, 0.5f})
      for (int u = 0; u < 6; ++u)
        for (int w = 0; w < 6; ++w) {
          Vec3 at(0.f);
          at[axis] = side;
          at[(axis + 1) % 3] = -0.375f + 0.15f * static_cast<float>(u);
          at[(axis + 2) % 3] = -0.375f + 0.15f * static_cast<float>(w);
          SlicerInfo s;
          s.name = "D" + std::to_string(cut.slicers.size());
          SlicerVolumeInfo v;
          v.type = "sphere";
          v.position = at;
          v.scale = Vec3(0.08f);
          s.volumes.push_back(v);
          cut.slicers.push_back(s);
        }
  fs::path cutFile = dir / "cut.json";
  DBUtil::Write(cut, cutFile);
  HeadlessPuzzle::Options o;
  o.enableSkinning = true;
  o.model = kBox;
  o.cutDataPath = cutFile.string();
  o.dataFolder = dir;
  o.workerThreads = 2;
  puzzle = std::make_unique<HeadlessPuzzle>(o);
  puzzle->world().log().AddSink(log);
  for (auto* r : puzzle->model().GetComponentsInChildren<engine::MeshRenderer>(true))
    for (auto& m : r->materials) m->SetFloat("_Gildrave_Piece_Skinning", 0.f);
  ASSERT_TRUE(puzzle->StepUntilDone());
  ASSERT_GT(Records().size(), 200u);
  EXPECT_EQ(log->CountContaining("than skinning supports (200): drawing them unskinned"), 1);
  for (PuzzleNode* n : puzzle->pieceManager().puzzleTree()->WalkTree())
    if (auto* m = dynamic_cast<ModelPuzzleNode*>(n)) {
      EXPECT_FALSE(m->skinnedMesh) << m->name;
    }
  // The warning is true: every piece is drawn, by renderers of its own slices.
  for (const auto& record : puzzle->pieceManager().puzzleTree()->pieceInfos) {
    ASSERT_TRUE(record->puzzlePiece) << record->name;
    bool drawn = false;
    for (const auto* r : record->puzzlePiece->node().GetComponentsInChildren<engine::MeshRenderer>(true))
      if (const auto* f = r->node().GetComponent<engine::MeshFilter>(); f && f->mesh && f->mesh->triangleCount() > 0) drawn = true;
    EXPECT_TRUE(drawn) << record->name;
  }
}

TEST_F(PieceManagerTest, SkinningMergesAPartsSlicesAndTagsThemByPiece) {
  HeadlessPuzzle::Options o;
  o.enableSkinning = true;
  fs::path cutFile = dir / "cut.json";
  DBUtil::Write(TenCorners(), cutFile);
  o.model = kBox;
  o.cutDataPath = cutFile.string();
  o.dataFolder = dir;
  o.workerThreads = 2;
  puzzle = std::make_unique<HeadlessPuzzle>(o);
  // The model's materials support skinning (the proxy reads that one frame from now).
  for (auto* r : puzzle->model().GetComponentsInChildren<engine::MeshRenderer>(true))
    for (auto& m : r->materials) m->SetFloat("_Gildrave_Piece_Skinning", 0.f);
  ASSERT_TRUE(puzzle->StepUntilDone());
  PieceManager& pm = puzzle->pieceManager();
  auto records = Records();
  ASSERT_EQ(records.size(), 11u);

  // The box part is drawn by one merged mesh whose matrix rows tag every vertex with its piece.
  ModelPuzzleNode* part = nullptr;
  for (PuzzleNode* n : pm.puzzleTree()->WalkTree())
    if (auto* m = dynamic_cast<ModelPuzzleNode*>(n); m && m->skinnedMesh) part = m;
  ASSERT_NE(part, nullptr);
  const engine::Mesh& merged = *part->skinnedMesh;
  EXPECT_EQ(merged.name, part->name + "_skinned");
  EXPECT_EQ(merged.bounds().size(), Vec3(1000.f));
  size_t at = 0;
  for (SlicePuzzleNode* s : part->slices()) {
    int piece = -1;
    for (PieceInfo* r : records)
      if (std::find(r->slices.begin(), r->slices.end(), s) != r->slices.end()) piece = r->index;
    for (int v = 0; v < s->sliceMesh->vertexCount(); ++v, ++at)
      ASSERT_EQ(merged.matrixRows()[at], piece);
    EXPECT_TRUE(s->skinned);
  }
  EXPECT_EQ(at, merged.vertices().size());
  ASSERT_NE(part->skinnedRenderer.get(), nullptr);
  auto mat = part->skinnedRenderer->materials.at(0);
  EXPECT_TRUE(mat->IsKeywordEnabled("GILDRAVE_PIECE_SKINNING"));
  EXPECT_EQ(mat->GetFloat("_Gildrave_Piece_Skinning"), 1.f);
  EXPECT_EQ(pm.MapToSkinnedMaterial(part->materials.at(0)), mat) << "one variant per source material";

  // Each piece's vertices follow its matrix: the uploaded matrix of piece i is where its slices are.
  records[3]->puzzlePiece->node().SetPosition({2, 1, 0});
  puzzle->world().Step(1.f / 90.f);
  auto* renderer = puzzle->world().GetSystem<engine::RenderSystem>();
  const auto& table = renderer->nullBackend()->lastGlobals().matrixArrays.at("_GildravePieceMatrices");
  ASSERT_EQ(table.size(), 200u);
  for (PieceInfo* r : records) {
    ASSERT_FALSE(r->slices.empty());
    engine::Node* sliceObject = r->slices[0]->sliceObject.get();
    ASSERT_NE(sliceObject, nullptr);
    Vec3 v = r->slices[0]->sliceMesh->vertices()[0];
    Vec3 drawn = engine::TransformPoint(table[static_cast<size_t>(r->index)], v);
    EXPECT_NEAR(glm::distance(drawn, sliceObject->TransformPoint(v)), 0.f, 1e-4f) << r->name;
  }

  // Merging by hand: slices of pieces 0, 4 and 7 with one, two and one sub-meshes (the middle
  // one with a second texture channel, vertex colours and tangents), and the index width at
  // 65534 and 65535 vertices.
  auto addPart = [&](std::vector<std::pair<engine::MeshPtr, int>> slices) {
    auto node = std::make_unique<ModelPuzzleNode>();
    node->name = "Hand" + std::to_string(slices.size());
    node->materials = part->materials;
    for (auto& [mesh, piece] : slices) {
      auto s = std::make_unique<SlicePuzzleNode>();
      s->sliceMesh = mesh;
      records[static_cast<size_t>(piece)]->slices.push_back(s.get());
      node->AddChild(std::move(s));
    }
    return &pm.puzzleTree()->root->AddChild(std::move(node));
  };
  engine::MeshPtr rich = Fan(4, 2);
  rich->SetUVs(1, {{0.1f, 0.2f}, {0.3f, 0.4f}, {0.5f, 0.6f}, {0.7f, 0.8f}});
  rich->SetColors(std::vector<engine::Vec4>(4, engine::Vec4(0.2f, 0.4f, 0.6f, 1.f)));
  ModelPuzzleNode* hand = addPart({{Fan(3, 1), 0}, {rich, 4}, {Fan(5, 1), 7}});
  pm.MakeSkinned(*hand);
  const engine::Mesh& m = *hand->skinnedMesh;
  ASSERT_EQ(m.vertexCount(), 12);
  EXPECT_EQ(m.matrixRows(), (std::vector<uint16_t>{0, 0, 0, 4, 4, 4, 4, 7, 7, 7, 7, 7}));
  // Both texture channels and the colours stay the model's; slices without them get defaults.
  ASSERT_EQ(m.uv(1).size(), 12u);
  EXPECT_EQ(m.uv(1)[0], engine::Vec2(0.f));
  EXPECT_EQ(m.uv(1)[3], engine::Vec2(0.1f, 0.2f));
  EXPECT_EQ(m.uv(1)[6], engine::Vec2(0.7f, 0.8f));
  EXPECT_EQ(m.uv(0)[6], engine::Vec2(0.5f));
  ASSERT_EQ(m.colors().size(), 12u);
  EXPECT_EQ(m.colors()[4], engine::Vec4(0.2f, 0.4f, 0.6f, 1.f));
  EXPECT_EQ(m.colors()[11], engine::Vec4(1.f));
  ASSERT_EQ(m.subMeshCount(), 2);
  EXPECT_EQ(m.GetTriangles(0), (std::vector<int>{0, 1, 2, 3, 4, 6, 7, 8, 11}));
  EXPECT_EQ(m.GetTriangles(1), (std::vector<int>{3, 4, 6}));
  EXPECT_EQ(m.indexFormat(), engine::IndexFormat::UInt16);

  for (auto [count, format] : {std::pair{65534, engine::IndexFormat::UInt16}, {65535, engine::IndexFormat::UInt32}}) {
    ModelPuzzleNode* big = addPart({{Fan(count - 4, 1), 1}, {Fan(4, 1), 2}});
    pm.MakeSkinned(*big);
    EXPECT_EQ(big->skinnedMesh->vertexCount(), count);
    EXPECT_EQ(big->skinnedMesh->indexFormat(), format) << count;
  }
}

TEST_F(PieceManagerTest, BuiltInCutsLoadFromResources) {
  HeadlessPuzzle::Options o;
  o.model = kBox;
  o.dataFolder = dir;
  o.workerThreads = 1;
  // The prefix sends the lookup to the world's resources instead of the disk; the rest must equal
  // the name given to AddText.
  o.cutDataPath = "{Resources}/cuts/corners";
  puzzle = std::make_unique<HeadlessPuzzle>(o);
  puzzle->world().log().AddSink(log);
  // Adding the text after construction is early enough, because the cut is read once the world
  // steps.
  puzzle->world().resources().AddText("cuts/corners", ToJsonText(TenCorners(), true));
  ASSERT_TRUE(puzzle->StepUntilDone());
  EXPECT_EQ(log->Count("Loading cut cuts/corners from Resources"), 1);
  EXPECT_EQ(Records().size(), 11u);

  HeadlessPuzzle::Options missing = o;
  missing.cutDataPath = (dir / "nope.json").string();
  puzzle = std::make_unique<HeadlessPuzzle>(missing);
  puzzle->world().log().AddSink(log);
  puzzle->world().StepFrames(10);
  // The sink still holds the lines of the first run, but this message names the missing path and
  // so can only come from the second.
  EXPECT_EQ(log->Count("[PieceManager] Failed to load cut data from " + missing.cutDataPath + "!"), 1);
  EXPECT_FALSE(puzzle->pieceManager().Done());
}

namespace {

// Pieces that the game puts down (laid out, or restored from a saved game) in their solved
// relation to each other stay apart until a player moves one: only a player's move snaps.
TEST_F(PieceManagerTest, PiecesPutDownByTheGameDoNotSnapByThemselves) {
  // Two bites out of one face, stacked along y, and the rest: with a spacing of 0.25 in one
  // column, the two bites stand within the snap distance of their solved relation, and no
  // rotation is random.
  CutData cut = Spheres({{{0.5f, -0.25f, 0.f}, 0.3f}, {{0.5f, 0.25f, 0.f}, 0.3f}});
  HeadlessPuzzle::Options o;
  o.randomizeInitialRotation = false;
  // The bites lie 0.5 apart along y and the column sets them 0.25 apart, so the laid-out pair is
  // 0.25 off its solved relation.
  o.pieceSpacing = 0.25f;
  o.piecesPerColumn = 3;
  Play(kBox, cut, o);
  // The first run only supplies the original positions, from which the restored case builds its
  // poses.
  std::vector<Vec3> original;
  for (PieceInfo* r : Records()) original.push_back(r->puzzlePiece->originalPosition());
  ASSERT_EQ(original.size(), 3u);

  struct Case {
    const char* what;
    bool restored;
  } cases[] = {{"laid out", false}, {"restored", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HeadlessPuzzle::Options q = o;
    if (c.restored) {
      // Every piece loose, in exactly its solved place relative to the others.
      PieceManager::SaveJson save;
      for (size_t i = 0; i < original.size(); ++i) {
        PieceInfo r;
        r.index = static_cast<int>(i);
        r.name = "Piece_" + std::to_string(i);
        // The same shift for all pieces leaves the offsets between them exactly as solved,
        // wherever the group stands.
        r.position = original[i] + Vec3(0.f, 101.f, -1.f);
        r.rotation = engine::QuatIdentity();
        save.pieceInfos.push_back(r);
      }
      DBUtil::Write(save, dir / "save.json");
      q.saveFilePath = (dir / "save.json").string();
    }
    HeadlessPuzzle& p = Play(kBox, cut, q);
    // Thirty frames give every piece's per-frame test repeated chances to snap by mistake.
    p.world().StepFrames(30);
    for (PieceInfo* r : Records()) {
      EXPECT_EQ(r->parentIndex, -1) << r->name;
      // The record holds the pose the piece was put at.
      EXPECT_NEAR(glm::distance(r->position, r->puzzlePiece->node().position()), 0.f, 1e-5f) << r->name;
    }
    EXPECT_EQ(p.completions(), 0);
    // A player's move still snaps: piece 1 brought to its place next to piece 0.
    PuzzlePiece& a = *Records()[0]->puzzlePiece;
    PuzzlePiece& b = *Records()[1]->puzzlePiece;
    // In the restored case piece 1 already stands in its solved place, so the extra 0.01 makes
    // this a real move, and in both cases it leaves a small gap for the snap to close.
    b.node().SetPosition(a.node().TransformPoint(b.originalPosition() - a.originalPosition()) + Vec3(0.01f, 0.f, 0.f));
    p.world().StepFrames(2);
    EXPECT_EQ(Records()[1]->parentIndex, 0);
  }
}

// Outside the cutting mode nothing is undone: once the initial cutting is done, the cutters go
// with the uncut meshes and every earlier mesh they kept for undo.
TEST_F(PieceManagerTest, TheCuttersGoOnceThePuzzleIsCutButStayForTheCutEditor) {
  auto cutters = [&](HeadlessPuzzle& p) {
    int n = 0;
    for (PuzzleNode* node : p.proxy().puzzleTree->WalkTree())
      if (auto* m = dynamic_cast<ModelPuzzleNode*>(node)) n += (m->meshCutter != nullptr) + (m->sliceableMesh != nullptr);
    return n;
  };
  Play(kBox, Spheres({{{-0.5f, 0.5f, 0.5f}, 0.6f}, {{0.5f, -0.5f, -0.5f}, 0.6f}}));
  EXPECT_EQ(cutters(*puzzle), 0);
  EXPECT_EQ(Records().size(), 3u);

  // The cutting mode: no cut file; the handheld slicer cuts and undoes with the cutters.
  HeadlessPuzzle::Options editor;
  editor.model = kBox;
  editor.dataFolder = dir;
  editor.workerThreads = 2;
  editor.layoutPieces = false;
  puzzle = std::make_unique<HeadlessPuzzle>(editor);
  ASSERT_TRUE(gildrave::testing::StepUntilWithin([&] { puzzle->world().Step(1.f / 90.f); }, [&] { return puzzle->proxy().ready; }, 100));
  puzzle->world().StepFrames(5);
  EXPECT_EQ(cutters(*puzzle), 2);
}

}  // namespace
