#pragma once
// SlicerVolumeGizmo: one slicer volume authored by hand as a scene node, whose pose and scale are
// the volume's centre, rotation and size. It converts between the node and a volume record in
// both directions and draws the volume as a translucent guide (blue, green while selected) into
// the frame's one-frame draws, so a window shows it. No game code uses it at run time.
#include "platform/engine/component.h"
#include "platform/math/math.h"
#include "platform/render_data/material.h"
#include "platform/render_data/mesh.h"
#include "slicing/slicer_volume_info.h"

#include <string>

namespace engine {
class Node;
}

namespace gildrave {

class SlicerVolumeGizmo : public engine::Component {
 public:
  std::string volumeType;  // "sphere" or "box"
  // Whether an authoring tool has this node selected (the guide then shows green).
  bool selected = false;

  // Takes the volume's type, and its position, rotation and scale as the node's local pose.
  void SetVolumeInfo(const SlicerVolumeInfo& volume);
  // The volume as seen from the frame of `relativeTo` (a template root or the model root).
  SlicerVolumeInfo GetVolumeInfo(const engine::Node& relativeTo) const;
  // Position = the translation column; rotation = the look rotation with the third column as
  // forward and the second as up; scale = the lengths of the first three columns (as
  // 4-component vectors).
  static void DecomposeMatrix(const engine::Mat4& m, engine::Vec3& position, engine::Quat& rotation,
                              engine::Vec3& scale);

  // The guide's colours.
  static engine::Vec4 GuideColor(bool selected);
  // The unit shape the guide draws for a type: nullptr for a type that is neither.
  engine::MeshPtr GuideMesh() const;

  void LateUpdate() override;

 private:
  mutable engine::MeshPtr sphere_, box_;
  engine::MaterialPtr normal_, highlighted_;
};

}  // namespace gildrave
