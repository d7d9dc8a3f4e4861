#pragma once
// PullBeam: the beam from a hand to the piece it aims at or pulls. It is a row of small quads
// along the node's forward axis, built once; each frame the grabber sets `length` and `visible`
// (and turns the node), and the beam fades towards the target visibility and draws just enough
// quads to cover the length. The material's shader places quad number q at q * "_Interval"
// along the forward axis and scales the beam's opacity by "_Visibility".
//
// Needs a MeshFilter (the mesh holder) and a MeshRenderer on the same node.
#include "platform/engine/component.h"
#include "platform/engine/object.h"
#include "platform/render_data/material.h"
#include "platform/render_data/mesh.h"

#include <cstdint>

namespace engine {
class MeshRenderer;
}

namespace gildrave {

class PullBeam : public engine::Component {
 public:
  static constexpr int VERTICES_PER_QUAD = 4;
  static constexpr int INDICES_PER_QUAD = 6;
  static constexpr const char* kIntervalProperty = "_Interval";
  static constexpr const char* kVisibilityProperty = "_Visibility";
  // How near its target the fade ends (well below one step of an 8-bit colour).
  static constexpr float kFadeDoneWithin = 1.f / 1024.f;

  // ---- settings
  float maxLength = 10.f;             // longest beam the mesh can show (metres)
  float length = 1.f;                 // current length (metres), set by the grabber
  float visibilityChangeSpeed = 0.1f; // fraction of the remaining fade covered per frame
  bool visible = false;               // target visibility, set by the grabber

  // ---- state (read by all, set here)
  engine::MeshPtr mesh;        // the quad row, built at start
  float interval = 0.f;        // spacing of the quads, from the material
  int32_t quadCount = 0;       // quads in the mesh
  float currentVisibility = 0.f;  // 0 hidden to 1
  int32_t visibilityPropertyId = 0;  // handle of "_Visibility" in beamMaterial
  engine::Ref<engine::MeshRenderer> meshRenderer;
  engine::MaterialPtr beamMaterial;  // the renderer's own copy of its material

  // Quads drawn in the latest visible frame.
  int32_t drawnQuadCount() const { return drawnQuads_; }

  void Start() override;
  void LateUpdate() override;

 private:
  void BuildMesh();
  int32_t drawnQuads_ = 0;
};

}  // namespace gildrave
