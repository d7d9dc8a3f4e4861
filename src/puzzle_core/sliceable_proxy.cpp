#include "puzzle_core/sliceable_proxy.h"

#include "platform/engine/profiler.h"
#include "platform/engine/world.h"
#include "platform/log/log.h"
#include "platform/render/components.h"
#include "slicing/mesh_extensions.h"

#include <glm/gtc/matrix_inverse.hpp>

namespace gildrave {

using engine::Mat4;
using engine::Node;
using engine::Vec3;

void SliceableProxy::Start() { StartRoutine(StartUp()); }

engine::Routine SliceableProxy::StartUp() {
  co_await engine::NextFrame{};
  Node* original = OriginalObject.get();
  if (!original) {
    engine::LogError("[SliceableProxy] No original object to prepare");
    co_return;
  }
  // Every part is prepared in this one frame step.
  engine::ProfileScope marker(world().profiler(), "SliceableProxy.Prepare");
  puzzleTree->BuildTree(*original);
  AlignWithOriginal();
  CloneMeshes(*original, node());
  HideOriginal(*original);
  ready = true;
}

void SliceableProxy::AlignWithOriginal() {
  Node& original = *OriginalObject;
  node().SetPose(original.position(), original.rotation());
  node().SetLocalScale(original.lossyScale());
}

void SliceableProxy::CloneMeshes(Node& rootModelTransform, Node& partContainer) {
  auto walk = puzzleTree->WalkTree();
  while (walk.Next()) {
    auto* model = dynamic_cast<ModelPuzzleNode*>(walk.Current());
    if (!model) continue;
    Node* obj = model->modelObject.get();
    if (!obj || !obj->activeInHierarchy()) continue;
    engine::MeshPtr mesh;
    if (obj->GetComponent<engine::MeshRenderer>()) {
      // Without a mesh filter there is no mesh, whatever else the node has.
      auto* filter = obj->GetComponent<engine::MeshFilter>();
      if (filter && filter->mesh) {
        mesh = std::make_shared<engine::Mesh>(*filter->mesh);
        mesh->name = filter->mesh->name + "_sliceable";
        ApplyTransform(*mesh, rootModelTransform, *obj, false);
        model->sliceableObject = CreateModelPart(*model, *obj, mesh, partContainer);
      }
    } else if (auto* skinned = obj->GetComponent<engine::SkinnedMeshRenderer>()) {
      mesh = std::make_shared<engine::Mesh>();
      skinned->BakeMesh(*mesh);
      mesh->name = (skinned->sharedMesh ? skinned->sharedMesh->name : std::string()) + "_sliceable";
      const bool hasBones = !skinned->bones.empty();
      if (hasBones) {
        // The bone case divides the part's world scale out below, as for a bake that carries
        // that scale; this engine bakes in the renderer's unscaled frame, so put the scale in
        // first and the clone lands exactly where the part is drawn.
        const Vec3 s = skinned->node().lossyScale();
        std::vector<Vec3> pos = mesh->vertices();
        for (Vec3& p : pos) p *= s;
        std::vector<Vec3> nrm = mesh->normals();
        // The inverse transpose of that scale, which the transform below divides out again.
        for (Vec3& n : nrm) n /= s;
        mesh->SetVertices(std::move(pos));
        mesh->SetNormals(std::move(nrm));
      }
      ApplyTransform(*mesh, rootModelTransform, *obj, hasBones);
      model->sliceableObject = CreateModelPart(*model, skinned->node(), mesh, partContainer);
    }
    if (mesh) {
      model->sliceable = true;
      model->sliceableMesh = mesh;
      model->meshCutter = std::make_unique<MeshCutter>(*mesh, maxEdgeLength);
    }
  }
}

void SliceableProxy::ApplyTransform(engine::Mesh& mesh, const Node& rootTransform, const Node& meshTransform,
                                    bool cancelScale) {
  Mat4 m = rootTransform.worldToLocal() * meshTransform.localToWorld();
  if (cancelScale) {
    const Vec3 s = meshTransform.lossyScale();
    m = m * glm::scale(Mat4(1.f), Vec3(1.f / s.x, 1.f / s.y, 1.f / s.z));
  }
  if (mesh.normals().size() != mesh.vertices().size()) {
    engine::LogWarning("[SliceableProxy] Mesh {0} has no normals; smooth normals are computed", mesh.name);
    mesh.RecalculateNormals();
  }
  // Normals go by the inverse transpose, so that they stay perpendicular to their faces under a
  // non-uniform scale; the mesh is changed in place (it is large).
  mesh.Transform(m, glm::inverseTranspose(glm::mat3(m)));
  MeshExtensions::RecalculateTangentsIfNeeded(mesh);
}

Node* SliceableProxy::CreateModelPart(ModelPuzzleNode& node, Node& original, const engine::MeshPtr& originalMesh,
                                      Node& partContainer) {
  Node* part = world().CreateNode(original.name, &partContainer);
  part->SetLocalPose(Vec3(0.f), engine::QuatIdentity());
  part->SetLocalScale(Vec3(1.f));
  part->AddComponent<engine::MeshFilter>()->mesh = originalMesh;
  const std::vector<engine::MaterialPtr>* materials = nullptr;
  if (auto* r = original.GetComponent<engine::MeshRenderer>())
    materials = &r->materials;
  else if (auto* s = original.GetComponent<engine::SkinnedMeshRenderer>())
    materials = &s->materials;
  if (materials) {
    node.materials = *materials;
    node.skinnable = std::all_of(materials->begin(), materials->end(), [](const engine::MaterialPtr& m) {
      return m && m->HasProperty("_Gildrave_Piece_Skinning");
    });
    part->AddComponent<engine::MeshRenderer>()->materials = *materials;
  }
  return part;
}

void SliceableProxy::HideOriginal(Node& obj) {
  Node* stash = world().CreateNode("Stash");
  stash->SetActive(false);
  obj.SetParent(stash, true);
}

}  // namespace gildrave
