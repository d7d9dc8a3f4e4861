#pragma once
// The puzzle tree: the bookkeeping of a running puzzle. It joins the node tree (one model node
// per scene node of the model, and under each the slices cut from its mesh) with the piece list
// (one record per piece, in cutting order, joined pieces linked by parentIndex). The node tree
// tells whether a model part is whole again inside one piece; the piece list tells how many loose
// groups are left and what moved since the last save. Main thread only.
#include "content/json_record.h"
#include "platform/engine/generator.h"
#include "platform/engine/object.h"
#include "platform/math/math.h"
#include "platform/render/material.h"
#include "platform/render/mesh.h"

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace engine {
class Node;
class MeshRenderer;
}  // namespace engine

namespace gildrave {

class MeshCutter;
class PuzzlePiece;
class PuzzleNode;
class SlicePuzzleNode;

using PuzzleNodeSet = std::unordered_set<const PuzzleNode*>;

// One piece; also the element of the saved game file (index, name, position, rotation and
// parentIndex are stored, the rest is run-time state).
struct PieceInfo {
  int index = 0;
  std::string name;
  engine::Vec3 position{0.f};
  // All zero until set; the piece manager sets the identity when the piece is cut.
  engine::Quat rotation{0.f, 0.f, 0.f, 0.f};
  int parentIndex = -1;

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
  PuzzleNode* parent = nullptr;
  std::vector<std::unique_ptr<PuzzleNode>> children;

  // Whether this node is whole with respect to the set of nodes one piece holds.
  virtual bool IsCompleteWith(const PuzzleNodeSet& nodes) const = 0;

  // This node and all below it, depth first, each node before its children; produced lazily
  // without recursion (a node's children are read only when the walk moves past it).
  engine::Generator<PuzzleNode*> DescendantsOrSelf();
  engine::Generator<PuzzleNode*> Descendants();
};

class SlicePuzzleNode : public PuzzleNode {
 public:
  engine::Ref<engine::Node> sliceObject;
  engine::MeshPtr sliceMesh;
  bool skinned = false;

  bool IsCompleteWith(const PuzzleNodeSet& nodes) const override { return nodes.count(this) > 0; }
};

class ModelPuzzleNode : public PuzzleNode {
 public:
  ModelPuzzleNode();
  ~ModelPuzzleNode() override;

  engine::Ref<engine::Node> modelObject;
  engine::Ref<engine::Node> originalPlaceholder;
  engine::Ref<engine::Node> localParent;
  bool sliceable = false;
  engine::Ref<engine::Node> sliceableObject;
  engine::MeshPtr sliceableMesh;
  engine::MeshPtr skinnedMesh;
  bool fullySliced = false;
  engine::Ref<engine::MeshRenderer> skinnedRenderer;
  std::shared_ptr<MeshCutter> meshCutter;
  bool completeInPiece = false;
  std::vector<engine::MaterialPtr> materials;
  bool skinnable = false;

  std::vector<SlicePuzzleNode*> slices() const;
  int sliceCount() const;

  bool IsCompleteWith(const PuzzleNodeSet& nodes) const override;
};

class PuzzleTree {
 public:
  std::unique_ptr<ModelPuzzleNode> root;
  // Records never move in memory: pieces keep pointers to theirs.
  std::vector<std::unique_ptr<PieceInfo>> pieceInfos;

  void BuildTree(engine::Node& modelRoot);
  std::unique_ptr<ModelPuzzleNode> BuildNode(engine::Node& node, ModelPuzzleNode* parent);

  PieceInfo& CreatePieceInfo();
  // Removes and returns the last record; throws std::out_of_range on an empty list.
  std::unique_ptr<PieceInfo> RemoveLastPieceInfo();

  bool IsDirty() const;
  void ClearDirty();
  // Fewer than two loose groups.
  bool IsComplete() const;
  // Every record that is not `piece` itself and is not snapped, in list order, evaluated lazily.
  engine::Generator<PieceInfo*> PiecesSnappableTo(const PieceInfo& piece) const;
  engine::Generator<PuzzleNode*> WalkTree() const;
};

}  // namespace gildrave
