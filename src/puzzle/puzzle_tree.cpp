/*
 * Mirrors the scene nodes of a model as a tree of puzzle nodes and keeps the flat list of piece
 * records beside it. Slices hang under the same model nodes, so the walks and the completeness
 * test meet both kinds of child. Completeness is worked out on demand from the set of nodes a
 * piece holds. Records are appended and removed at the end of the list here, which keeps each
 * index equal to its position.
 */
#include "puzzle/puzzle_tree.h"

#include "platform/engine/node.h"
#include "platform/render/components.h"

#include <stdexcept>

namespace gildrave {

// Children are pushed in reverse so that the first is popped first: with children a and b the
// stack holds b, a, and all of a's subtree comes out before b.
engine::Generator<PuzzleNode*> PuzzleNode::DescendantsOrSelf() {
  std::vector<PuzzleNode*> stack;
  stack.reserve(children.size() + 1);
  stack.push_back(this);
  while (!stack.empty()) {
    PuzzleNode* n = stack.back();
    stack.pop_back();
    co_yield n;
    // Children are read only now, after the caller has seen the node.
    for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) stack.push_back(it->get());
  }
}

// The loop holds iterators into this node's child list, so that list must not change while the
// walk is suspended.
engine::Generator<PuzzleNode*> PuzzleNode::Descendants() {
  for (auto& child : children)
    for (PuzzleNode* n : child->DescendantsOrSelf()) co_yield n;
}

ModelPuzzleNode::ModelPuzzleNode() = default;
ModelPuzzleNode::~ModelPuzzleNode() = default;

std::vector<SlicePuzzleNode*> ModelPuzzleNode::slices() const {
  std::vector<SlicePuzzleNode*> out;
  for (auto& c : children)
    if (auto* s = dynamic_cast<SlicePuzzleNode*>(c.get())) out.push_back(s);
  return out;
}

int ModelPuzzleNode::sliceCount() const { return static_cast<int>(slices().size()); }

bool ModelPuzzleNode::IsCompleteWith(const PuzzleNodeSet& nodes) const {
  // A part that a piece already holds whole stays complete, whatever its flags and children.
  if (nodes.count(this)) return true;
  // Mesh not yet cut into slices: no piece can hold all of it.
  if (sliceable && !fullySliced) return false;
  // A part with no children that is not sliceable passes this loop at once, so plain grouping
  // nodes don't hold up their parent.
  for (auto& c : children)
    if (!c->IsCompleteWith(nodes)) return false;
  return true;
}

void PuzzleTree::BuildTree(engine::Node& modelRoot) { root = BuildNode(modelRoot, nullptr); }

std::unique_ptr<ModelPuzzleNode> PuzzleTree::BuildNode(engine::Node& node, ModelPuzzleNode* parent) {
  auto m = std::make_unique<ModelPuzzleNode>();
  m->parent = parent;
  m->modelObject = &node;
  m->name = node.name;
  for (engine::Node* child : node.children()) m->children.push_back(BuildNode(*child, m.get()));
  return m;
}

PieceInfo& PuzzleTree::CreatePieceInfo() {
  auto p = std::make_unique<PieceInfo>();
  p->index = static_cast<int>(pieceInfos.size());
  p->parentIndex = -1;
  pieceInfos.push_back(std::move(p));
  return *pieceInfos.back();
}

std::unique_ptr<PieceInfo> PuzzleTree::RemoveLastPieceInfo() {
  if (pieceInfos.empty()) throw std::out_of_range("no piece records to remove");
  auto last = std::move(pieceInfos.back());
  pieceInfos.pop_back();
  return last;
}

bool PuzzleTree::IsDirty() const {
  for (auto& p : pieceInfos)
    if (p->isDirty) return true;
  return false;
}

void PuzzleTree::ClearDirty() {
  for (auto& p : pieceInfos) p->isDirty = false;
}

bool PuzzleTree::IsComplete() const {
  // No records at all counts as complete; parent indices -1, 0, -1 reach two roots at the third
  // record and do not.
  int roots = 0;
  for (auto& p : pieceInfos)
    if (p->parentIndex < 0 && ++roots >= 2) return false;
  return true;
}

engine::Generator<PieceInfo*> PuzzleTree::PiecesSnappableTo(const PieceInfo& piece) const {
  // Stepping by index keeps the walk valid when a record is appended while it is suspended.
  for (size_t i = 0; i < pieceInfos.size(); ++i) {
    PieceInfo* p = pieceInfos[i].get();
    if (p != &piece && !p->isSnapped()) co_yield p;
  }
}

engine::Generator<PuzzleNode*> PuzzleTree::WalkTree() const {
  if (!root) co_return;
  for (PuzzleNode* n : root->DescendantsOrSelf()) co_yield n;
}

}  // namespace gildrave
