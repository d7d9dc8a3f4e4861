/*
 * Copies a volume record onto a scene node, reads it back relative to a chosen frame, and submits
 * a translucent mesh for it in each LateUpdate. The type string picks the mesh; an unknown type
 * draws nothing but still passes through the record unchanged. Writing sets the local pose while
 * reading goes through world matrices, so a record comes back as written when the frame passed in
 * is the node's parent.
 */
#include "cut_editor/slicer_volume_gizmo.h"

#include "cut_editor/unit_shapes.h"
#include "platform/engine/node.h"
#include "platform/engine/world.h"
#include "platform/render/render_system.h"

#include <glm/geometric.hpp>

namespace gildrave {

using engine::Vec3;

void SlicerVolumeGizmo::SetVolumeInfo(const SlicerVolumeInfo& volume) {
  volumeType = volume.type;
  node().SetLocalPosition(volume.position);
  node().SetLocalRotation(volume.rotation);
  node().SetLocalScale(volume.scale);
}

SlicerVolumeInfo SlicerVolumeGizmo::GetVolumeInfo(const engine::Node& relativeTo) const {
  // Goes from the node to the world and on into the other frame: a node at world x = 5 read from
  // an unturned, unscaled root at x = 2 gets x = 3.
  const engine::Mat4 m = relativeTo.worldToLocal() * node().localToWorld();
  SlicerVolumeInfo v;
  v.type = volumeType;
  DecomposeMatrix(m, v.position, v.rotation, v.scale);
  return v;
}

void SlicerVolumeGizmo::DecomposeMatrix(const engine::Mat4& m, Vec3& position, engine::Quat& rotation,
                                        Vec3& scale) {
  position = Vec3(m[3]);
  rotation = engine::LookRotation(Vec3(m[2]), Vec3(m[1]));
  // A length has no sign, so a mirrored scale of -2 reads back as 2.
  scale = Vec3(glm::length(m[0]), glm::length(m[1]), glm::length(m[2]));
}

engine::Vec4 SlicerVolumeGizmo::GuideColor(bool isSelected) {
  return isSelected ? engine::Vec4(0.f, 1.f, 0.f, 0.5f) : engine::Vec4(0.f, 0.f, 1.f, 0.5f);
}

engine::MeshPtr SlicerVolumeGizmo::GuideMesh() const {
  if (volumeType == "sphere") {
    if (!sphere_) sphere_ = MakeUnitSphereMesh();
    return sphere_;
  }
  if (volumeType == "box") {
    if (!box_) box_ = MakeUnitBoxMesh();
    return box_;
  }
  return nullptr;
}

void SlicerVolumeGizmo::LateUpdate() {
  auto* renderer = world().GetSystem<engine::RenderSystem>();
  engine::MeshPtr mesh = GuideMesh();
  if (!renderer || !mesh) return;
  // The two materials are made together, so testing one covers both.
  if (!normal_) {
    normal_ = MakeVolumeMaterial(GuideColor(false));
    highlighted_ = MakeVolumeMaterial(GuideColor(true));
  }
  renderer->DrawMesh(mesh, node().localToWorld(), selected ? highlighted_ : normal_, node().layer);
}

}  // namespace gildrave
