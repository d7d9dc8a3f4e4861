#pragma once
// The puzzle tree: the bookkeeping of a running puzzle. It joins the node tree, which mirrors the
// model's scene hierarchy (one ModelPuzzleNode per scene node, and under each the slices cut from
// that node's mesh), and the piece list, one PieceInfo per piece in cutting order. The tree owns
// its nodes and records; the scene nodes and meshes they refer to belong to the scene.
// Main thread only (worker threads touch a model node's meshCutter and nothing else).
#include "store/json_record.h"
#include "platform/engine/generator.h"
#include "platform/engine/node.h"
#include "platform/engine/object.h"
#include "platform/math/math.h"
#include "platform/render_data/material.h"
#include "platform/render_data/mesh.h"
#include "slicing/mesh_cutter.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace engine {
class MeshRenderer;
}

namespace gildrave {

class PuzzlePiece;
class PuzzleNode;
class ModelPuzzleNode;
class SlicePuzzleNode;

// The nodes that one piece holds, for completeness tests.
using PuzzleNodeSet = std::unordered_set<const PuzzleNode*>;

// One piece; also the element of the saved game file (index, name, position, rotation and
// parentIndex are stored).
struct PieceInfo {
  int32_t index = 0;
  std::string name;
  // World pose of the piece (metres; quaternion x, y, z, w, all zero until set).
  engine::Vec3 position{0.f, 0.f, 0.f};
  engine::Quat rotation{0.f, 0.f, 0.f, 0.f};
  // Index of the piece this one was snapped into; -1 while loose.
  int32_t parentIndex = -1;
  // Run time only.
  bool isDirty = false;
  engine::Ref<PuzzlePiece> puzzlePiece;
  std::vector<SlicePuzzleNode*> slices;

  bool isSnapped() const { return parentIndex >= 0; }

  void Fields(FieldVisitor& v) {
    v.Field("index", index);
    v.Field("name", name);
    v.Field("position", position);
    v.Field("rotation", rotation);
    v.Field("parentIndex", parentIndex);
  }
};

class PuzzleNode {
 public:
  virtual ~PuzzleNode() = default;

  std::string name;
  PuzzleNode* parent = nullptr;  // none only for the root
  std::vector<std::unique_ptr<PuzzleNode>> children;

  // Appends a child (setting its parent) and returns it.
  template <typename T>
  T& AddChild(std::unique_ptr<T> child) {
    T& ref = *child;
    child->parent = this;
    children.push_back(std::move(child));
    return ref;
  }
  // Takes a child out of the list (nullptr when it is not a child).
  std::unique_ptr<PuzzleNode> RemoveChild(const PuzzleNode* child);

  // Whether the node is complete inside a piece holding the nodes in `completeNodes`.
  virtual bool IsCompleteWith(const PuzzleNodeSet& completeNodes) const = 0;

  // This node and all below it, depth first, each node before its children, children in list
  // order; produced lazily without recursion (a node's children are read only when the walk
  // moves on past it).
  engine::Generator<PuzzleNode*> DescendantsOrSelf();
  // The same without this node.
  engine::Generator<PuzzleNode*> Descendants();
};

// One scene node of the original model.
class ModelPuzzleNode : public PuzzleNode {
 public:
  engine::Ref<engine::Node> modelObject;
  engine::Ref<engine::Node> originalPlaceholder;
  engine::Ref<engine::Node> localParent;
  // The part still has mesh that may be cut.
  bool sliceable = false;
  // The proxy copy of the part on which cutting happens, and its uncut mesh (proxy frame).
  engine::Ref<engine::Node> sliceableObject;
  engine::MeshPtr sliceableMesh;
  engine::MeshPtr skinnedMesh;
  // The last slice of the part has been taken.
  bool fullySliced = false;
  engine::Ref<engine::MeshRenderer> skinnedRenderer;
  std::unique_ptr<MeshCutter> meshCutter;
  bool completeInPiece = false;
  std::vector<engine::MaterialPtr> materials;
  bool skinnable = false;

  // The children that are slices, in order.
  std::vector<SlicePuzzleNode*> slices() const;
  int sliceCount() const;

  bool IsCompleteWith(const PuzzleNodeSet& completeNodes) const override;
};

// One slice cut from one model part by one slicer; its parent is that part's model node.
class SlicePuzzleNode : public PuzzleNode {
 public:
  engine::Ref<engine::Node> sliceObject;
  engine::MeshPtr sliceMesh;
  bool skinned = false;

  bool IsCompleteWith(const PuzzleNodeSet& completeNodes) const override;
};

// An Object so that pieces and the piece manager keep it as a Ref: it goes with the proxy that
// owns it, and what refers to it then finds it empty.
class PuzzleTree : public engine::Object {
 public:
  std::unique_ptr<ModelPuzzleNode> root;
  std::vector<std::unique_ptr<PieceInfo>> pieceInfos;

  // root = BuildNode(model root, none).
  void BuildTree(engine::Node& modelRoot);
  // A model node for the scene node and, below it, one for each child scene node in order.
  // Built without recursion, so deep hierarchies are fine.
  std::unique_ptr<ModelPuzzleNode> BuildNode(engine::Node& sceneNode, PuzzleNode* parent);

  // Appends a record with index = the number of records and parentIndex -1.
  PieceInfo& CreatePieceInfo();
  // Removes the last record and hands it back; throws std::out_of_range on an empty list.
  std::unique_ptr<PieceInfo> RemoveLastPieceInfo();

  bool IsDirty() const;
  void ClearDirty();
  // Fewer than two records are roots.
  bool IsComplete() const;
  // The records, in order, that are neither p itself nor snapped; evaluated while iterated.
  engine::Generator<PieceInfo*> PiecesSnappableTo(const PieceInfo& p);
  // root's DescendantsOrSelf (nothing before BuildTree).
  engine::Generator<PuzzleNode*> WalkTree();
};

}  // namespace gildrave
