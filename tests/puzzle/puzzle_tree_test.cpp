/*
 * Checks the puzzle tree by itself, with no pieces in play. One group of checks builds the tree
 * from scene nodes and walks it depth first while it changes. Another follows the piece records,
 * whose parent indices decide what may still snap and when the puzzle is done, and the last asks
 * whether a part counts as whole for a given set of held nodes.
 */
#include "puzzle/puzzle_tree.h"

#include "platform/engine/world.h"

#include <gtest/gtest.h>

namespace {

using namespace gildrave;

// Runs the lazy walk to its end, so the result shows the tree as it was during this call.
std::vector<std::string> Names(engine::Generator<PuzzleNode*> g) {
  std::vector<std::string> out;
  for (PuzzleNode* n : g) out.push_back(n->name);
  return out;
}

SlicePuzzleNode* AddSlice(ModelPuzzleNode& m, const std::string& name) {
  auto s = std::make_unique<SlicePuzzleNode>();
  s->name = name;
  s->parent = &m;
  auto* raw = s.get();
  // The part owns the slice from here on; the returned pointer is valid as long as the slice stays
  // among its children.
  m.children.push_back(std::move(s));
  return raw;
}

TEST(PuzzleTreeTest, BuildsFromTheSceneAndWalksDepthFirstLazily) {
  engine::WorldOptions o;
  o.console = false;
  o.workerThreads = 1;
  engine::World w(o);
  engine::Node* a = w.CreateNode("A");
  engine::Node* b = w.CreateNode("B", a);
  w.CreateNode("D", b);
  w.CreateNode("C", a);
  PuzzleTree tree;
  tree.BuildTree(*a);
  EXPECT_EQ(Names(tree.WalkTree()), (std::vector<std::string>{"A", "B", "D", "C"}));
  EXPECT_EQ(Names(tree.root->Descendants()), (std::vector<std::string>{"B", "D", "C"}));

  // Children are read only when the walk moves past a node: a slice added to B while B is the
  // current item is walked.
  std::vector<std::string> seen;
  for (PuzzleNode* n : tree.WalkTree()) {
    seen.push_back(n->name);
    // B has already been handed out, but its children are not read until the loop continues. The
    // slice is appended behind D, so the walk gives D, then B/s0, then C.
    if (n->name == "B") AddSlice(static_cast<ModelPuzzleNode&>(*n), "B/s0");
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"A", "B", "D", "B/s0", "C"}));
  // The first child is B because it was created before C; the cast relies on nodes built from the
  // scene being parts, not slices.
  auto* bNode = static_cast<ModelPuzzleNode*>(tree.root->children[0].get());
  EXPECT_EQ(bNode->sliceCount(), 1);
  EXPECT_EQ(bNode->modelObject.get(), b);

  // A tree that was never built has no root, and walking it simply yields nothing.
  PuzzleTree empty;
  EXPECT_TRUE(Names(empty.WalkTree()).empty());
  engine::Node* lone = w.CreateNode("Lone");
  empty.BuildTree(*lone);
  EXPECT_TRUE(empty.root->children.empty());
}

// A record with parent index -1 is a root, a piece not yet absorbed. The puzzle is complete when
// at most one root is left, so zero records also pass.
TEST(PuzzleTreeTest, RecordsRootsAndSnappableCandidates) {
  PuzzleTree t;
  EXPECT_TRUE(t.IsComplete()) << "no records";
  PieceInfo& a = t.CreatePieceInfo();
  EXPECT_EQ(a.index, 0);
  EXPECT_EQ(a.parentIndex, -1);
  EXPECT_TRUE(t.IsComplete()) << "one root";
  PieceInfo& b = t.CreatePieceInfo();
  PieceInfo& c = t.CreatePieceInfo();
  EXPECT_EQ(b.index, 1);
  EXPECT_FALSE(t.IsComplete());

  std::vector<int> snappable;
  for (PieceInfo* p : t.PiecesSnappableTo(b)) snappable.push_back(p->index);
  // Candidates for piece 1 are the other roots, in index order.
  EXPECT_EQ(snappable, (std::vector<int>{0, 2}));

  PieceInfo& d = t.CreatePieceInfo();
  // Records 2 and 3 now hang under 0, which leaves 0 and 1 as roots. For piece 0 that makes 1 the
  // sole candidate, and the puzzle stays incomplete until 1 is absorbed too.
  d.parentIndex = 0;
  c.parentIndex = 0;
  snappable.clear();
  for (PieceInfo* p : t.PiecesSnappableTo(a)) snappable.push_back(p->index);
  EXPECT_EQ(snappable, (std::vector<int>{1})) << "never itself, never a snapped record";
  EXPECT_FALSE(t.IsComplete()) << "two roots, however many snapped records";
  b.parentIndex = 0;
  EXPECT_TRUE(t.IsComplete());

  EXPECT_FALSE(t.IsDirty());
  c.isDirty = true;
  EXPECT_TRUE(t.IsDirty());
  t.ClearDirty();
  EXPECT_FALSE(t.IsDirty());

  // Gives back the newest record, index 3, and leaves the earlier ones untouched. With no record
  // left the call throws.
  auto last = t.RemoveLastPieceInfo();
  EXPECT_EQ(last->index, 3);
  EXPECT_EQ(t.pieceInfos.size(), 3u);
  EXPECT_EQ(t.pieceInfos[2]->parentIndex, 0);
  t.pieceInfos.clear();
  EXPECT_THROW(t.RemoveLastPieceInfo(), std::out_of_range);
}

TEST(PuzzleTreeTest, CompletenessRules) {
  ModelPuzzleNode root;
  root.name = "root";
  auto partOwned = std::make_unique<ModelPuzzleNode>();
  // Moving the owning pointer into the children does not move the part itself, so this reference
  // stays valid.
  ModelPuzzleNode& part = *partOwned;
  part.parent = &root;
  root.children.push_back(std::move(partOwned));
  SlicePuzzleNode* s0 = AddSlice(part, "s0");
  SlicePuzzleNode* s1 = AddSlice(part, "s1");

  // Holding the part itself is enough whatever its flags say. Otherwise every slice is needed, and
  // a part that is still sliceable must also be fully sliced, since more slices may yet be cut
  // from it. The root has no mesh of its own, so its answer equals that of its single child.
  struct Case {
    const char* what;
    bool sliceable, fullySliced;
    PuzzleNodeSet held;
    bool partComplete;
  } cases[] = {
      {"all slices held, still being cut", true, false, {s0, s1}, false},
      {"all slices held, fully cut", true, true, {s0, s1}, true},
      {"one slice missing", true, true, {s0}, false},
      {"the part itself is held", true, false, {&part}, true},
      {"not sliceable, slices held", false, false, {s0, s1}, true},
  };
  for (auto& c : cases) {
    part.sliceable = c.sliceable;
    part.fullySliced = c.fullySliced;
    EXPECT_EQ(part.IsCompleteWith(c.held), c.partComplete) << c.what;
    EXPECT_EQ(root.IsCompleteWith(c.held), c.partComplete) << c.what << " (grouping root)";
  }
  ModelPuzzleNode bare;
  // Nothing can be missing from a node without contents, so even an empty set completes it.
  EXPECT_TRUE(bare.IsCompleteWith({})) << "no mesh and no children";
}

}  // namespace
