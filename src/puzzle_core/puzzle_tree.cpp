/*
 * Builds a node tree that mirrors a scene hierarchy, walks it lazily, tests nodes for
 * completeness, and keeps the list of piece records beside it. BuildTree has to run first, since
 * WalkTree yields nothing without a root. Ownership runs downward through unique_ptr, while
 * parents, walk results and pending work are raw pointers, so a node must outlive whatever still
 * points at it.
 */
#include "puzzle_core/puzzle_tree.h"

#include <algorithm>
#include <stdexcept>

namespace gildrave {

std::unique_ptr<PuzzleNode> PuzzleNode::RemoveChild(const PuzzleNode* child) {
  auto it = std::find_if(children.begin(), children.end(), [&](const auto& c) { return c.get() == child; });
  if (it == children.end()) return nullptr;
  // Ownership leaves the slot before the erase, which then destroys only an empty pointer; later
  // siblings move up one place.
  std::unique_ptr<PuzzleNode> out = std::move(*it);
  children.erase(it);
  out->parent = nullptr;
  return out;
}

engine::Generator<PuzzleNode*> PuzzleNode::DescendantsOrSelf() {
  std::vector<PuzzleNode*> stack;
  stack.reserve(children.size() + 1);
  stack.push_back(this);
  while (!stack.empty()) {
    PuzzleNode* node = stack.back();
    stack.pop_back();
    // The caller may add children to this node before resuming and they will be visited. It must
    // not destroy this node, or any still on the stack. Children are pushed in reverse so that the
    // first is popped first: with children A and B, and A1 under A, the order is self, A, A1, B.
    co_yield node;
    // Read the children only now, when the walk moves on past the node.
    for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) stack.push_back(it->get());
  }
}

engine::Generator<PuzzleNode*> PuzzleNode::Descendants() {
  for (size_t i = 0; i < children.size(); ++i) {
    auto walk = children[i]->DescendantsOrSelf();
    while (walk.Next()) co_yield walk.Current();
  }
}

std::vector<SlicePuzzleNode*> ModelPuzzleNode::slices() const {
  std::vector<SlicePuzzleNode*> out;
  for (const auto& c : children)
    if (auto* s = dynamic_cast<SlicePuzzleNode*>(c.get())) out.push_back(s);
  return out;
}

int ModelPuzzleNode::sliceCount() const {
  int n = 0;
  for (const auto& c : children)
    if (dynamic_cast<const SlicePuzzleNode*>(c.get())) ++n;
  return n;
}

bool ModelPuzzleNode::IsCompleteWith(const PuzzleNodeSet& completeNodes) const {
  // A part that a piece already holds whole stays complete, whatever its flags and children.
  if (completeNodes.count(this)) return true;
  // Part of the mesh is still uncut, so no piece can hold all of it.
  if (sliceable && !fullySliced) return false;
  // Slices and child parts are tested alike. An uncuttable part without children passes, having
  // nothing left to miss.
  for (const auto& c : children)
    if (!c->IsCompleteWith(completeNodes)) return false;
  return true;
}

bool SlicePuzzleNode::IsCompleteWith(const PuzzleNodeSet& completeNodes) const {
  return completeNodes.count(this) > 0;
}

void PuzzleTree::BuildTree(engine::Node& modelRoot) { root = BuildNode(modelRoot, nullptr); }

std::unique_ptr<ModelPuzzleNode> PuzzleTree::BuildNode(engine::Node& sceneNode, PuzzleNode* parent) {
  auto make = [](engine::Node& n, PuzzleNode* p) {
    auto m = std::make_unique<ModelPuzzleNode>();
    m->name = n.name;
    m->parent = p;
    m->modelObject = &n;
    return m;
  };
  auto top = make(sceneNode, parent);
  // These raw pointers stay valid as child lists grow, because each node is a separate heap
  // allocation. Parts are expanded last in, first out, yet each child list keeps scene order.
  std::vector<std::pair<ModelPuzzleNode*, engine::Node*>> pending{{top.get(), &sceneNode}};
  while (!pending.empty()) {
    auto [model, scene] = pending.back();
    pending.pop_back();
    for (engine::Node* child : scene->children()) {
      ModelPuzzleNode& c = model->AddChild(make(*child, model));
      pending.emplace_back(&c, child);
    }
  }
  return top;
}

PieceInfo& PuzzleTree::CreatePieceInfo() {
  auto p = std::make_unique<PieceInfo>();
  // Taken before the append, so the index equals the record's position in the list.
  p->index = static_cast<int32_t>(pieceInfos.size());
  p->parentIndex = -1;
  pieceInfos.push_back(std::move(p));
  return *pieceInfos.back();
}

std::unique_ptr<PieceInfo> PuzzleTree::RemoveLastPieceInfo() {
  if (pieceInfos.empty()) throw std::out_of_range("RemoveLastPieceInfo on an empty piece list");
  std::unique_ptr<PieceInfo> last = std::move(pieceInfos.back());
  pieceInfos.pop_back();
  return last;
}

bool PuzzleTree::IsDirty() const {
  return std::any_of(pieceInfos.begin(), pieceInfos.end(), [](const auto& p) { return p->isDirty; });
}

void PuzzleTree::ClearDirty() {
  for (auto& p : pieceInfos) p->isDirty = false;
}

bool PuzzleTree::IsComplete() const {
  // An empty list also counts as complete. Parent indices -1, 0, 0 give one root and true; -1, 0,
  // -1 stop at the third record with false.
  int roots = 0;
  for (const auto& p : pieceInfos)
    if (p->parentIndex < 0 && ++roots >= 2) return false;
  return true;
}

// The generator keeps a reference to p, so p must outlive the iteration.
engine::Generator<PieceInfo*> PuzzleTree::PiecesSnappableTo(const PieceInfo& p) {
  for (size_t i = 0; i < pieceInfos.size(); ++i) {
    PieceInfo* q = pieceInfos[i].get();
    if (q != &p && !q->isSnapped()) co_yield q;
  }
}

engine::Generator<PuzzleNode*> PuzzleTree::WalkTree() {
  if (!root) co_return;
  auto walk = root->DescendantsOrSelf();
  while (walk.Next()) co_yield walk.Current();
}

}  // namespace gildrave
