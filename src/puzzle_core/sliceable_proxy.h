#pragma once
// SliceableProxy: prepares a model for cutting. One frame after it is first enabled it builds the
// puzzle tree from the model hierarchy, aligns its node with the model's root, clones every
// visible part's mesh into the root's frame as a child of its node (each clone with its own mesh
// cutter), stashes the original model away (inactive but intact, so that pieces can borrow whole
// parts later) and sets `ready`. Every cut mesh and slice lives in the frame of this node.
#include "platform/engine/component.h"
#include "platform/engine/node.h"
#include "platform/engine/object.h"
#include "platform/render_data/mesh.h"
#include "puzzle_core/puzzle_tree.h"

#include <memory>

namespace gildrave {

class SliceableProxy : public engine::Component {
 public:
  // The model to prepare; set by the loader before enabling.
  engine::Ref<engine::Node> OriginalObject;
  // Longest triangle edge allowed when cutting (metres), handed to every part's cutter.
  float maxEdgeLength = 0.1f;
  std::unique_ptr<PuzzleTree> puzzleTree = std::make_unique<PuzzleTree>();
  // The tree is built and every part is prepared.
  bool ready = false;

  // For every model node of the tree in walk order whose scene node is active: clones its static
  // mesh (or the current pose of its skinned mesh) into the frame of rootModelTransform and gives
  // it a clone object under partContainer and a mesh cutter.
  void CloneMeshes(engine::Node& rootModelTransform, engine::Node& partContainer);

  // Brings a part's mesh into rootTransform's local frame: M = rootTransform's world-to-local x
  // meshTransform's local-to-world (x the inverse of meshTransform's world scale when
  // cancelScale); positions as points, normals as directions by M itself, normalised. Then the
  // bounds and, where the mesh has them, the tangents are recomputed. A mesh without normals
  // gets smooth normals first.
  static void ApplyTransform(engine::Mesh& mesh, const engine::Node& rootTransform,
                             const engine::Node& meshTransform, bool cancelScale);

  void Start() override;

 private:
  engine::Routine StartUp();
  void AlignWithOriginal();
  void HideOriginal(engine::Node& obj);
  engine::Node* CreateModelPart(ModelPuzzleNode& node, engine::Node& original, const engine::MeshPtr& originalMesh,
                                engine::Node& partContainer);
};

}  // namespace gildrave
