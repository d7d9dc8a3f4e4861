#pragma once
// The renderer service of a World: the shader registry, global shader properties, one-frame draws,
// the frame's views (render_view.h) and the backend that draws each frame. The null backend draws
// nothing and records what it would have drawn (tests read it); the desktop backend draws with
// OpenGL.
#include "platform/engine/event.h"
#include "platform/engine/world.h"
#include "platform/render/components.h"
#include "platform/render/render_view.h"
#include "platform/render_data/material.h"
#include "platform/render_data/mesh.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace engine {

// One thing to draw in one frame.
struct DrawItem {
  MeshPtr mesh;  // for skinned renderers: the shared mesh
  int subMesh = 0;
  MaterialPtr material;
  Mat4 localToWorld{1.f};
  int layer = 0;
  bool skinned = false;
  // For skinned renderers: the renderer, whose bones pose the mesh (valid during the frame).
  const SkinnedMeshRenderer* skinnedRenderer = nullptr;
  // The renderer whose sub-mesh this is (the draws of one renderer come one after another);
  // nullptr for one-frame draws.
  const Component* renderer = nullptr;
  std::string nodeName;
};

struct GlobalShaderProperties {
  std::map<std::string, float> floats;
  std::map<std::string, Vec4> vectors;
  std::map<std::string, std::vector<Mat4>> matrixArrays;
};

// The look of the world around the scene: the sky, the ambient light, and the sun used when the
// scene has no directional light. Colours are linear RGB.
struct RenderSettings {
  Vec3 skyZenith{0.18f, 0.36f, 0.72f};
  Vec3 skyHorizon{0.68f, 0.78f, 0.9f};
  Vec3 groundColor{0.32f, 0.3f, 0.28f};
  Vec3 ambientSky{0.42f, 0.47f, 0.56f};
  Vec3 ambientGround{0.2f, 0.18f, 0.16f};
  Vec3 sunDirection{-0.35f, -0.85f, 0.4f};  // the way the light travels
  Vec3 sunColor{1.f, 0.96f, 0.9f};
  // Shadows are cast within this distance of the camera (metres).
  float shadowDistance = 12.f;
};

class RenderBackend {
 public:
  virtual ~RenderBackend() = default;
  // Draws `items` once for every view of `frame` whose target the backend has.
  virtual void DrawFrame(World& world, const FrameViews& frame, const std::vector<DrawItem>& items,
                         const GlobalShaderProperties& globals) = 0;
  // The size of a target in pixels (the aspect of the views built for it).
  virtual ViewSize TargetSize(ViewTarget) const { return {}; }
};

class RenderSystem;

// Headless runs draw many thousands of frames that nobody looks at, so the render system hands
// this backend its frames unlisted: the draw list and the globals are put together when they are
// first read after the frame. Read them before changing the world again.
class NullRenderBackend : public RenderBackend {
 public:
  void DrawFrame(World& world, const FrameViews& frame, const std::vector<DrawItem>& items,
                 const GlobalShaderProperties& globals) override;
  // A frame of `system` whose lists are collected when they are read; `oneFrame` are its
  // one-frame draws.
  void DrawFrameUnlisted(World& world, const RenderSystem& system, std::vector<DrawItem> oneFrame);
  // What the last frame would have drawn, and from where.
  const std::vector<DrawItem>& lastFrame() const;
  const FrameViews& lastViews() const;
  const GlobalShaderProperties& lastGlobals() const;
  int framesDrawn() const { return frames_; }

 private:
  void ListPendingFrame() const;

  mutable std::vector<DrawItem> lastFrame_;
  mutable FrameViews lastViews_;
  mutable GlobalShaderProperties lastGlobals_;
  // The unlisted frame, until it is read.
  mutable World* pendingWorld_ = nullptr;
  mutable const RenderSystem* pendingSystem_ = nullptr;
  mutable std::vector<DrawItem> pendingOneFrame_;
  int frames_ = 0;
};

class RenderSystem : public WorldSystem {
 public:
  static constexpr SystemOrder kSystemOrder = SystemOrder::kRender;
  // With no backend the null backend is used.
  explicit RenderSystem(std::unique_ptr<RenderBackend> backend = nullptr);

  ShaderRegistry& shaders() { return shaders_; }
  RenderBackend& backend() { return *backend_; }
  const RenderBackend& backend() const { return *backend_; }
  // Replaces the backend (null: the null backend again).
  void SetBackend(std::unique_ptr<RenderBackend> backend);
  RenderSettings settings;

  // ---- the frame's views, built each frame by BuildFrameViews:
  // 1. the main camera's views: the camera is `mainCamera`'s answer (the camera rig installs
  //    CameraRig::MainCameraNode; unset: FindTaggedMainCamera); it is seen through
  //    `mainCameraViews` (a headset host sets it: its two eyes), unset one view of the screen;
  // 2. then BuildingViews' handlers add views (the mixed-reality capture camera) and set the fade.
  std::function<const Camera*(World&)> mainCamera;
  std::function<void(World&, const Camera&, FrameViews&)> mainCameraViews;
  Event<World&, FrameViews&> BuildingViews;
  FrameViews BuildFrameViews(World& world) const;
  // The null backend, when that is what draws (nullptr otherwise).
  NullRenderBackend* nullBackend() { return dynamic_cast<NullRenderBackend*>(backend_.get()); }

  void SetGlobalFloat(const std::string& name, float v) { globals_.floats[name] = v; }
  void SetGlobalVector(const std::string& name, const Vec4& v) { globals_.vectors[name] = v; }
  void SetGlobalMatrixArray(const std::string& name, std::vector<Mat4> m) {
    globals_.matrixArrays[name] = std::move(m);
  }
  const GlobalShaderProperties& globals() const { return globals_; }

  // Draws a mesh for this frame only.
  void DrawMesh(MeshPtr mesh, const Mat4& localToWorld, MaterialPtr material, int layer = 0,
                int subMesh = 0);

  // Everything the loaded scenes draw this frame (active renderers with meshes), then the
  // one-frame draws.
  std::vector<DrawItem> CollectFrame(World& world) const;
  // The renderers' part of that, appended to `items`.
  void CollectRenderers(World& world, std::vector<DrawItem>& items) const;

  // The same list as CollectFrame's, kept from frame to frame: the renderers are listed again
  // only when the world's structure changed (World::hierarchyChanges) or a listed renderer's
  // mesh, materials, visibility or layer did; otherwise only the matrices of the renderers whose
  // pose changed are written (changedDraws). The list is valid until the next call.
  const std::vector<DrawItem>& UpdateFrameDraws(World& world);
  const std::vector<DrawItem>& frameDraws() const { return frameDraws_; }
  // Counts the times UpdateFrameDraws listed the renderers again.
  uint64_t drawListVersion() const { return drawListVersion_; }
  // The renderers' draws (the first ones of the list) whose matrix the last UpdateFrameDraws
  // wrote without listing again, and how many of the list's draws belong to renderers.
  const std::vector<uint32_t>& changedDraws() const { return changedDraws_; }
  size_t rendererDrawCount() const { return rendererDraws_; }
  // The main-thread time of the last frame's UpdateFrameDraws.
  double lastCollectMilliseconds() const { return collectMilliseconds_; }

  void Render(World& world) override;

 private:
  // A renderer of the kept list, with what its draws were made from.
  struct ListedRenderer {
    const Component* renderer = nullptr;
    const bool* visible = nullptr;
    const std::vector<MaterialPtr>* materials = nullptr;
    const MeshFilter* filter = nullptr;  // mesh renderers
    const SkinnedMeshRenderer* skinned = nullptr;
    const Node* node = nullptr;
    std::vector<MaterialPtr> listedMaterials;
    const Mesh* mesh = nullptr;
    int subMeshes = 0;
    bool shown = false;
    int layer = 0;
    uint64_t poseVersion = 0;
    uint32_t firstDraw = 0, drawCount = 0;
  };
  void ListRenderers(World& world);
  // Whether a listed renderer still draws what it was listed with.
  static bool Unchanged(const ListedRenderer& r);

  std::unique_ptr<RenderBackend> backend_;
  ShaderRegistry shaders_;
  GlobalShaderProperties globals_;
  std::vector<DrawItem> oneFrame_;
  std::vector<ListedRenderer> listed_;
  std::vector<DrawItem> frameDraws_;
  std::vector<uint32_t> changedDraws_;
  size_t rendererDraws_ = 0;
  uint64_t listedAtHierarchy_ = ~0ull;
  uint64_t drawListVersion_ = 0;
  double collectMilliseconds_ = 0.0;
};

// The enabled camera on a node tagged kMainCameraTag, else the enabled camera of highest depth, or
// nullptr. (Above the render layer, ask CameraRig::MainCameraNode, which puts the rig's head first.)
inline constexpr const char* kMainCameraTag = "MainCamera";
Camera* FindTaggedMainCamera(World& world);

}  // namespace engine
