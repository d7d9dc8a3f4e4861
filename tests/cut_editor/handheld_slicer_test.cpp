/*
 * Drives the handheld slicer frame by frame through scripted controllers and checks the pieces,
 * stacks, log lines and cut files that result. The fixture's editor member holds the world under
 * test; inputs set on it reach the tool when the next frame runs. Cutting goes on in worker
 * threads, so the tests wait for the tool to be idle before they count pieces. Disabling the
 * slicer is what saves a cut, so the tests on files do that before they read from disk. A saved
 * cut is opened again by passing its path in the options of a new world.
 */
#include "cut_editor/handheld_slicer.h"

#include "cut_editor_world.h"
#include "platform/render/components.h"
#include "slicing/cut_generator.h"
#include "store/db_util.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <glm/geometric.hpp>

namespace gildrave::testing {
namespace {

using engine::Hand;
using engine::Quat;
using engine::Vec3;
using engine::VrButton;

// A template of one volume, as its file would hold it.
std::string Template(const std::string& id, int sortOrder, const std::string& type, float size) {
  // std::to_string writes a float with six decimals, so 0.2f becomes 0.200000, which JSON accepts
  // as a number.
  const std::string s = std::to_string(size);
  return "{\"id\": \"" + id + "\", \"sortOrder\": " + std::to_string(sortOrder) +
         ", \"volumes\": [{\"type\": \"" + type + "\", \"scale\": {\"x\": " + s + ", \"y\": " + s +
         ", \"z\": " + s + "}}]}";
}

// The box model's corners, 100 m below the origin.
const Vec3 kCorner{0.5f, -99.5f, 0.5f};
// Diagonally opposite kCorner. The midpoint of the two is (0, -100, 0), the centre of the cube.
const Vec3 kOtherCorner{-0.5f, -100.5f, -0.5f};

class HandheldSlicerTest : public ::testing::Test {
 protected:
  // Worlds opened in one test share the fixture's folder unless the options name another. The new
  // world is built before the assignment destroys the old one, so tests that reopen reset the
  // editor first. The returned reference ends with that world.
  CutEditorWorld& Open(CutEditorWorld::Options o = {}) {
    if (o.dataFolder.empty()) o.dataFolder = dir.path();
    editor = std::make_unique<CutEditorWorld>(o);
    return *editor;
  }
  // The replace flag is set even for an empty list: that gives a tool without templates, not one
  // with the built-in ones.
  static CutEditorWorld::Options Templates(std::vector<std::string> texts) {
    CutEditorWorld::Options o;
    o.templates = std::move(texts);
    o.replaceTemplates = true;
    return o;
  }
  static bool Near(const Vec3& a, const Vec3& b, float eps = 1e-4f) { return glm::length(a - b) < eps; }
  // q and -q are the same rotation, so a dot product of 1 or -1 passes. For unit quaternions the
  // default tolerance admits about 1.6 degrees, since the dot product is the cosine of half the
  // angle.
  static bool Near(const Quat& a, const Quat& b, float eps = 1e-4f) {
    return std::abs(std::abs(glm::dot(a, b)) - 1.f) < eps;
  }

  // Declared before the editor and so destroyed after it: the world is gone before its data folder
  // is.
  TempDir dir{"gildrave-cut-editor"};
  std::unique_ptr<CutEditorWorld> editor;
};

TEST_F(HandheldSlicerTest, ATriggerHeldAtStartSlicesOnlyOnceReleasedAndPressedAgain) {
  CutEditorWorld::Options o;
  o.startPoint = kCorner;
  o.triggerHeld = true;
  auto& e = Open(o);
  // Five frames with the trigger down since before the tool was enabled: none of them may count as
  // a press.
  for (int i = 0; i < 5; ++i) e.Frame();
  EXPECT_FALSE(e.slicer->sliceInProgress);
  EXPECT_EQ(e.pieceCount(), 0u);
  e.Trigger(false);
  // The tool has to see one frame with the trigger up. SliceAt pulls it again before its own first
  // frame, so without this one the release would go unnoticed.
  e.Frame();
  e.SliceAt(kCorner);
  EXPECT_EQ(e.pieceCount(), 1u);
  EXPECT_EQ(e.log->Count("Slicing now"), 1);
}

TEST_F(HandheldSlicerTest, SliceAndUndoInOneFrameSlicesOnly) {
  auto& e = Open();
  e.Point(kCorner);
  e.Trigger(true);
  // Set before the same Frame as the trigger, so the tool meets both presses at once and has to
  // choose.
  e.Button(Hand::Left, VrButton::One, true);
  e.Frame();
  ASSERT_TRUE(e.WaitIdle());
  EXPECT_EQ(e.pieceCount(), 1u);
  EXPECT_EQ(e.log->Count("Undoing last slice"), 0);
  // The undo button stays held: it does not act later either, until pressed again.
  e.Trigger(false);
  e.Frame();
  EXPECT_EQ(e.pieceCount(), 1u);
  e.Button(Hand::Left, VrButton::One, false);
  e.Frame();
  e.Tap(Hand::Left, VrButton::One);
  EXPECT_EQ(e.pieceCount(), 0u);
}

TEST_F(HandheldSlicerTest, TheScaleStaysInsideItsBoundsAStepThatWouldLeaveThemIsDropped) {
  auto& e = Open();
  struct Case {
    float start, stick;
    float lo, hi;  // where the scale ends
  } cases[] = {
      {1.f, 1.f, 3.9f, 4.f},     // 1 + 30 steps of 0.1 reach 4 (within rounding), never beyond
      {1.f, -1.f, 0.2f, 0.3f},   // stops above 0.2
      {3.95f, 1.f, 3.95f, 4.f},  // a step of 0.1 would pass 4: dropped whole
      {0.25f, -1.f, 0.25f, 0.25f},
  };
  for (const Case& c : cases) {
    // Written straight to the field, so all cases share one world. In the last one lo equals hi: a
    // step from 0.25 would give 0.15, below the bound, so the value may not change at all.
    e.slicer->slicerScale = c.start;
    e.vr->SetThumbstick(Hand::Right, {c.stick, 0.f});
    // Far more frames than the 30 steps from 1 to 4 need, so the stick goes on pushing against the
    // bound once it is reached.
    for (int i = 0; i < 100; ++i) e.Frame();
    // The lower bound is exclusive and the upper one inclusive.
    EXPECT_GT(e.slicer->slicerScale, 0.2f);
    EXPECT_LE(e.slicer->slicerScale, 4.f);
    EXPECT_GE(e.slicer->slicerScale, c.lo) << c.start << " " << c.stick;
    EXPECT_LE(e.slicer->slicerScale, c.hi) << c.start << " " << c.stick;
  }
  // With the stick centred the scale rests, so the container is compared with a value that no
  // longer changes.
  e.vr->SetThumbstick(Hand::Right, {0.f, 0.f});
  e.Frame();
  // The displayed volumes follow the scale.
  EXPECT_FLOAT_EQ(e.slicer->volumesContainer->localScale().x, e.slicer->slicerScale);
}

TEST_F(HandheldSlicerTest, TemplatesCycleBothWaysAndTheVolumesShowTheChosenOne) {
  auto& e = Open(Templates(
      {Template("a", 1, "sphere", 0.2f), Template("b", 2, "box", 0.2f), Template("c", 3, "sphere", 0.3f)}));
  ASSERT_TRUE(e.slicer->slicerTemplateInfo);
  EXPECT_EQ(e.slicer->slicerTemplateInfo->id, "a");
  // Starting at index 0 of three: Two steps back and wraps to 2, One steps forward and wraps to 0,
  // then on to 1, and Two returns to 0.
  struct Step {
    VrButton button;
    int index;
    const char* id;
  } steps[] = {
      {VrButton::Two, 2, "c"}, {VrButton::One, 0, "a"}, {VrButton::One, 1, "b"}, {VrButton::Two, 0, "a"}};
  for (const Step& s : steps) {
    e.Tap(Hand::Right, s.button);
    EXPECT_EQ(e.slicer->slicerIndex, s.index);
    EXPECT_EQ(e.slicer->loadedSlicerIndex, s.index);
    EXPECT_EQ(e.slicer->slicerTemplateInfo->id, s.id);
  }
  e.Tap(Hand::Right, VrButton::One);  // b: one box
  ASSERT_EQ(e.slicer->volumeGizmos.size(), 1u);
  engine::Node* gizmo = e.slicer->volumeGizmos[0].get();
  ASSERT_NE(gizmo, nullptr);
  EXPECT_EQ(gizmo->name, "box");
  // As a child of the container the gizmo takes on its position and scale.
  EXPECT_EQ(gizmo->parent(), e.slicer->volumesContainer.get());
  EXPECT_NE(gizmo->GetComponent<engine::MeshRenderer>(), nullptr);
  // The volumes stand at the tool's tip.
  e.Point({1.f, 2.f, 3.f});
  // Point only sets the scripted pose; the container moves once a frame has read it.
  e.Frame();
  EXPECT_TRUE(Near(e.slicer->volumesContainer->position(), {1.f, 2.f, 3.f}));
}

TEST_F(HandheldSlicerTest, TheNewPieceFollowsTheToolWhileTheTriggerIsHeld) {
  auto& e = Open();
  e.Point(kCorner);
  // Not SliceAt, which would release the trigger at its end: here it must stay down for the piece
  // to remain attached.
  e.Trigger(true);
  e.Frame();
  ASSERT_TRUE(e.WaitIdle());
  ASSERT_EQ(e.pieceCount(), 1u);
  PuzzlePiece* piece = e.piece(0);
  ASSERT_TRUE(e.slicer->draggedPiece == piece);
  // Taken while the tool has the identity rotation, so it is already the offset in the tool's own
  // frame. After a turn the piece belongs at the tool's position plus the turned offset.
  const Vec3 offset = piece->node().position() - kCorner;
  const Quat turn = engine::AngleAxis(90.f, {0.f, 1.f, 0.f});
  e.Point(kCorner + Vec3(0.f, 1.f, 0.f), turn);
  e.Frame();
  EXPECT_TRUE(Near(piece->node().position(), kCorner + Vec3(0.f, 1.f, 0.f) + turn * offset));
  EXPECT_TRUE(Near(piece->node().rotation(), turn));
  // Released: the piece stays where it was let go.
  e.Trigger(false);
  e.Frame();
  const Vec3 released = piece->node().position();
  // A piece still attached would jump along with the tool here.
  e.Point({5.f, 5.f, 5.f});
  e.Frame();
  EXPECT_TRUE(Near(piece->node().position(), released));
  EXPECT_FALSE(e.slicer->draggedPiece);
}

TEST_F(HandheldSlicerTest, UndoThenRedoPutsThePieceBackAndANewSliceDropsTheRedoStack) {
  auto& e = Open();
  e.SliceAt(kCorner);
  e.SliceAt(kOtherCorner);
  ASSERT_EQ(e.pieceCount(), 2u);
  // Move the second piece somewhere of its own, then undo it.
  const Vec3 put(2.f, 1.f, -1.f);
  const Quat turned = engine::AngleAxis(30.f, {1.f, 0.f, 0.f});
  // The pose is changed after the cut, so a redo that merely repeated the slice would put the
  // piece in the wrong place.
  e.piece(1)->node().SetPose(put, turned);
  e.Frame();
  e.Tap(Hand::Left, VrButton::One);
  EXPECT_EQ(e.pieceCount(), 1u);
  EXPECT_EQ(e.slicer->slicerInfos.size(), 1u);
  ASSERT_EQ(e.slicer->redoStack.size(), 1u);
  e.Tap(Hand::Left, VrButton::Two);
  ASSERT_TRUE(e.WaitIdle());
  ASSERT_EQ(e.pieceCount(), 2u);
  EXPECT_TRUE(e.slicer->redoStack.empty());
  // The number in the name is the slicer's index in the list, counted from 0.
  EXPECT_EQ(e.slicer->slicerInfos[1].name, "sphere_1");
  EXPECT_TRUE(Near(e.piece(1)->node().position(), put));
  EXPECT_TRUE(Near(e.piece(1)->node().rotation(), turned));
  EXPECT_FALSE(e.slicer->draggedPiece) << "a redone piece does not stick to the tool";
  // Both plays come from the two SliceAt calls above.
  EXPECT_EQ(e.Plays("slice"), 2) << "a redo is silent";
  EXPECT_EQ(e.Plays("undo"), 1);

  // Undo again, then a new slice: the undone slicer cannot come back.
  e.Tap(Hand::Left, VrButton::One);
  ASSERT_EQ(e.slicer->redoStack.size(), 1u);
  // The undo gave this corner back to the model, so there is material to cut here again.
  e.SliceAt(kOtherCorner);
  EXPECT_TRUE(e.slicer->redoStack.empty());
  e.Tap(Hand::Left, VrButton::Two);
  EXPECT_EQ(e.log->Count("Cannot redo, no slice undone"), 1);
  EXPECT_EQ(e.pieceCount(), 2u);
  // Undo everything, then once more.
  e.Tap(Hand::Left, VrButton::One);
  e.Tap(Hand::Left, VrButton::One);
  // Two pieces take two undos; this third one finds nothing and only logs.
  e.Tap(Hand::Left, VrButton::One);
  EXPECT_EQ(e.pieceCount(), 0u);
  EXPECT_EQ(e.log->Count("Cannot undo, no pieces yet"), 1);
}

TEST_F(HandheldSlicerTest, SavedPieceCountCountsTheRestOfTheModelOnlyWhenSomethingIsLeft) {
  struct Case {
    const char* name;
    float size;  // of the box template, the model being a 1 m cube
    int slices;
    int pieceCount;
  } cases[] = {{"corner", 0.2f, 1, 2}, {"everything", 3.f, 1, 1}};
  // A 0.2 box at the corner leaves a remainder: 1 piece + 1 rest = 2. A box of size 3 around the
  // centre swallows the whole 1 m cube, so only the 1 piece counts.
  for (const Case& c : cases) {
    // A folder for each case, so that the database holds just the cut saved in that case.
    TempDir data("gildrave-cut-editor-count");
    auto o = Templates({Template("t", 1, "box", c.size)});
    o.dataFolder = data.path();
    editor = std::make_unique<CutEditorWorld>(o);
    auto& e = *editor;
    e.SliceAt(c.size > 1.f ? Vec3(0.f, -100.f, 0.f) : kCorner);
    ASSERT_EQ(static_cast<int>(e.slicer->slicerInfos.size()), c.slices) << c.name;
    e.slicer->SetEnabled(false);
    ASSERT_EQ(e.cutDB->cutInfos.size(), 1u) << c.name;
    const CutInfo& saved = e.cutDB->cutInfos[0];
    EXPECT_EQ(saved.pieceCount, c.pieceCount) << c.name;
    EXPECT_TRUE(saved.isLocal);
    CutData file = DBUtil::Read<CutData>(saved.cutDataPath);
    EXPECT_EQ(file.pieceCount, c.pieceCount) << c.name;
    EXPECT_EQ(file.modelId, "box-model");
    EXPECT_EQ(file.slicers.size(), static_cast<size_t>(c.slices));
    EXPECT_EQ(e.log->Count("Saving cut " + file.id), 1);
    // The editor outlives the loop body but the folder does not, so the world has to go first.
    editor.reset();
  }
}

TEST_F(HandheldSlicerTest, AReopenedCutReplaysItsPiecesToTheirPosesAndSavingKeepsItsRecord) {
  std::string path;
  std::vector<std::pair<Vec3, Quat>> poses;
  {
    auto& e = Open();
    e.SliceAt(kCorner);
    e.SliceAt(kOtherCorner);
    e.piece(0)->node().SetPose({1.f, 1.f, 1.f}, engine::AngleAxis(45.f, {0.f, 0.f, 1.f}));
    e.piece(1)->node().SetPose({-1.f, 2.f, 0.f}, engine::AngleAxis(-20.f, {0.f, 1.f, 0.f}));
    // Read back from the nodes in piece order; the replay must yield the pieces in the same order
    // for the indices to match.
    for (size_t i = 0; i < 2; ++i)
      poses.emplace_back(e.piece(i)->node().position(), e.piece(i)->node().rotation());
    e.slicer->SetEnabled(false);
    ASSERT_EQ(e.cutDB->cutInfos.size(), 1u);
    path = e.cutDB->cutInfos[0].cutDataPath;
    editor.reset();
  }
  // Fields that only a catalogue author would set survive editing.
  CutData original = DBUtil::Read<CutData>(path);
  ASSERT_FALSE(original.id.empty());
  original.author = "Ada";
  original.timeToSolve = 7;
  original.pieceSpacing = 0.75f;
  original.minVersion = "0.1";
  DBUtil::Write(original, path);

  CutEditorWorld::Options o;
  o.cutDataPath = path;
  auto& e = Open(o);
  ASSERT_TRUE(e.WaitIdle());
  EXPECT_EQ(e.log->Count("Loading cut from " + path), 1);
  ASSERT_EQ(e.pieceCount(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(Near(e.piece(i)->node().position(), poses[i].first)) << i;
    EXPECT_TRUE(Near(e.piece(i)->node().rotation(), poses[i].second)) << i;
  }
  EXPECT_FALSE(e.slicer->draggedPiece);
  // This is (0.5, -99.5, -0.5), a third corner that neither replayed slicer was placed at.
  e.SliceAt(kCorner + Vec3(0.f, 0.f, -1.f));
  ASSERT_EQ(e.slicer->slicerInfos.size(), 3u);
  e.slicer->SetEnabled(false);
  EXPECT_EQ(e.log->Count("Updating cut '" + original.id + "' at " + path), 1);
  CutData again = DBUtil::Read<CutData>(path);
  EXPECT_EQ(again.id, original.id);
  EXPECT_EQ(again.name, original.name);
  EXPECT_EQ(again.modelId, original.modelId);
  EXPECT_EQ(again.author, "Ada");
  EXPECT_EQ(again.timeToSolve, 7);
  EXPECT_EQ(again.pieceSpacing, 0.75f);
  EXPECT_EQ(again.minVersion, "0.1");
  // Three slicers, each with its piece, plus the rest of the model.
  EXPECT_EQ(again.pieceCount, 4);
  ASSERT_EQ(again.slicers.size(), 3u);
  EXPECT_EQ(again.slicers[0].name, original.slicers[0].name);
  EXPECT_EQ(again.slicers[2].name, "sphere_2");
  EXPECT_EQ(e.cutDB->cutInfos.size(), 1u) << "the same cut, not a new one";
}

TEST_F(HandheldSlicerTest, TheToolStaysUsableWhenASliceCannotBeMade) {
  // An unknown volume type fails when the slicer is built; the tool leaves the slicing state.
  auto& e = Open(Templates({Template("odd", 1, "cone", 0.2f), Template("ball", 2, "sphere", 0.2f)}));
  e.SliceAt(kCorner);
  EXPECT_FALSE(e.slicer->sliceInProgress);
  EXPECT_EQ(e.pieceCount(), 0u);
  EXPECT_TRUE(e.log->Contains("Unknown volume type cone"));
  // Steps from the cone template to the sphere one, which shows that the failed slice did not
  // block later input.
  e.Tap(Hand::Right, VrButton::One);
  e.SliceAt(kCorner);
  EXPECT_EQ(e.pieceCount(), 1u);
  // At the slicer limit the trigger does nothing, silently.
  e.slicer->slicerInfos.resize(HandheldSlicer::kMaxSlicers);
  EXPECT_TRUE(e.slicer->MaximumPieceCountReached());
  e.SliceAt(kOtherCorner);
  EXPECT_EQ(e.pieceCount(), 1u);
  e.slicer->slicerInfos.resize(HandheldSlicer::kMaxSlicers - 1);
  EXPECT_FALSE(e.slicer->MaximumPieceCountReached());
  // Back to the one slicer that was really made, before the fixture tears the world down.
  e.slicer->slicerInfos.resize(1);
}

TEST_F(HandheldSlicerTest, WithoutTemplatesNothingIsCutAndNothingIsSaved) {
  auto& e = Open(Templates({}));
  // Stepping through an empty list in either direction must leave no template chosen.
  e.Tap(Hand::Right, VrButton::One);
  e.Tap(Hand::Right, VrButton::Two);
  EXPECT_FALSE(e.slicer->slicerTemplateInfo);
  e.SliceAt(kCorner);
  EXPECT_EQ(e.pieceCount(), 0u);
  e.slicer->SetEnabled(false);
  EXPECT_EQ(e.log->Count("No slices done, not saving cut"), 1);
  EXPECT_TRUE(e.cutDB->cutInfos.empty());
}

TEST_F(HandheldSlicerTest, SavingNeitherLosesNorClobbersACut) {
  // Enabled again after a save, the editor goes on with its pieces and updates the same cut.
  {
    auto& e = Open();
    e.SliceAt(kCorner);
    e.slicer->SetEnabled(false);
    // The slicer list outlives the disabling, and the tool remembers which cut it saved, so the
    // second save updates that record.
    e.slicer->SetEnabled(true);
    e.Frame();
    EXPECT_EQ(e.slicer->slicerInfos.size(), 1u);
    e.SliceAt(kOtherCorner);
    e.slicer->SetEnabled(false);
    ASSERT_EQ(e.cutDB->cutInfos.size(), 1u);
    const CutInfo& cut = e.cutDB->cutInfos[0];
    EXPECT_EQ(e.log->Count("Updating cut '" + cut.id + "' at " + cut.cutDataPath), 1);
    EXPECT_EQ(DBUtil::Read<CutData>(cut.cutDataPath).slicers.size(), 2u);
    editor.reset();
  }
  // A cut file that cannot be read is left as it is; the new slicers become a cut of their own.
  {
    const std::filesystem::path broken = dir / "broken.json";
    WriteFile(broken, "{ half a cut");
    CutEditorWorld::Options o;
    o.cutDataPath = broken.string();
    auto& e = Open(o);
    ASSERT_TRUE(e.WaitIdle());
    EXPECT_TRUE(e.slicer->slicerInfos.empty());
    e.SliceAt(kCorner);
    e.slicer->SetEnabled(false);
    EXPECT_EQ(ReadAll(broken), "{ half a cut");
    ASSERT_EQ(e.cutDB->cutInfos.size(), 1u);
    // The new cut gets a path of its own, which is why the broken file can keep its text.
    EXPECT_NE(e.cutDB->cutInfos[0].cutDataPath, broken.string());
    EXPECT_EQ(e.cutDB->cutInfos[0].modelId, "box-model");
    editor.reset();
  }
}

// A slicer that the replay cannot make (a volume type that cannot be built, a volume that cuts
// nothing) would be missing from the file saved on leaving: the file is left as it is.
TEST_F(HandheldSlicerTest, ACutWhoseSlicersCannotAllBeReplayedIsNotSavedOver) {
  std::string path;
  {
    auto& e = Open();
    e.SliceAt(kCorner);
    e.SliceAt(kOtherCorner);
    e.slicer->SetEnabled(false);
    ASSERT_EQ(e.cutDB->cutInfos.size(), 1u);
    path = e.cutDB->cutInfos[0].cutDataPath;
    editor.reset();
  }
  CutData cut = DBUtil::Read<CutData>(path);
  ASSERT_EQ(cut.slicers.size(), 2u);
  // Copies of good slicers, each spoiled in one way: a type that cannot be built, and a volume 50
  // m beside a 1 m cube.
  SlicerInfo unknown = cut.slicers[0], beside = cut.slicers[1];
  unknown.name = "cone_2";
  unknown.volumes[0].type = "cone";
  beside.name = "far_3";
  for (SlicerVolumeInfo& v : beside.volumes) v.position += Vec3(50.f, 0.f, 0.f);
  // Placed between the two good slicers, so the replay has to carry on past a failure to reach the
  // second. The order becomes good, cone_2, good, far_3.
  cut.slicers.insert(cut.slicers.begin() + 1, unknown);
  cut.slicers.push_back(beside);
  // Four slicers plus the rest, a count that a save with only the two replayed slicers would not
  // reproduce.
  cut.pieceCount = 5;
  DBUtil::Write(cut, path);
  // Read after the rewrite, so the later comparison covers the file's exact text.
  const std::string stored = ReadAll(path);

  CutEditorWorld::Options o;
  o.cutDataPath = path;
  auto& e = Open(o);
  ASSERT_TRUE(e.WaitIdle());
  EXPECT_EQ(e.slicer->slicerInfos.size(), 2u);
  EXPECT_EQ(e.log->Count("[HandheldSlicer] 2 of the 4 slicers of the cut at " + path +
                         " could not be replayed; the cut will not be saved over, so that they stay in its file"),
            1);
  e.slicer->SetEnabled(false);
  EXPECT_EQ(ReadAll(path), stored) << "every slicer and the piece count are kept";
  EXPECT_EQ(e.log->Count("[HandheldSlicer] 2 slicers of the cut at " + path + " could not be replayed, not saving it"), 1);
}

TEST_F(HandheldSlicerTest, LeavingWhileACutIsStillBeingOpenedKeepsItsFile) {
  // Five slicers through 2CylinderEngine take the workers several frames to replay.
  engine::Bounds bounds;
  {
    // This world exists only to measure the model, and is gone at the end of the block. The
    // generated cut needs the bounds before the editor opens.
    HeadlessPuzzle::Options probe;
    probe.model = kEngineModel;
    probe.dataFolder = dir.path();
    HeadlessPuzzle p(probe);
    bounds = engine::RendererBounds(p.model(), p.model());
  }
  CutData cut = GenerateCut(bounds, 5, 3, "engine-cut");
  const std::filesystem::path file = dir / "engine-cut.json";
  DBUtil::Write(cut, file);
  const std::string stored = ReadAll(file);
  CutEditorWorld::Options o;
  o.model = kEngineModel;
  o.maxEdgeLength = 20.f;
  o.cutDataPath = file.string();
  auto& e = Open(o);
  // Open has run a single frame since enabling the tool. Had the replay already ended, the checks
  // below would not test an interrupted one, so the test stops here.
  ASSERT_TRUE(e.slicer->loadingCut()) << "the replay ended within a frame: nothing to interrupt";
  e.slicer->SetEnabled(false);
  EXPECT_EQ(ReadAll(file), stored);
  EXPECT_TRUE(e.cutDB->cutInfos.empty());
  EXPECT_TRUE(e.log->Contains("was not fully opened, not saving it"));
}

}  // namespace
}  // namespace gildrave::testing
