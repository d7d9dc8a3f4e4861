#pragma once
// GlRenderBackend: draws a World's frame with OpenGL ES 3.0 (what desktop GL and a headset's GL ES
// both have) into a framebuffer of its own, which a presenter then shows (the desktop window
// blits it) and ReadPixels reads back (screenshots, tests). It draws each view of the frame that
// the render system lists (culling mask honoured):
//   a sky; one directional light (the scene's first Light, or the settings' sun) with a shadow
//   map; ambient light from sky and ground;
//   lit surfaces from the material properties below; pieces skinned through the global matrix
//   array "_GildravePieceMatrices" when a material has the keyword "GILDRAVE_PIECE_SKINNING" and
//   "_Gildrave_Piece_Skinning" = 1 (each vertex placed by the table's row Mesh::matrixRows names);
//   meshes of skinned renderers in their bones' current pose (posed on the CPU once per frame);
//   the pull beam ("Gildrave/PullBeam": "_Interval", "_Visibility", "_Width", "_Color"), the
//   piece highlight ("Gildrave/Highlight", a rim over the piece in "_Color");
//   translucent things (render queue 2500 and above) back to front, labels among them.
// Lit material properties: "_Color" (base colour factor), "_MainTex" (base colour, sRGB),
// "_BumpMap" and "_BumpScale" (tangent-space normal map), "_Metallic", "_Roughness" and
// "_MetallicRoughnessMap" (glTF layout: roughness in green, metallic in blue), "_EmissionMap" and
// "_EmissionColor", "_OcclusionMap" and "_OcclusionStrength", "_Unlit" (1: the base colour
// alone), "_Cutoff" (an alpha mask: what is less opaque is cut out, from the shadow too); each
// map reads its own texture channel through its texture transform
// (Material::MapCoordinatesOf); vertex colours multiply the base colour. GPU copies of meshes and
// textures are kept per version and let go once their engine objects are gone.
#include "platform/render/render_system.h"

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace engine::gl {

class ResourceCache;
class ProgramCache;
class FontAtlas;

struct FrameStats {
  int drawCalls = 0;        // in the main pass (sky included)
  int batchDrawCalls = 0;   // of those, the calls that drew batches of surfaces
  int shadowDrawCalls = 0;  // in the shadow pass
  int labels = 0;
  double cpuMilliseconds = 0.0;  // main-thread time of DrawFrame (submission, not GPU work)
};

// A headset's eye image as a target: its framebuffer (0: none this frame), size, and whether its
// colour is sRGB-encoded (then the renderer writes linear colour).
struct EyeTarget {
  unsigned framebuffer = 0;
  int width = 0;
  int height = 0;
  bool srgb = false;
};

class GlRenderBackend : public RenderBackend {
 public:
  // Needs a current OpenGL ES 3.0 (or compatible) context, which must outlive the backend.
  // Throws std::runtime_error when the context cannot serve (a shader that does not compile).
  GlRenderBackend(int width, int height);
  ~GlRenderBackend() override;

  // Draws the views of the screen (the framebuffer below), of the capture camera, and of the
  // eyes while eye targets are set; the two eyes share one pass of culling and one shadow map.
  void DrawFrame(World& world, const FrameViews& frame, const std::vector<DrawItem>& items,
                 const GlobalShaderProperties& globals) override;
  ViewSize TargetSize(ViewTarget target) const override;

  // The eyes' images of the coming frames (a headset's swapchain images), left then right;
  // {} for none. A frame with eye views and no screen view draws no screen.
  void SetEyeTargets(const std::array<EyeTarget, 2>& eyes) { eyes_ = eyes; }

  int width() const { return width_; }
  int height() const { return height_; }
  void Resize(int width, int height);
  // The framebuffer frames are drawn into (GL name).
  unsigned framebuffer() const { return fbo_; }
  // Waits until the GPU has finished the frames drawn so far (benchmarks time whole frames).
  void WaitForGpu() const;
  // The last frame, RGBA, top row first.
  std::vector<uint8_t> ReadPixels() const;
  // Writes the last frame as a PNG; false (and a reason in `error`) when it cannot.
  bool WritePng(const std::string& path, std::string* error = nullptr) const;

  // Whether opaque surfaces that share a material are drawn in batches (gl_batches.h); off, each
  // is drawn alone (tests compare the two).
  void SetBatching(bool on);

  // Called after each frame has been drawn (the window shows it).
  std::function<void(GlRenderBackend&)> presenter;

  // The capture camera's target (ViewTarget::Capture), made when a frame first has a view of it:
  // whether the last frame drew it, its framebuffer and size.
  bool secondViewDrawn() const { return secondViewDrawn_; }
  unsigned secondViewFramebuffer() const { return secondFbo_; }
  int secondViewWidth() const { return secondWidth_; }
  int secondViewHeight() const { return secondHeight_; }
  // The capture view of the last frame, RGBA, top row first (empty when it was not drawn).
  std::vector<uint8_t> ReadSecondView() const;

  struct View;  // one view of a frame (inside the renderer)

  const FrameStats& lastStats() const { return stats_; }
  ResourceCache& resources() { return *resources_; }
  int64_t framesDrawn() const { return frames_; }

 private:
  struct Impl;
  void CreateTargets();
  void DestroyTargets();
  void CreateSecondTargets();
  // Draws `views` (one, or the two eyes) from one list of what they see and one shadow map.
  void DrawViews(const std::vector<DrawItem>& items, const RenderSettings& settings,
                 const std::vector<View>& views, const ScreenFade& fade, FrameStats& stats);
  std::vector<uint8_t> Read(unsigned fbo, int width, int height) const;

  int width_, height_;
  unsigned fbo_ = 0, colorRb_ = 0, depthRb_ = 0;
  unsigned shadowFbo_ = 0, shadowTex_ = 0;
  unsigned matricesTex_ = 0, atlasTex_ = 0, skyVao_ = 0;
  uint64_t atlasVersion_ = 0;
  unsigned secondFbo_ = 0, secondColorRb_ = 0, secondDepthRb_ = 0;
  int secondWidth_ = 640, secondHeight_ = 360;
  bool secondViewDrawn_ = false;
  std::array<EyeTarget, 2> eyes_{};
  std::unique_ptr<ResourceCache> resources_;
  std::unique_ptr<ProgramCache> programs_;
  std::unique_ptr<FontAtlas> font_;
  std::unique_ptr<Impl> impl_;
  FrameStats stats_;
  int64_t frames_ = 0;
  bool batching_ = true;
};

// Writes RGBA pixels (top row first) as a PNG file; false when the file cannot be written.
bool WritePngFile(const std::string& path, int width, int height, const std::vector<uint8_t>& rgba);

}  // namespace engine::gl
