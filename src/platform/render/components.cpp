/*
 * Geometry helpers for the rendering components: boxes around meshes, camera rays, layer lookup
 * and skinning on the CPU. Each call reads the current node poses and caches nothing, so a result
 * is stale once nodes move. BakeMesh takes its matrices from CurrentSkinMatrices, which works in
 * the renderer's node frame.
 */
#include "platform/render/components.h"

#include "platform/engine/node.h"

#include <cmath>
#include <limits>

namespace engine {

Bounds RendererBounds(const Node& root, const Node& frame) {
  const float inf = std::numeric_limits<float>::infinity();
  // Starts inside out so that the first box replaces both corners; if no mesh adds one, lo.x stays
  // above hi.x and the empty result is returned below.
  Vec3 lo(inf), hi(-inf);
  const Mat4 toFrame = frame.worldToLocal();
  auto add = [&](const Mesh* mesh, const Node& n) {
    if (!mesh || mesh->vertexCount() == 0) return;
    Bounds b = mesh->bounds().Transformed(toFrame * n.localToWorld());
    lo = glm::min(lo, b.min());
    hi = glm::max(hi, b.max());
  };
  for (auto* f : root.GetComponentsInChildren<MeshFilter>(true)) add(f->mesh.get(), f->node());
  for (auto* s : root.GetComponentsInChildren<SkinnedMeshRenderer>(true)) add(s->sharedMesh.get(), s->node());
  if (lo.x > hi.x) return Bounds{};
  return Bounds::FromMinMax(lo, hi);
}

Ray ScreenPointToRay(const Camera& camera, const Vec2& pixel, const Vec2& screenSize) {
  const Node& n = camera.node();
  Vec2 size = glm::max(screenSize, Vec2(1.f));
  Vec2 ndc = pixel / size * 2.f - 1.f;
  float tanHalf = std::tan(glm::radians(camera.fieldOfView) * 0.5f);
  // With a 90 degree field of view tanHalf is 1, so on a 200 by 100 screen pixel (200, 50) has ndc
  // (1, 0) and gives local (2, 0, 1) before normalizing.
  Vec3 local(ndc.x * tanHalf * size.x / size.y, ndc.y * tanHalf, 1.f);
  return Ray{n.position(), glm::normalize(n.rotation() * local)};
}

int NameToLayer(const std::string& name) {
  if (name == "Default") return layers::kDefault;
  if (name == "Ignore Raycast") return layers::kIgnoreRaycast;
  if (name == "UI") return layers::kUI;
  if (name == "Background") return layers::kBackground;
  return -1;
}

Bounds MeshRenderer::bounds() const {
  auto* filter = node().GetComponent<MeshFilter>();
  if (!filter || !filter->mesh) return Bounds{node().position(), Vec3(0.f)};
  return filter->mesh->bounds().Transformed(node().localToWorld());
}

std::vector<Mat4> SkinnedMeshRenderer::CurrentSkinMatrices() const {
  std::vector<Mat4> out;
  if (!sharedMesh) return out;
  const auto& bind = sharedMesh->bindposes();
  Mat4 toLocal = node().worldToLocal();
  out.resize(bones.size(), Mat4(1.f));
  for (size_t i = 0; i < bones.size(); ++i) {
    Node* b = bones[i].get();
    Mat4 bp = i < bind.size() ? bind[i] : Mat4(1.f);
    out[i] = b ? toLocal * b->localToWorld() * bp : Mat4(1.f);
  }
  return out;
}

void SkinnedMeshRenderer::BakeMesh(Mesh& out) const {
  if (!sharedMesh) {
    out.Clear();
    return;
  }
  out = *sharedMesh;
  const auto& weights = sharedMesh->boneWeights();
  if (weights.size() != static_cast<size_t>(sharedMesh->vertexCount()) || bones.empty()) return;
  auto skin = CurrentSkinMatrices();
  std::vector<Vec3> pos = sharedMesh->vertices();
  std::vector<Vec3> nrm = sharedMesh->normals();
  for (size_t v = 0; v < pos.size(); ++v) {
    Mat4 m(0.f);
    float total = 0.f;
    for (int k = 0; k < 4; ++k) {
      float w = weights[v].weight[k];
      int bi = weights[v].boneIndex[k];
      if (w <= 0.f || bi < 0 || bi >= static_cast<int>(skin.size())) continue;
      m += skin[static_cast<size_t>(bi)] * w;
      total += w;
    }
    if (total <= 0.f) continue;
    // Skipped influences would pull the vertex towards the origin: with usable weights 0.5 and
    // 0.25, dividing by 0.75 makes them add up to 1 again.
    m /= total;
    pos[v] = TransformPoint(m, pos[v]);
    if (v < nrm.size()) {
      // The inverse transpose keeps normals perpendicular to the surface under non-uniform scale.
      Vec3 n = glm::mat3(glm::transpose(glm::inverse(m))) * nrm[v];
      float len = glm::length(n);
      nrm[v] = len > 0 ? n / len : nrm[v];
    }
  }
  out.SetVertices(std::move(pos));
  if (!nrm.empty()) out.SetNormals(std::move(nrm));
  // The pose is now in the positions; keeping the weights would let it be applied a second time.
  out.SetBoneWeights({});
  out.SetBindposes({});
}

}  // namespace engine
