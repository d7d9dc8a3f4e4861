#include "interaction/pull_beam.h"

#include "platform/engine/node.h"
#include "platform/engine/world.h"
#include "platform/render/components.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace gildrave {

using engine::Vec2;
using engine::Vec3;

void PullBeam::Start() {
  auto* renderer = node().GetComponent<engine::MeshRenderer>();
  auto* filter = node().GetComponent<engine::MeshFilter>();
  if (!renderer || !filter) {
    world().log().Error("[PullBeam] {0} needs a mesh filter and a mesh renderer", node().name);
    SetEnabled(false);
    return;
  }
  meshRenderer = renderer;
  // The fade is written every frame: the renderer gets a material of its own so that the shared
  // one (and the other hand's beam) stays untouched.
  const engine::MaterialPtr shared = renderer->material();
  interval = shared ? shared->GetFloat(kIntervalProperty, 0.f) : 0.f;
  beamMaterial = shared ? std::make_shared<engine::Material>(*shared)
                        : std::make_shared<engine::Material>();
  renderer->SetMaterial(beamMaterial);
  beamMaterial->SetFloat(kVisibilityProperty, currentVisibility);
  visibilityPropertyId = engine::Material::PropertyToID(kVisibilityProperty);
  BuildMesh();
  filter->mesh = mesh;
  renderer->SetEnabled(currentVisibility > 0.f);
}

void PullBeam::BuildMesh() {
  mesh = std::make_shared<engine::Mesh>("PullBeam");
  quadCount = 0;
  const double quads = interval > 0.f ? std::ceil(static_cast<double>(maxLength) / interval) : 0.0;
  // A material without a positive spacing (or an absurd one) would ask for no or countless quads.
  if (!(interval > 0.f) || !(quads <= 1 << 20)) {
    world().log().Error("[PullBeam] {0}: the beam material's _Interval must be positive, got {1}",
                        node().name, interval);
  } else {
    quadCount = static_cast<int32_t>(std::max(0.0, quads));
  }
  std::vector<Vec3> vertices;
  std::vector<Vec2> uvs;
  std::vector<int> triangles;
  vertices.reserve(static_cast<size_t>(quadCount) * VERTICES_PER_QUAD);
  uvs.reserve(vertices.capacity());
  triangles.reserve(static_cast<size_t>(quadCount) * INDICES_PER_QUAD);
  for (int q = 0; q < quadCount; ++q) {
    const float z = static_cast<float>(q);  // the quad's number; the shader spaces them
    vertices.insert(vertices.end(), {Vec3(-0.5f, -0.5f, z), Vec3(0.5f, -0.5f, z),
                                     Vec3(-0.5f, 0.5f, z), Vec3(0.5f, 0.5f, z)});
    uvs.insert(uvs.end(), {Vec2(0.f, 0.f), Vec2(1.f, 0.f), Vec2(0.f, 1.f), Vec2(1.f, 1.f)});
    const int b = VERTICES_PER_QUAD * q;
    triangles.insert(triangles.end(), {b + 0, b + 2, b + 1, b + 2, b + 3, b + 1});
  }
  if (vertices.size() > 65535) mesh->SetIndexFormat(engine::IndexFormat::UInt32);
  mesh->SetVertices(std::move(vertices));
  mesh->SetUVs(0, std::move(uvs));
  mesh->SetSubMeshCount(1);
  mesh->SetTriangles(std::move(triangles), 0);
  mesh->RecalculateBounds();
}

void PullBeam::LateUpdate() {
  engine::MeshRenderer* renderer = meshRenderer.get();
  if (!renderer || !mesh) return;
  const float target = visible ? 1.f : 0.f;
  currentVisibility += (target - currentVisibility) * visibilityChangeSpeed;
  // The fade covers a fraction of what is left each frame, which never gets there: within a
  // step of the target that no 8-bit colour shows, it is there.
  if (std::abs(target - currentVisibility) < kFadeDoneWithin) currentVisibility = target;
  const bool show = currentVisibility > 0.f;
  if (renderer->enabled() != show) renderer->SetEnabled(show);
  if (!show) return;
  beamMaterial->SetFloat(visibilityPropertyId, currentVisibility);
  const double n = interval > 0.f ? std::ceil(static_cast<double>(length) / interval) : 0.0;
  // NaN and negative lengths draw nothing; anything past the mesh draws all of it.
  drawnQuads_ = n > 0.0 ? static_cast<int32_t>(std::min<double>(quadCount, n)) : 0;
  mesh->SetSubMeshDrawRange(0, 0, INDICES_PER_QUAD * drawnQuads_);
}

}  // namespace gildrave
