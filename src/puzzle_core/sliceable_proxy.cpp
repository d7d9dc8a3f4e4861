#include "puzzle_core/sliceable_proxy.h"

#include "platform/assets/animation.h"
#include "platform/engine/profiler.h"
#include "platform/engine/world.h"
#include "platform/log/log.h"
#include "platform/render/components.h"
#include "slicing/mesh_extensions.h"

#include <glm/gtc/matrix_inverse.hpp>

namespace gildrave {

namespace {
// Vertices plus triangles of a model prepared within the frame that starts it.
constexpr size_t kPreparedInFrame = 40000;
}  // namespace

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
  std::vector<PartClone> parts;
  {
    engine::ProfileScope marker(world().profiler(), "SliceableProxy.Prepare");
    puzzleTree->BuildTree(*original);
    AlignWithOriginal();
    // The model is cut in its rest pose (a skinned part baked in it), not wherever its
    // animation has taken it by now; the animation takes over again right after.
    const auto animators = original->GetComponentsInChildren<engine::Animator>(true);
    for (engine::Animator* a : animators) a->ApplyRestPose();
    parts = CollectParts(*original);
    for (engine::Animator* a : animators) a->Sample();
  }
  // The copies, their transforms and the cutters' meshes: for a large model tens of milliseconds,
  // more than a frame, so they are made on the workers, one part each. A small model (well under
  // a millisecond) is prepared in this frame, as callers that step a few frames expect.
  if (SmallEnoughForOneFrame(parts)) {
    engine::ProfileScope marker(world().profiler(), "SliceableProxy.Prepare");
    for (PartClone& part : parts) PreparePart(*part.work, maxEdgeLength);
  } else {
    std::vector<engine::Task<void>> tasks;
    {
      engine::TaskPool::Batch batch(world().tasks());
      for (PartClone& part : parts)
        tasks.push_back(world().tasks().Submit([work = part.work, edge = maxEdgeLength] { PreparePart(*work, edge); }));
    }
    preparing = true;
    try {
      for (auto& task : tasks) co_await task;
    } catch (...) {
      preparing = false;  // a part that cannot be cut: the routine fails with its error
      throw;
    }
    preparing = false;
  }
  {
    engine::ProfileScope marker(world().profiler(), "SliceableProxy.AttachParts");
    AttachParts(parts, node());
    HideOriginal(*original);
  }
  ready = true;
}

void SliceableProxy::AlignWithOriginal() {
  Node& original = *OriginalObject;
  node().SetPose(original.position(), original.rotation());
  node().SetLocalScale(original.lossyScale());
}

void SliceableProxy::CloneMeshes(Node& rootModelTransform, Node& partContainer) {
  std::vector<PartClone> parts = CollectParts(rootModelTransform);
  for (PartClone& part : parts) PreparePart(*part.work, maxEdgeLength);
  AttachParts(parts, partContainer);
}

bool SliceableProxy::SmallEnoughForOneFrame(const std::vector<PartClone>& parts) {
  size_t size = 0;
  for (const PartClone& part : parts)
    size += static_cast<size_t>(part.work->source->vertexCount()) + static_cast<size_t>(part.work->source->triangleCount());
  return size <= kPreparedInFrame;
}

std::vector<SliceableProxy::PartClone> SliceableProxy::CollectParts(Node& rootModelTransform) {
  std::vector<PartClone> parts;
  auto walk = puzzleTree->WalkTree();
  while (walk.Next()) {
    auto* model = dynamic_cast<ModelPuzzleNode*>(walk.Current());
    if (!model) continue;
    Node* obj = model->modelObject.get();
    if (!obj || !obj->activeInHierarchy()) continue;
    PartClone part;
    part.model = model;
    if (obj->GetComponent<engine::MeshRenderer>()) {
      // Without a mesh filter there is no mesh, whatever else the node has.
      auto* filter = obj->GetComponent<engine::MeshFilter>();
      if (!filter || !filter->mesh) continue;
      part.work->source = filter->mesh;
      part.work->name = filter->mesh->name + "_sliceable";
      part.drawnBy = obj;
      part.work->transform = PartTransform(rootModelTransform, *obj, false);
    } else if (auto* skinned = obj->GetComponent<engine::SkinnedMeshRenderer>()) {
      // The bake reads the bones, so it happens here; the rest of the part's work does not.
      auto baked = std::make_shared<engine::Mesh>();
      skinned->BakeMesh(*baked);
      part.work->source = std::move(baked);
      part.work->sourceIsOwn = true;
      part.work->name = (skinned->sharedMesh ? skinned->sharedMesh->name : std::string()) + "_sliceable";
      part.drawnBy = &skinned->node();
      const bool hasBones = !skinned->bones.empty();
      // The bone case divides the part's world scale out, as for a bake that carries that scale;
      // this engine bakes in the renderer's unscaled frame, so the scale goes in first and the
      // clone lands exactly where the part is drawn.
      if (hasBones) part.work->bakeScale = skinned->node().lossyScale();
      part.work->transform = PartTransform(rootModelTransform, *obj, hasBones);
    } else {
      continue;
    }
    parts.push_back(std::move(part));
  }
  return parts;
}

void SliceableProxy::PreparePart(PartWork& part, float maxEdgeLength) {
  // The source of a static part is the model's own mesh, which nobody changes while the model is
  // being prepared: it is read here, and the clone is a mesh nobody else holds yet.
  part.mesh = part.sourceIsOwn ? std::const_pointer_cast<engine::Mesh>(part.source)
                               : std::make_shared<engine::Mesh>(*part.source);
  part.source.reset();
  part.mesh->name = part.name;
  if (part.bakeScale) {
    const Vec3 s = *part.bakeScale;
    std::vector<Vec3> pos = part.mesh->vertices();
    for (Vec3& p : pos) p *= s;
    std::vector<Vec3> nrm = part.mesh->normals();
    // The inverse transpose of that scale, which the transform divides out again.
    for (Vec3& n : nrm) n /= s;
    part.mesh->SetVertices(std::move(pos));
    part.mesh->SetNormals(std::move(nrm));
  }
  ApplyTransform(*part.mesh, part.transform);
  part.cutter = std::make_unique<MeshCutter>(*part.mesh, maxEdgeLength);
}

void SliceableProxy::AttachParts(std::vector<PartClone>& parts, Node& partContainer) {
  for (PartClone& part : parts) {
    ModelPuzzleNode& model = *part.model;
    Node* drawnBy = part.drawnBy.get();
    if (!drawnBy) continue;  // the model's node went while its part was prepared
    model.sliceableObject = CreateModelPart(model, *drawnBy, part.work->mesh, partContainer);
    model.sliceable = true;
    model.sliceableMesh = std::move(part.work->mesh);
    model.meshCutter = std::move(part.work->cutter);
  }
}

Mat4 SliceableProxy::PartTransform(const Node& rootTransform, const Node& meshTransform, bool cancelScale) {
  Mat4 m = rootTransform.worldToLocal() * meshTransform.localToWorld();
  if (cancelScale) {
    const Vec3 s = meshTransform.lossyScale();
    m = m * glm::scale(Mat4(1.f), Vec3(1.f / s.x, 1.f / s.y, 1.f / s.z));
  }
  return m;
}

void SliceableProxy::ApplyTransform(engine::Mesh& mesh, const Node& rootTransform, const Node& meshTransform,
                                    bool cancelScale) {
  ApplyTransform(mesh, PartTransform(rootTransform, meshTransform, cancelScale));
}

void SliceableProxy::ApplyTransform(engine::Mesh& mesh, const Mat4& m) {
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
