#pragma once
// SliceableProxy: prepares a model for cutting. One frame after it is first enabled it builds the
// puzzle tree from the model hierarchy and aligns its node with the model's root; then the
// workers clone every visible part's mesh into the root's frame, each clone with its own mesh
// cutter; once they are done each clone becomes a child of its node, the original model is
// stashed away (inactive but intact, so that pieces can borrow whole parts later) and `ready` is
// set. Every cut mesh and slice lives in the frame of this node.
#include "platform/engine/component.h"
#include "platform/engine/node.h"
#include "platform/engine/object.h"
#include "platform/render_data/mesh.h"
#include "puzzle_core/puzzle_tree.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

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
  // The workers are preparing the parts (`ready` follows when they are done).
  bool preparing = false;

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
  // The same with M given (safe on a worker for a mesh nobody else holds).
  static void ApplyTransform(engine::Mesh& mesh, const engine::Mat4& m);
  static engine::Mat4 PartTransform(const engine::Node& rootTransform, const engine::Node& meshTransform,
                                    bool cancelScale);

  void Start() override;

 private:
  // One part on its way to the proxy: what the main thread reads from the scene, and what a
  // worker makes of it (the clone in the root's frame and its cutter). The worker's half is
  // shared with the worker, so that a proxy that goes mid-preparation leaves it nothing dangling.
  struct PartWork {
    std::shared_ptr<const engine::Mesh> source;
    bool sourceIsOwn = false;  // a baked pose made for this part alone
    std::string name;
    engine::Mat4 transform{1.f};
    std::optional<engine::Vec3> bakeScale;
    engine::MeshPtr mesh;
    std::unique_ptr<MeshCutter> cutter;
  };
  struct PartClone {
    ModelPuzzleNode* model = nullptr;
    engine::Ref<engine::Node> drawnBy;  // the node whose renderer's materials the clone takes
    std::shared_ptr<PartWork> work = std::make_shared<PartWork>();
  };
  std::vector<PartClone> CollectParts(engine::Node& rootModelTransform);
  static bool SmallEnoughForOneFrame(const std::vector<PartClone>& parts);
  static void PreparePart(PartWork& part, float maxEdgeLength);
  void AttachParts(std::vector<PartClone>& parts, engine::Node& partContainer);
  engine::Routine StartUp();
  void AlignWithOriginal();
  void HideOriginal(engine::Node& obj);
  engine::Node* CreateModelPart(ModelPuzzleNode& node, engine::Node& original, const engine::MeshPtr& originalMesh,
                                engine::Node& partContainer);
};

}  // namespace gildrave
