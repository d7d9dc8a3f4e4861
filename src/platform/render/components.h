#pragma once
// Rendering components: what a node draws. They are data; a backend draws them each frame.
#include "platform/engine/component.h"
#include "platform/engine/object.h"
#include "platform/render_data/material.h"
#include "platform/render_data/mesh.h"

#include <cstdint>
#include <string>
#include <vector>

namespace engine {

class Node;

class MeshFilter final : public Component {
 public:
  MeshPtr mesh;
};

class MeshRenderer : public Component {
 public:
  // One material per sub-mesh (the last one repeats for further sub-meshes).
  std::vector<MaterialPtr> materials;
  bool visible = true;
  MaterialPtr material() const { return materials.empty() ? nullptr : materials.front(); }
  void SetMaterial(MaterialPtr m) { materials = {std::move(m)}; }
  // World bounds of the node's mesh (empty bounds without a mesh filter).
  Bounds bounds() const;
};

// A renderer whose mesh is deformed by bones: vertex positions are blended from the bones'
// current poses through the mesh's bind poses.
class SkinnedMeshRenderer : public Component {
 public:
  MeshPtr sharedMesh;
  std::vector<MaterialPtr> materials;
  std::vector<Ref<Node>> bones;
  Ref<Node> rootBone;
  bool visible = true;
  // Writes the mesh in its current pose, in this renderer's node frame, into `out` (positions
  // and normals skinned; other attributes and sub-meshes copied).
  void BakeMesh(Mesh& out) const;
  // The skinning matrices (bone world matrix * bind pose), expressed in this node's frame.
  std::vector<Mat4> CurrentSkinMatrices() const;
};

class Camera : public Component {
 public:
  float fieldOfView = 90.f;  // vertical, degrees
  float nearClip = 0.01f;
  float farClip = 1000.f;
  // Bit i set: layer i is drawn.
  uint32_t cullingMask = 0xffffffffu;
  Vec4 backgroundColor{0.05f, 0.05f, 0.08f, 1.f};
  int depth = 0;
};

struct Ray {
  Vec3 origin{0.f};
  Vec3 direction{0.f, 0.f, 1.f};  // unit length
};
// The ray from a camera through a pixel of a screen of `screenSize` pixels (pixels counted from
// the bottom-left corner).
Ray ScreenPointToRay(const Camera& camera, const Vec2& pixel, const Vec2& screenSize);

// A light. The renderer uses the first enabled directional light of the loaded scenes (its
// node's forward axis is the direction the light travels), or a sun of its own without one.
class Light : public Component {
 public:
  enum class Type { Directional };
  Type type = Type::Directional;
  Vec3 color{1.f, 0.96f, 0.9f};
  float intensity = 1.f;
  bool shadows = true;
};

// The bounds of every mesh that renderers under `root` draw (inactive ones included), in the
// frame of `frame`; empty bounds at the origin when there is none.
Bounds RendererBounds(const Node& root, const Node& frame);

// Named layers 0..31 (a node's `layer`).
namespace layers {
inline constexpr int kDefault = 0;
inline constexpr int kIgnoreRaycast = 2;
inline constexpr int kUI = 5;
// What stays visible while the game is frozen (the headset taken off, focus lost).
inline constexpr int kBackground = 8;
}  // namespace layers
// The layer of a name ("Default", "Ignore Raycast", "UI", "Background"), or -1.
int NameToLayer(const std::string& name);
// The culling mask of one layer.
inline uint32_t LayerMask(int layer) { return layer >= 0 && layer < 32 ? 1u << layer : 0u; }

}  // namespace engine
