/*
 * Tests the node tree and the piece records that describe a puzzle's state. Trees come from
 * AddChild, which takes over a node and hands back a reference, or from BuildTree, which mirrors a
 * scene; generators then walk them without recursion in the caller. Piece records sit in a list
 * beside the tree, linked by index, and completeness, snapping candidates and dirtiness are
 * derived from those links and flags. IsCompleteWith asks a node whether a given set of held nodes
 * makes it whole.
 */
#include "puzzle_core/puzzle_tree.h"

#include "platform/engine/world.h"
#include "support/quiet_world.h"

#include <gtest/gtest.h>

namespace gildrave {
namespace {

std::unique_ptr<ModelPuzzleNode> Model(const std::string& name) {
  auto m = std::make_unique<ModelPuzzleNode>();
  m->name = name;
  return m;
}

// Drains the generator into names. The nodes are borrowed, so the tree has to outlive the call.
std::vector<std::string> Names(engine::Generator<PuzzleNode*> g) {
  std::vector<std::string> out;
  for (PuzzleNode* n : g) out.push_back(n->name);
  return out;
}

TEST(PuzzleTree, WalkIsDepthFirstAndLazy) {
  auto a = Model("A");
  ModelPuzzleNode& b = a->AddChild(Model("B"));
  b.AddChild(Model("D"));
  a->AddChild(Model("C"));
  EXPECT_EQ(Names(a->DescendantsOrSelf()), (std::vector<std::string>{"A", "B", "D", "C"}));
  EXPECT_EQ(Names(a->Descendants()), (std::vector<std::string>{"B", "D", "C"}));

  // A node's children are read only when the walk moves on past it.
  auto walk = a->DescendantsOrSelf();
  ASSERT_TRUE(walk.Next());
  EXPECT_EQ(walk.Current()->name, "A");
  a->AddChild(Model("E"));
  std::vector<std::string> rest;
  while (walk.Next()) rest.push_back(walk.Current()->name);
  EXPECT_EQ(rest, (std::vector<std::string>{"B", "D", "C", "E"}));
}

TEST(PuzzleTree, BuildTreeMirrorsTheSceneInOrder) {
  engine::WorldOptions o = gildrave::testing::QuietWorldOptions(1);
  engine::World world(o);
  engine::Node* root = world.CreateNode("Root");
  engine::Node* deep = root;
  // Each pass hangs the new node under the previous one, which gives one chain 2000 deep; Root
  // itself ends up with just two children, n0 and Second.
  for (int i = 0; i < 2000; ++i) deep = world.CreateNode("n" + std::to_string(i), deep);
  world.CreateNode("Second", root);
  PuzzleTree tree;
  tree.BuildTree(*root);
  ASSERT_TRUE(tree.root);
  EXPECT_EQ(tree.root->modelObject.get(), root);
  ASSERT_EQ(tree.root->children.size(), 2u);
  EXPECT_EQ(tree.root->children[1]->name, "Second");
  EXPECT_EQ(tree.root->children[1]->parent, tree.root.get());
  int count = 0;
  for (PuzzleNode* n : tree.WalkTree()) {
    (void)n;
    ++count;
  }
  // 1 root + 2000 in the chain + Second = 2002.
  EXPECT_EQ(count, 2002);
  // A model without children gives a root with none.
  PuzzleTree single;
  single.BuildTree(*world.CreateNode("Lonely"));
  EXPECT_TRUE(single.root->children.empty());
}

TEST(PuzzleTree, PieceRecords) {
  PuzzleTree tree;
  EXPECT_TRUE(tree.IsComplete());
  EXPECT_THROW(tree.RemoveLastPieceInfo(), std::out_of_range);
  // The references a, b, c and d are used across later CreatePieceInfo calls, so a record must
  // keep its address while the list grows.
  PieceInfo& a = tree.CreatePieceInfo();
  EXPECT_EQ(a.index, 0);
  EXPECT_EQ(a.parentIndex, -1);
  // A new record holds the all-zero quaternion, which is not the identity rotation.
  EXPECT_EQ(a.rotation, engine::Quat(0, 0, 0, 0));
  EXPECT_TRUE(tree.IsComplete());
  PieceInfo& b = tree.CreatePieceInfo();
  PieceInfo& c = tree.CreatePieceInfo();
  EXPECT_EQ(b.index, 1);
  EXPECT_FALSE(tree.IsComplete());

  std::vector<int> snappable;
  for (PieceInfo* p : tree.PiecesSnappableTo(b)) snappable.push_back(p->index);
  // All three records are still unsnapped, so b (index 1) is offered every one but itself.
  EXPECT_EQ(snappable, (std::vector<int>{0, 2}));

  // Two roots are never complete, however many records are snapped.
  PieceInfo& d = tree.CreatePieceInfo();
  // Parents are now -1, 0, -1, 0 for a, b, c, d: a and c are both roots.
  d.parentIndex = 0;
  b.parentIndex = 0;
  EXPECT_FALSE(tree.IsComplete());
  snappable.clear();
  for (PieceInfo* p : tree.PiecesSnappableTo(a)) snappable.push_back(p->index);
  // b and d have a parent and a is the one asking, which leaves c.
  EXPECT_EQ(snappable, (std::vector<int>{2}));
  c.parentIndex = 0;
  EXPECT_TRUE(tree.IsComplete());
  // Snapped records are never offered, not even to themselves.
  snappable.clear();
  for (PieceInfo* p : tree.PiecesSnappableTo(c)) snappable.push_back(p->index);
  EXPECT_EQ(snappable, (std::vector<int>{0}));

  EXPECT_FALSE(tree.IsDirty());
  c.isDirty = true;
  EXPECT_TRUE(tree.IsDirty());
  tree.ClearDirty();
  EXPECT_FALSE(tree.IsDirty());

  auto last = tree.RemoveLastPieceInfo();
  EXPECT_EQ(last->index, 3);
  ASSERT_EQ(tree.pieceInfos.size(), 3u);
  EXPECT_EQ(tree.pieceInfos[2]->parentIndex, 0);
  // The index follows the list's length, so the removed record's 3 is given out again.
  EXPECT_EQ(tree.CreatePieceInfo().index, 3);
}

TEST(PuzzleTree, Completeness) {
  auto root = Model("root");
  ModelPuzzleNode& part = root->AddChild(Model("part"));
  auto s0 = std::make_unique<SlicePuzzleNode>();
  auto s1 = std::make_unique<SlicePuzzleNode>();
  SlicePuzzleNode& a = part.AddChild(std::move(s0));
  SlicePuzzleNode& b = part.AddChild(std::move(s1));
  EXPECT_EQ(part.sliceCount(), 2);
  part.sliceable = true;

  // Uncut mesh left: not complete even with all its slices.
  EXPECT_FALSE(part.IsCompleteWith({&a, &b}));
  // Held whole: complete whatever its flags and children.
  EXPECT_TRUE(part.IsCompleteWith({&part}));
  part.fullySliced = true;
  EXPECT_TRUE(part.IsCompleteWith({&a, &b}));
  EXPECT_FALSE(part.IsCompleteWith({&a}));
  // The root asks its children in turn: part lacks b, so root is incomplete too.
  EXPECT_FALSE(root->IsCompleteWith({&a}));
  EXPECT_TRUE(root->IsCompleteWith({&a, &b}));
  EXPECT_TRUE(a.IsCompleteWith({&a}));
  EXPECT_FALSE(a.IsCompleteWith({}));
  // A node without mesh and without children is complete with nothing.
  EXPECT_TRUE(Model("group")->IsCompleteWith({}));
  // Removing a child hands it back and leaves the others.
  auto removed = part.RemoveChild(&b);
  // The returned pointer owns b, so the reference stays valid after the removal.
  EXPECT_EQ(removed.get(), &b);
  EXPECT_EQ(part.slices(), (std::vector<SlicePuzzleNode*>{&a}));
}

}  // namespace
}  // namespace gildrave
