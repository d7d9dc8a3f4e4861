// The GL frame. Sections: targets; the frame's view, light and lists; passes (shadow, sky,
// surfaces, translucent things and labels); read-back.
#include "platform/gl/gl_render_backend.h"

#include "platform/engine/node.h"
#include "platform/gl/font_atlas.h"
#include "platform/gl/gl_batches.h"
#include "platform/gl/gl_resources.h"
#include "platform/gl/gl_shaders.h"
#include "platform/render/components.h"
#include "platform/text/label.h"

#include <epoxy/gl.h>
#include <glm/gtc/matrix_access.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <stb_image_write.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <unordered_map>

namespace engine::gl {

namespace {

// The shadow map is square and covers 2 * shadowDistance on each side, so one texel spans 2 *
// shadowDistance / 1024: about 0.02 units for a distance of 10.
constexpr int kShadowSize = 1024;
constexpr const char* kSkinningKeyword = "GILDRAVE_PIECE_SKINNING";
constexpr const char* kSkinningFloat = "_Gildrave_Piece_Skinning";
constexpr const char* kPieceMatrices = "_GildravePieceMatrices";
// The dividing line between the two surface lists: a lit material whose queue is below it is
// opaque, writes depth and may join a batch; from this value up it is blended and sorted by
// distance.
constexpr int kTranslucentQueue = 2500;

// Chooses the program by the exact shader name. A name that matches neither of the two special
// ones falls through to the lit program, so an unknown shader is still drawn.
ProgramKind KindOf(const Material& m) {
  if (m.shader == "Gildrave/PullBeam") return ProgramKind::Beam;
  if (m.shader == "Gildrave/Highlight") return ProgramKind::Highlight;
  return ProgramKind::Lit;
}

// Both switches must be on: with the keyword enabled but the float at 0, the surface is placed by
// its own matrix and stays open to batching and culling.
bool Skinned(const Material& m) {
  return m.IsKeywordEnabled(kSkinningKeyword) && m.GetFloat(kSkinningFloat) > 0.5f;
}

// Sizes the property table and the uniform arrays below together. A map added to one must be added
// to the others, at the same index.
constexpr int kLitMapCount = 5;

// Each map's texture channel and texture transform (a map the material lacks reads channel 0).
void SetMapCoordinates(Program& p, const Material& m) {
  // The lit shader's maps, in the order of its map uniform arrays.
  static const MapProperties maps[kLitMapCount] = {MapProperties(Material::kMainTex), MapProperties(Material::kNormalMap),
                                                   MapProperties(Material::kMetallicRoughnessMap),
                                                   MapProperties(Material::kEmissionMap), MapProperties(Material::kOcclusionMap)};
  GLint channels[kLitMapCount];
  Vec3 u[kLitMapCount], v[kLitMapCount];
  for (int i = 0; i < kLitMapCount; ++i) {
    const MapCoordinates c = m.GetTexture(maps[i].map) ? m.MapCoordinatesOf(maps[i]) : MapCoordinates{};
    channels[i] = c.channel;
    // Rows 0 and 1 of the transform give the new u and v as dot products with (u, v, 1). A row of
    // (2, 0, 0.5) takes u = 0.25 to 1.0.
    u[i] = glm::row(c.transform, 0);
    v[i] = glm::row(c.transform, 1);
  }
  glUniform1iv(p.Uniform("uMapChannel"), kLitMapCount, channels);
  // The vectors lie one after another in memory, so the address of the first one hands over the
  // whole array: 5 vectors of 3 floats.
  glUniform3fv(p.Uniform("uMapU"), kLitMapCount, glm::value_ptr(u[0]));
  glUniform3fv(p.Uniform("uMapV"), kLitMapCount, glm::value_ptr(v[0]));
}


}  // namespace

// A label's quads as a mesh, kept while its text and style stay the same.
struct LabelMesh {
  // The text, style and font epoch the mesh was laid out from, joined into one string; DrawViews
  // lays the label out again when the string it makes now differs.
  std::string key;
  MeshPtr mesh;
  // An entry not stamped with the current frame number is erased at the end of DrawFrame, so a
  // label that is disabled, emptied or gone does not leave its mesh or its pointer behind.
  int64_t usedInFrame = 0;
};

// A skinned renderer's mesh in its current pose, baked once per frame.
struct BakedMesh {
  MeshPtr mesh;
  // Starts at -1 so that a new entry never equals the current frame and is baked on first use.
  int64_t bakedInFrame = -1;
};

// What the backend keeps from frame to frame. The two maps are keyed by the address of a
// component, and DrawFrame erases what a frame did not use, so an old address does not linger to
// be mistaken for a new component.
struct GlRenderBackend::Impl {
  std::unordered_map<const Label*, LabelMesh> labels;
  std::unordered_map<const SkinnedMeshRenderer*, BakedMesh> bakes;
  SurfaceBatches batches;
  // Per batch: which members the views of the current pass see.
  std::vector<std::vector<uint8_t>> seen;
  // The scene's lights and labels, listed again when the world's structure changes.
  uint64_t listedAt = ~0ull;
  std::vector<Light*> lights;
  std::vector<Label*> sceneLabels;
  // Walks the world only when its change counter differs from the one stored; the initial ~0 makes
  // the first call list. The pointers are kept between frames, which holds only as long as the
  // counter moves whenever a light or label comes or goes. Whether a component is enabled is not
  // part of the list and is asked at each use.
  void ListScene(World& world) {
    if (world.hierarchyChanges() == listedAt) return;
    lights = world.FindAll<Light>();
    sceneLabels = world.FindAll<Label>();
    listedAt = world.hierarchyChanges();
  }
};

// ------------------------------------------------------------------------------ targets

GlRenderBackend::GlRenderBackend(int width, int height)
    : width_(std::max(1, width)),
      height_(std::max(1, height)),
      resources_(std::make_unique<ResourceCache>()),
      programs_(std::make_unique<ProgramCache>()),
      font_(FontAtlas::Default()),
      impl_(std::make_unique<Impl>()) {
  // A GL context must be current from here on. The size was clamped to at least 1 by 1 in the
  // initialisers, so the storage is never empty.
  CreateTargets();
  glGenTextures(1, &shadowTex_);
  glBindTexture(GL_TEXTURE_2D, shadowTex_);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, kShadowSize, kShadowSize, 0, GL_DEPTH_COMPONENT,
               GL_UNSIGNED_INT, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // With comparison on, a lookup returns the outcome of "reference depth <= stored depth" instead
  // of the depth itself, and the linear filter blends the outcomes of neighbouring texels, which
  // softens the shadow's edge.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
  glGenFramebuffers(1, &shadowFbo_);
  glBindFramebuffer(GL_FRAMEBUFFER, shadowFbo_);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, shadowTex_, 0);
  // The frame buffer has a depth attachment and no colour, so colour output and colour reading are
  // turned off for it.
  GLenum none = GL_NONE;
  glDrawBuffers(1, &none);
  glReadBuffer(GL_NONE);
  // The piece matrix table as a float texture: dynamic indexing of a texture is fast on every GL
  // ES 3.0 device, where a large uniform array is not (and may not fit).
  glGenTextures(1, &matricesTex_);
  glBindTexture(GL_TEXTURE_2D, matricesTex_);
  // Until a frame brings a matrix table, each entry is the identity. A matrix takes one row of the
  // texture, its four columns being the row's four RGBA texels.
  std::vector<Mat4> identity(kPieceMatrixCount, Mat4(1.f));
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, 4, kPieceMatrixCount, 0, GL_RGBA, GL_FLOAT, identity.data());
  // Nearest filtering is needed, not just preferred: the default minifying filter expects mipmaps,
  // which this texture lacks, and blending neighbouring rows would mix the matrices of different
  // pieces.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glGenTextures(1, &atlasTex_);
  glBindTexture(GL_TEXTURE_2D, atlasTex_);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, font_->size(), font_->size(), 0, GL_RED, GL_UNSIGNED_BYTE,
               font_->pixels().data());
  // Mipmapped: small print seen from afar is averaged, not sampled to broken strokes.
  glGenerateMipmap(GL_TEXTURE_2D);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // Remembers which state of the atlas the GPU holds. Laying out labels may add glyphs later; the
  // text pass compares versions and uploads the pixels again when they differ.
  atlasVersion_ = font_->version();
  // A vertex array without buffers. The sky and the fade draw three vertices with it, and their
  // vertex stages have no attributes to read.
  glGenVertexArrays(1, &skyVao_);
  // Every program is compiled up front, so that a context that cannot serve fails here.
  for (ProgramKind k : {ProgramKind::Lit, ProgramKind::Shadow, ProgramKind::Highlight, ProgramKind::Beam,
                        ProgramKind::Text, ProgramKind::Sky, ProgramKind::Fade}) {
    programs_->Get({k, false});
    if (k == ProgramKind::Lit || k == ProgramKind::Shadow || k == ProgramKind::Highlight) programs_->Get({k, true});
    if (k == ProgramKind::Lit || k == ProgramKind::Shadow) programs_->Get({k, false, true});
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// The context must still be current, since the members being reset and the calls below delete GL
// objects. The eyes' frame buffers are not deleted here.
GlRenderBackend::~GlRenderBackend() {
  impl_.reset();
  programs_.reset();
  resources_.reset();
  DestroyTargets();
  glDeleteTextures(1, &shadowTex_);
  glDeleteFramebuffers(1, &shadowFbo_);
  glDeleteTextures(1, &matricesTex_);
  glDeleteTextures(1, &atlasTex_);
  glDeleteVertexArrays(1, &skyVao_);
  // The second view's objects exist only once a frame has asked for a capture.
  if (secondFbo_) {
    glDeleteFramebuffers(1, &secondFbo_);
    glDeleteRenderbuffers(1, &secondColorRb_);
    glDeleteRenderbuffers(1, &secondDepthRb_);
  }
}

// The switch is read by the predicate that DrawFrame hands to SurfaceBatches::Update. A kept,
// unchanged list would not be sorted into batches again, so the grouping has to be dropped for the
// switch to take effect.
void GlRenderBackend::SetBatching(bool on) {
  batching_ = on;
  impl_->batches.Regroup();
}

// Makes the screen's colour and depth buffers from width_ and height_, which must be set before
// the call. It leaves fbo_ bound, and throws when the driver does not accept the combination.
void GlRenderBackend::CreateTargets() {
  glGenRenderbuffers(1, &colorRb_);
  glBindRenderbuffer(GL_RENDERBUFFER, colorRb_);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width_, height_);
  glGenRenderbuffers(1, &depthRb_);
  glBindRenderbuffer(GL_RENDERBUFFER, depthRb_);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width_, height_);
  glGenFramebuffers(1, &fbo_);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colorRb_);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depthRb_);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
    throw std::runtime_error("the frame buffer is incomplete");
}

// Called from DrawFrame at the first capture, so a program that never captures does not pay for a
// second pair of buffers.
void GlRenderBackend::CreateSecondTargets() {
  glGenRenderbuffers(1, &secondColorRb_);
  glBindRenderbuffer(GL_RENDERBUFFER, secondColorRb_);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, secondWidth_, secondHeight_);
  glGenRenderbuffers(1, &secondDepthRb_);
  glBindRenderbuffer(GL_RENDERBUFFER, secondDepthRb_);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, secondWidth_, secondHeight_);
  glGenFramebuffers(1, &secondFbo_);
  glBindFramebuffer(GL_FRAMEBUFFER, secondFbo_);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, secondColorRb_);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, secondDepthRb_);
}

// The names are set to 0 because GL ignores a 0 when deleting: a second call, or the destructor
// after a failed CreateTargets, does not delete somebody else's object.
void GlRenderBackend::DestroyTargets() {
  glDeleteFramebuffers(1, &fbo_);
  glDeleteRenderbuffers(1, &colorRb_);
  glDeleteRenderbuffers(1, &depthRb_);
  fbo_ = colorRb_ = depthRb_ = 0;
}

// Sizes below 1 are raised first, so (0, 600) becomes 1 by 600. An unchanged size returns early
// and keeps the picture; otherwise the new buffers hold nothing defined until the next DrawFrame.
void GlRenderBackend::Resize(int width, int height) {
  width = std::max(1, width);
  height = std::max(1, height);
  if (width == width_ && height == height_) return;
  DestroyTargets();
  width_ = width;
  height_ = height;
  CreateTargets();
}

// ------------------------------------------------------------------------------ the frame

namespace {


// One entry of a DrawViews list, valid for that call only: item points into the caller's draw list
// and label into the label cache. A label's entry has no item and a surface's entry has no label,
// so the kind must be looked at before either is followed.
struct Draw {
  const DrawItem* item = nullptr;
  uint32_t rank = 0;  // among the opaque draws and batches (SurfaceBatches::Rank)
  MeshPtr mesh;  // what is drawn: the item's mesh, or a skinned renderer's current pose
  ProgramKind kind = ProgramKind::Lit;
  bool skinning = false;
  bool alphaMask = false;  // cut out where the base colour's alpha is below the material's cutoff
  bool inView = true;      // seen by the camera (what only casts a shadow is not)
  // A larger value is drawn earlier. Overlay labels use -1, which is below any real distance and
  // so puts them at the end.
  float distance = 0.f;  // from the camera, for sorting translucent things
  const LabelMesh* label = nullptr;
  Mat4 labelMatrix{1.f};
  bool overlay = false;  // a label drawn over whatever stands in front of it
};

}  // namespace

// One view of the frame as the passes use it: from where, into which target.
struct GlRenderBackend::View {
  Mat4 viewProj{1.f};
  Vec3 position{0.f};
  Vec3 forward{0.f, 0.f, 1.f};
  uint32_t cullingMask = 0xffffffffu;
  // When false, the target is only cleared to the background: no sky, surface, label or fade is
  // drawn and no shadow map is made.
  bool hasCamera = false;
  Vec4 background{0.f, 0.f, 0.f, 1.f};
  unsigned fbo = 0;
  int width = 1, height = 1;
  bool linearTarget = false;  // an sRGB target: colour is written linear
};

namespace {
// Joins a camera's view with the target it is drawn into. linearTarget keeps its default of false;
// DrawFrame sets it afterwards for the eyes.
GlRenderBackend::View ViewOf(const RenderView& r, unsigned fbo, int width, int height) {
  GlRenderBackend::View v;
  v.viewProj = r.ViewProjection();
  v.position = r.position;
  v.forward = r.forward();
  v.cullingMask = r.cullingMask;
  v.background = r.background;
  v.hasCamera = true;
  v.fbo = fbo;
  v.width = width;
  v.height = height;
  return v;
}
}  // namespace

// An eye whose image has not been set yet has no size of its own and reports the screen's.
ViewSize GlRenderBackend::TargetSize(ViewTarget target) const {
  if (target == ViewTarget::Capture) return {secondWidth_, secondHeight_};
  if (target == ViewTarget::LeftEye || target == ViewTarget::RightEye) {
    const EyeTarget& eye = eyes_[target == ViewTarget::LeftEye ? 0 : 1];
    if (eye.framebuffer) return {eye.width, eye.height};
  }
  return {width_, height_};
}

// Draws one frame. The piece matrices and the batches are brought up to date first, because the
// DrawViews calls read both; then come the eyes together, the screen, and the capture. Only after
// the last of them are unused cache entries dropped, since the lists of each call point into those
// caches.
void GlRenderBackend::DrawFrame(World& world, const FrameViews& frame, const std::vector<DrawItem>& items,
                                const GlobalShaderProperties& globals) {
  const auto started = std::chrono::steady_clock::now();
  ++frames_;
  stats_ = FrameStats{};
  auto* system = world.GetSystem<RenderSystem>();
  const RenderSettings settings = system ? system->settings : RenderSettings{};

  // The piece matrix table.
  if (auto it = globals.matrixArrays.find(kPieceMatrices); it != globals.matrixArrays.end()) {
    // The table is filled with identities and then overwritten from the front: an array of 3
    // matrices fills rows 0 to 2 and the rest stay identity, and matrices beyond kPieceMatrixCount
    // are ignored.
    std::vector<Mat4> table(kPieceMatrixCount, Mat4(1.f));
    std::copy_n(it->second.begin(), std::min<size_t>(it->second.size(), kPieceMatrixCount), table.begin());
    glBindTexture(GL_TEXTURE_2D, matricesTex_);
    // New storage each frame: the previous frame may still be reading the old one, and writing
    // into it would make the main thread wait for the GPU.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, 4, kPieceMatrixCount, 0, GL_RGBA, GL_FLOAT, table.data());
  }
  // The table has a texture unit to itself and is bound once here; the passes do not bind it
  // again.
  glActiveTexture(GL_TEXTURE0 + kPieceMatricesUnit);
  glBindTexture(GL_TEXTURE_2D, matricesTex_);
  impl_->ListScene(world);
  // Opaque lit surfaces placed by their own matrix join their material's batch.
  impl_->batches.Update(
      items, system,
      [this](const DrawItem& item) {
        // A batch is drawn with each member's own matrix, so bone-skinned draws are refused here
        // and piece-skinned ones below. The checks for a missing mesh or material must stay ahead
        // of the lines that follow the pointers.
        if (!batching_ || !item.mesh || !item.material || item.skinnedRenderer || item.mesh->vertexCount() == 0) return false;
        if (item.subMesh < 0 || item.subMesh >= item.mesh->subMeshCount()) return false;
        const Material& m = *item.material;
        // (A masked material is cut out by a program of its own.)
        return KindOf(m) == ProgramKind::Lit && !Skinned(m) && m.renderQueue < kTranslucentQueue &&
               !m.HasFloat(Material::kAlphaCutoff);
      },
      frames_);

  // The eyes, when the frame has them and their images are set.
  std::vector<View> eyes;
  // An eye joins only if the frame has a view for it and its image is set. With just one of the
  // two ready, that one is drawn alone.
  for (int i = 0; i < 2; ++i) {
    const EyeTarget& target = eyes_[static_cast<size_t>(i)];
    const RenderView* eye = frame.Find(i == 0 ? ViewTarget::LeftEye : ViewTarget::RightEye);
    if (!eye || !target.framebuffer) continue;
    eyes.push_back(ViewOf(*eye, target.framebuffer, target.width, target.height));
    eyes.back().linearTarget = target.srgb;
  }
  // Both eyes go through one DrawViews call, so they share the lists, the sorting and one shadow
  // map, and only the main pass runs once per eye.
  if (!eyes.empty()) DrawViews(items, settings, eyes, frame.fade, stats_);
  // The screen is cleared even when no view shows it (no camera): the window then shows black.
  // A headset's frame has no screen.
  const RenderView* screen = frame.Find(ViewTarget::Screen);
  if (screen || eyes.empty()) {
    View main;
    if (screen) main = ViewOf(*screen, fbo_, width_, height_);
    // Repeats what ViewOf sets when there is a screen view; without one, these lines are what give
    // the cleared view its target.
    main.fbo = fbo_;
    main.width = width_;
    main.height = height_;
    DrawViews(items, settings, {main}, frame.fade, stats_);
  }
  // Lowered before the capture is looked for, so that after a frame without one ReadSecondView
  // returns nothing rather than an older picture.
  secondViewDrawn_ = false;
  if (const RenderView* capture = frame.Find(ViewTarget::Capture)) {
    if (secondFbo_ == 0) CreateSecondTargets();
    // The capture's counts go into a structure that is thrown away, so the frame's statistics
    // cover the eyes and the screen only.
    FrameStats secondStats;
    DrawViews(items, settings, {ViewOf(*capture, secondFbo_, secondWidth_, secondHeight_)}, frame.fade,
              secondStats);
    secondViewDrawn_ = true;
  }
  std::erase_if(impl_->labels, [&](const auto& entry) { return entry.second.usedInFrame != frames_; });
  std::erase_if(impl_->bakes, [&](const auto& entry) { return entry.second.bakedInFrame != frames_; });
  glBindVertexArray(0);
  resources_->Collect();
  // Time spent on this thread issuing the frame. The GPU may still be working on it, and the
  // presenter called next is not counted.
  stats_.cpuMilliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  if (presenter) presenter(*this);
}

namespace {
// Makes `p` current for drawing into `view`'s target.
void Use(Program& p, const GlRenderBackend::View& view) {
  // The program has to be made current before any uniform is set, because the glUniform calls
  // write to the current program.
  glUseProgram(p.id);
  glUniform1i(p.Uniform("uLinearTarget"), view.linearTarget ? 1 : 0);
}
}  // namespace

// Draws the items into one or more views that share culling, sorting and a shadow map. It sorts
// draws and labels into an opaque and a translucent list, renders the shadow map, then runs sky,
// opaque, translucent and fade for each view. Batched items are left out of the lists and come
// back through the batches, merged in by rank. The batches must already have been updated for this
// same list, as Batched and Rank go by index.
void GlRenderBackend::DrawViews(const std::vector<DrawItem>& items, const RenderSettings& settings,
                                const std::vector<View>& views, const ScreenFade& fade, FrameStats& stats) {
  // What the views have in common (the eyes of one head): their mask, their middle and the way
  // they look; a thing is drawn when any of them sees it.
  View group = views.front();
  // For eyes at x = -0.03 and x = 0.03 the middle is x = 0. The mask stays that of the first view.
  // If the directions cancel out, their sum has no length to normalise by and the first view's
  // direction is used.
  if (views.size() > 1) {
    Vec3 position(0.f), forward(0.f);
    for (const View& v : views) {
      position += v.position;
      forward += v.forward;
    }
    group.position = position / static_cast<float>(views.size());
    group.forward = glm::length(forward) > 0.f ? glm::normalize(forward) : views.front().forward;
  }
  auto seen = [&](const Bounds& bounds) {
    for (const View& v : views)
      if (BoxInView(v.viewProj, bounds)) return true;
    return false;
  };
  Vec3 lightDir = glm::normalize(settings.sunDirection);
  Vec3 lightColor = settings.sunColor;
  bool shadows = true;
  // The first enabled directional light replaces the sun of the settings, including whether there
  // are shadows; further ones are ignored. With none, the settings' sun applies and casts shadows.
  for (Light* l : impl_->lights) {
    if (!l->enabled() || l->type != Light::Type::Directional) continue;
    lightDir = l->node().forward();
    lightColor = l->color * l->intensity;
    shadows = l->shadows;
    break;
  }

  // The lists of this frame.
  std::vector<Draw> opaque, translucent;
  for (size_t index = 0; index < items.size(); ++index) {
    if (impl_->batches.Batched(index)) continue;
    const DrawItem& item = items[index];
    if (!item.mesh || !item.material || item.mesh->vertexCount() == 0) continue;
    if (!(group.cullingMask & LayerMask(item.layer))) continue;
    if (item.subMesh < 0 || item.subMesh >= item.mesh->subMeshCount()) continue;
    Draw d;
    d.item = &item;
    d.rank = impl_->batches.Rank(index);
    d.mesh = item.mesh;
    if (item.skinnedRenderer && !item.mesh->boneWeights().empty()) {
      // Bone skins are posed on the CPU (few and small: animated props of environments).
      BakedMesh& baked = impl_->bakes[item.skinnedRenderer];
      if (!baked.mesh) baked.mesh = std::make_shared<Mesh>(item.mesh->name + " (posed)");
      // A renderer can appear in several draws, one per sub-mesh, and DrawViews can run several
      // times in a frame. The frame stamp lets the first draw pose the mesh and the others reuse
      // it.
      if (baked.bakedInFrame != frames_) {
        item.skinnedRenderer->BakeMesh(*baked.mesh);
        baked.bakedInFrame = frames_;
      }
      d.mesh = baked.mesh;
    }
    d.kind = KindOf(*item.material);
    d.skinning = d.kind != ProgramKind::Beam && Skinned(*item.material);
    d.alphaMask = d.kind == ProgramKind::Lit && item.material->HasFloat(Material::kAlphaCutoff);
    // Skinned meshes are placed by their matrices and the beam's quads by its interval, away from
    // their stored bounds: never culled.
    d.inView = d.skinning || d.kind == ProgramKind::Beam || seen(item.mesh->bounds().Transformed(item.localToWorld));
    // An unseen lit surface stays, since its shadow may fall into the view; the main pass skips it
    // by inView. The other kinds cast no shadow, so unseen ones are dropped here.
    if (!d.inView && d.kind != ProgramKind::Lit) continue;
    // Beams and highlights are blended whatever their queue says; a lit surface is blended by its
    // queue alone.
    const bool blended = d.kind != ProgramKind::Lit || item.material->renderQueue >= kTranslucentQueue;
    if (blended) {
      // A piece-skinned surface is placed by the matrix table, so its own matrix does not tell
      // where it is. It gets distance 0, which draws it after the translucent things further away
      // and before overlay labels.
      Vec3 c = d.skinning ? group.position : TransformPoint(item.localToWorld, item.mesh->bounds().center);
      d.distance = glm::length(c - group.position);
      translucent.push_back(d);
    } else {
      opaque.push_back(d);
    }
  }
  // Labels.
  if (font_->ok()) {
    for (Label* label : impl_->sceneLabels) {
      if (!label->enabled() || label->text.empty() || !(group.cullingMask & LayerMask(label->node().layer))) continue;
      const Vec4& c = label->color;
      // The values that decide the label's mesh, with a separator between them so that
      // neighbouring fields cannot run together. A label property that comes to affect the layout
      // or the colours has to be added here, or changing it will go on showing the old mesh.
      std::string key = label->text + '\x1f' + std::to_string(label->fontSize) + '\x1f' + std::to_string(c.r) + ',' +
                        std::to_string(c.g) + ',' + std::to_string(c.b) + ',' + std::to_string(c.a) + '\x1f' +
                        std::to_string(label->layoutWidth) + '\x1f' + std::to_string(label->maxHeight) + '\x1f' +
                        std::to_string(label->minimumRelativeSize) + '\x1f' +
                        std::to_string(static_cast<int>(label->alignment)) + '\x1f' +
                        std::to_string(label->richText) + '\x1f' + std::to_string(font_->epoch());
      // The draw made below keeps a pointer to this entry. An unordered_map does not move its
      // elements when others are inserted, so the pointer holds while further labels are added.
      LabelMesh& lm = impl_->labels[label];
      if (lm.key != key || !lm.mesh) {
        TextLayout layout = font_->LayOut(*label);
        auto mesh = std::make_shared<Mesh>("Label");
        std::vector<Vec3> pos;
        std::vector<Vec2> uv;
        std::vector<Vec4> col;
        std::vector<int> tris;
        for (const TextQuad& q : layout.quads) {
          // Each quad adds four corners in the order lower left, lower right, upper left, upper
          // right. For the second quad base is 4, and its triangles are 4, 6, 5 and 6, 7, 5.
          int base = static_cast<int>(pos.size());
          pos.insert(pos.end(), {Vec3(q.min.x, q.min.y, 0.f), Vec3(q.max.x, q.min.y, 0.f), Vec3(q.min.x, q.max.y, 0.f),
                                 Vec3(q.max.x, q.max.y, 0.f)});
          // The texture's v runs opposite to y: the lower corners take uvMax.y and the upper ones
          // uvMin.y.
          uv.insert(uv.end(), {Vec2(q.uvMin.x, q.uvMax.y), Vec2(q.uvMax.x, q.uvMax.y), Vec2(q.uvMin.x, q.uvMin.y),
                               Vec2(q.uvMax.x, q.uvMin.y)});
          col.insert(col.end(), 4, q.color);
          tris.insert(tris.end(), {base, base + 2, base + 1, base + 2, base + 3, base + 1});
        }
        // Four vertices per quad: 16383 quads give 65532 vertices and fit 16-bit indices, while
        // 16384 give 65536 and need 32-bit ones. The format is set before the triangles are handed
        // over.
        if (pos.size() > 65535) mesh->SetIndexFormat(IndexFormat::UInt32);
        mesh->SetVertices(std::move(pos));
        mesh->SetUVs(0, std::move(uv));
        mesh->SetColors(std::move(col));
        mesh->SetSubMeshCount(1);
        mesh->SetTriangles(std::move(tris), 0);
        lm.mesh = std::move(mesh);
        lm.key = std::move(key);
      }
      lm.usedInFrame = frames_;
      // Text that lays out to no quads is still stamped and cached above, so it is not laid out
      // again in each frame; there is just nothing to draw.
      if (lm.mesh->vertexCount() == 0) continue;
      Draw d;
      d.kind = ProgramKind::Text;
      d.label = &lm;
      d.labelMatrix = label->node().localToWorld();
      d.distance = glm::length(label->node().position() - group.position);
      d.overlay = label->overlay;
      if (d.overlay) d.distance = -1.f;  // after everything else
      translucent.push_back(d);
      ++stats.labels;
    }
  }
  // The main pass merges this list with the batches in one forward walk, which works only if the
  // ranks rise.
  std::stable_sort(opaque.begin(), opaque.end(), [](const Draw& a, const Draw& b) { return a.rank < b.rank; });
  // Farthest first, so that nearer things blend over those behind. Being stable, the sort keeps
  // equally distant draws in list order, and they do not swap from frame to frame.
  std::stable_sort(translucent.begin(), translucent.end(),
                   [](const Draw& a, const Draw& b) { return a.distance > b.distance; });

  // Returns whether a call was made, so that an empty sub-mesh is not counted in the statistics.
  auto drawMesh = [&](const MeshPtr& mesh, int subMesh) {
    GpuMesh& gpu = resources_->Mesh(mesh);
    Mesh::DrawRange range = mesh->subMeshDrawRange(subMesh);
    if (range.indexCount <= 0) return false;
    const size_t indexSize = gpu.indexType == GL_UNSIGNED_INT ? 4 : 2;
    glBindVertexArray(gpu.vao);
    // The last argument is a byte offset into the bound index buffer. With the sub-mesh at index
    // 300, a range starting 6 further on and 2-byte indices, it is (300 + 6) * 2 = 612.
    glDrawElements(GL_TRIANGLES, range.indexCount, gpu.indexType,
                   reinterpret_cast<const void*>((gpu.subMeshOffsets[static_cast<size_t>(subMesh)] + range.indexStart) *
                                                 indexSize));
    return true;
  };
  auto setModel = [](Program& p, const Mat4& model) {
    glUniformMatrix4fv(p.Uniform("uModel"), 1, GL_FALSE, glm::value_ptr(model));
    // The inverse transpose keeps normals at right angles to a surface that is scaled unevenly:
    // under a scale of (2, 1, 1) a normal's x is halved, not doubled. The program must be current
    // when this is called.
    glm::mat3 normal = glm::transpose(glm::inverse(glm::mat3(model)));
    glUniformMatrix3fv(p.Uniform("uNormalMatrix"), 1, GL_FALSE, glm::value_ptr(normal));
  };

  // ---- shadow pass: the casters within the shadow distance of the camera
  Mat4 shadowViewProj(1.f);
  if (shadows && group.hasCamera) {
    const float r = settings.shadowDistance;
    // The covered square is centred half the distance ahead, so less of the map is spent behind
    // the camera. For r = 10 the centre lies 5 ahead and the square reaches 10 to each side of it.
    Vec3 centre = group.position + group.forward * (r * 0.5f);
    // A view matrix cannot be made when the up direction is parallel to the view direction, so a
    // nearly vertical light takes the z axis instead.
    Vec3 up = std::abs(lightDir.y) > 0.99f ? Vec3(0.f, 0.f, 1.f) : Vec3(0.f, 1.f, 0.f);
    Mat4 lightView = glm::lookAtLH(centre - lightDir * (r * 4.f), centre, up);
    // The light's eye stands 4 r before the centre and the depth range is 8 r, which puts the
    // centre in the middle: for r = 10, at depth 40 of 80. Casters well above the covered area are
    // thus still in range.
    shadowViewProj = glm::orthoLH_NO(-r, r, -r, r, 0.f, r * 8.f) * lightView;
    glBindFramebuffer(GL_FRAMEBUFFER, shadowFbo_);
    glViewport(0, 0, kShadowSize, kShadowSize);
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_LEQUAL);
    glDisable(GL_BLEND);
    // Both sides of a surface cast a shadow. Culling is not turned on again later in the frame's
    // passes, so the main pass shows both sides too.
    glDisable(GL_CULL_FACE);
    glEnable(GL_POLYGON_OFFSET_FILL);
    // Pushes the stored depths slightly away from the light, more so on slanted surfaces, so that
    // a surface does not shade itself in stripes through rounding.
    glPolygonOffset(2.f, 4.f);
    glClear(GL_DEPTH_BUFFER_BIT);
    // This takes the whole opaque list, including draws with inView false, and culls against the
    // light's box instead. Piece-skinned draws are exempt because their bounds do not tell where
    // they are. Translucent surfaces cast no shadow.
    for (const Draw& d : opaque) {
      if (!d.skinning && !BoxInView(shadowViewProj, d.mesh->bounds().Transformed(d.item->localToWorld))) continue;
      Program& p = programs_->Get({.kind = ProgramKind::Shadow, .skinning = d.skinning, .alphaMask = d.alphaMask});
      glUseProgram(p.id);
      glUniformMatrix4fv(p.Uniform("uViewProj"), 1, GL_FALSE, glm::value_ptr(shadowViewProj));
      setModel(p, d.item->localToWorld);
      if (d.alphaMask) {
        // A masked surface's shadow has its holes.
        const Material& m = *d.item->material;
        glUniform4fv(p.Uniform("uColor"), 1, glm::value_ptr(m.GetVector(Material::kColor, Vec4(1.f))));
        glUniform1f(p.Uniform("uAlphaCutoff"), m.GetFloat(Material::kAlphaCutoff));
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, resources_->Texture(m.GetTexture(Material::kMainTex), true));
        SetMapCoordinates(p, m);
      }
      if (drawMesh(d.mesh, d.item->subMesh)) ++stats.shadowDrawCalls;
    }
    const auto& batches = impl_->batches.batches();
    impl_->seen.resize(batches.size());
    for (size_t b = 0; b < batches.size(); ++b) {
      // Seen fills impl_->seen[b] for the light's view here. The main pass needs the same lists
      // for the cameras, so they are worked out again after this pass.
      if (!SurfaceBatches::Seen(*batches[b], group.cullingMask, {shadowViewProj}, impl_->seen[b])) continue;
      Program& p = programs_->Get({ProgramKind::Shadow, false, true});
      glUseProgram(p.id);
      glUniformMatrix4fv(p.Uniform("uViewProj"), 1, GL_FALSE, glm::value_ptr(shadowViewProj));
      stats.shadowDrawCalls += SurfaceBatches::Draw(*batches[b], impl_->seen[b]);
    }
    glDisable(GL_POLYGON_OFFSET_FILL);
  }

  // The batches' members that the views see, and the batches by rank.
  const auto& batches = impl_->batches.batches();
  impl_->seen.resize(batches.size());
  std::vector<uint8_t> batchSeen(batches.size(), 0);
  // The batches themselves are read-only here and impl_->seen goes by their index, so an array of
  // indices is sorted in place of the batches.
  std::vector<size_t> batchOrder(batches.size());
  for (size_t b = 0; b < batches.size(); ++b) batchOrder[b] = b;
  std::sort(batchOrder.begin(), batchOrder.end(),
            [&](size_t a, size_t b) { return batches[a]->rank < batches[b]->rank; });
  {
    std::vector<Mat4> viewProjs;
    for (const View& v : views) viewProjs.push_back(v.viewProj);
    for (size_t b = 0; b < batches.size(); ++b)
      batchSeen[b] = group.hasCamera && SurfaceBatches::Seen(*batches[b], group.cullingMask, viewProjs, impl_->seen[b]);
  }

  // ---- main pass, view by view
  for (const View& view : views) {
    glBindFramebuffer(GL_FRAMEBUFFER, view.fbo);
    glViewport(0, 0, view.width, view.height);
    // Clearing depth obeys the depth mask. With writes off, the depths of an earlier picture would
    // survive the clear and hide parts of this one.
    glDepthMask(GL_TRUE);
    const Vec4 bg = view.background;
    glClearColor(bg.r, bg.g, bg.b, 1.f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (!view.hasCamera) continue;
    {
      Program& p = programs_->Get({ProgramKind::Sky, false});
      Use(p, view);
      // With the depth test off GL writes no depth either, so the sky leaves the buffer at its
      // cleared value and everything after it can draw over it.
      glDisable(GL_DEPTH_TEST);
      glDisable(GL_BLEND);
      Mat4 inv = glm::inverse(view.viewProj);
      glUniformMatrix4fv(p.Uniform("uInvViewProj"), 1, GL_FALSE, glm::value_ptr(inv));
      glUniform3fv(p.Uniform("uCameraPos"), 1, glm::value_ptr(view.position));
      glUniform3fv(p.Uniform("uZenith"), 1, glm::value_ptr(settings.skyZenith));
      glUniform3fv(p.Uniform("uHorizon"), 1, glm::value_ptr(settings.skyHorizon));
      glUniform3fv(p.Uniform("uGround"), 1, glm::value_ptr(settings.groundColor));
      glUniform3fv(p.Uniform("uSunDir"), 1, glm::value_ptr(lightDir));
      glBindVertexArray(skyVao_);
      glDrawArrays(GL_TRIANGLES, 0, 3);
      ++stats.drawCalls;
    }
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glActiveTexture(GL_TEXTURE3);
    // Bound once per view; the lit draws that follow bind their material's maps to units of their
    // own.
    glBindTexture(GL_TEXTURE_2D, shadowTex_);

    // The material whose map coordinates, unlit switch and cutoff each lit program (plain,
    // skinned, batched, plain masked, skinned masked) holds now: draws of one material in a row
    // set them once.
    const Material* mapsSetFor[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
    // The lit program's uniforms of the view, the light and a material.
    auto bindLit = [&](Program& p, int program, const Material& m, bool hasTangents) {
      Use(p, view);
      glUniformMatrix4fv(p.Uniform("uViewProj"), 1, GL_FALSE, glm::value_ptr(view.viewProj));
      glUniformMatrix4fv(p.Uniform("uShadowViewProj"), 1, GL_FALSE, glm::value_ptr(shadowViewProj));
      Vec4 color = m.GetVector(Material::kColor, Vec4(1.f));
      glUniform4fv(p.Uniform("uColor"), 1, glm::value_ptr(color));
      TexturePtr bump = m.GetTexture("_BumpMap");
      glActiveTexture(GL_TEXTURE0);
      glBindTexture(GL_TEXTURE_2D, resources_->Texture(m.GetTexture(Material::kMainTex), true));
      glActiveTexture(GL_TEXTURE1);
      glBindTexture(GL_TEXTURE_2D, bump ? resources_->Texture(bump, false) : resources_->FlatNormal());
      glActiveTexture(GL_TEXTURE2);
      glBindTexture(GL_TEXTURE_2D, resources_->Texture(m.GetTexture("_MetallicRoughnessMap"), false));
      // Emission (its colour times its map) and ambient occlusion (the map's red channel).
      glActiveTexture(GL_TEXTURE0 + kEmissionUnit);
      glBindTexture(GL_TEXTURE_2D, resources_->Texture(m.GetTexture(Material::kEmissionMap), true));
      glUniform3fv(p.Uniform("uEmission"), 1, glm::value_ptr(Vec3(m.GetVector(Material::kEmissionColor, Vec4(0.f)))));
      const TexturePtr occlusion = m.GetTexture(Material::kOcclusionMap);
      glActiveTexture(GL_TEXTURE0 + kOcclusionUnit);
      glBindTexture(GL_TEXTURE_2D, resources_->Texture(occlusion, false));
      // Without an occlusion map the strength is forced to 0, whatever the material says, so the
      // texture bound in its place has no effect.
      glUniform1f(p.Uniform("uOcclusionStrength"), occlusion ? m.GetFloat(Material::kOcclusionStrength, 1.f) : 0.f);
      // A normal map is given relative to the surface's tangents. A mesh without them is lit by
      // its plain normals even if the material has a map.
      glUniform1i(p.Uniform("uHasNormalMap"), bump && hasTangents ? 1 : 0);
      glUniform1f(p.Uniform("uNormalScale"), m.GetFloat("_BumpScale", 1.f));
      glUniform1f(p.Uniform("uMetallic"), m.GetFloat("_Metallic", 0.f));
      glUniform1f(p.Uniform("uRoughness"), m.GetFloat("_Roughness", 0.6f));
      glUniform3fv(p.Uniform("uCameraPos"), 1, glm::value_ptr(view.position));
      glUniform3fv(p.Uniform("uLightDir"), 1, glm::value_ptr(lightDir));
      glUniform3fv(p.Uniform("uLightColor"), 1, glm::value_ptr(lightColor));
      glUniform3fv(p.Uniform("uAmbientSky"), 1, glm::value_ptr(settings.ambientSky));
      glUniform3fv(p.Uniform("uAmbientGround"), 1, glm::value_ptr(settings.ambientGround));
      glUniform1i(p.Uniform("uShadows"), shadows ? 1 : 0);
      // Compared by address. The array is made anew for each view, so a material changed between
      // frames is sent again.
      if (mapsSetFor[program] != &m) {
        glUniform1i(p.Uniform("uUnlit"), m.GetFloat(Material::kUnlit, 0.f) > 0.5f ? 1 : 0);
        glUniform1f(p.Uniform("uAlphaCutoff"), m.GetFloat(Material::kAlphaCutoff, 0.f));
        SetMapCoordinates(p, m);
        mapsSetFor[program] = &m;
      }
    };
    auto drawLit = [&](const Draw& d) {
      Program& p = programs_->Get({.kind = ProgramKind::Lit, .skinning = d.skinning, .alphaMask = d.alphaMask});
      // Gives 0 for plain, 1 for skinned, 3 for masked and 1 + 3 = 4 for both; 2 is left for the
      // batches.
      bindLit(p, (d.skinning ? 1 : 0) + (d.alphaMask ? 3 : 0), *d.item->material, d.mesh->HasTangents());
      setModel(p, d.item->localToWorld);
      if (drawMesh(d.mesh, d.item->subMesh)) ++stats.drawCalls;
    };

    glDisable(GL_BLEND);
    // The opaque draws and the batches by rank: where two surfaces lie on each other, the one
    // drawn last shows, as it did drawn one by one.
    size_t nextBatch = 0;
    // Draws the batches ranked below the given rank that are not drawn yet; nextBatch only moves
    // forward. With opaque draws of rank 3 and 8 and a batch of rank 5, the order becomes 3, the
    // batch, 8.
    auto drawBatchesBefore = [&](uint32_t rank) {
      for (; nextBatch < batchOrder.size() && batches[batchOrder[nextBatch]]->rank < rank; ++nextBatch) {
        const size_t b = batchOrder[nextBatch];
        if (!batchSeen[b]) continue;
        const SurfaceBatch& batch = *batches[b];
        Program& p = programs_->Get({ProgramKind::Lit, false, true});
        bindLit(p, 2, *batch.material, batch.tangents);
        const int calls = SurfaceBatches::Draw(batch, impl_->seen[b]);
        stats.drawCalls += calls;
        stats.batchDrawCalls += calls;
      }
    };
    for (const Draw& d : opaque) {
      // Called for draws outside the view as well, which does no harm: the batches due by then are
      // drawn in the same order either way.
      drawBatchesBefore(d.rank);
      if (d.inView) drawLit(d);
    }
    // The highest possible rank lets through the batches that come after the last single draw, or
    // all of them when there is none.
    drawBatchesBefore(~0u);

    glEnable(GL_BLEND);
    // Alpha has factors of its own so that the target stays opaque. Over the cleared alpha of 1, a
    // source alpha of 0.4 leaves 0.4 + 1 * (1 - 0.4) = 1; with the colour factors it would fall to
    // 0.4 * 0.4 + 0.6 = 0.76.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    // Translucent things are still hidden by opaque ones in front, but write no depth, so they do
    // not cut holes into each other.
    glDepthMask(GL_FALSE);
    for (const Draw& d : translucent) {
      if (!d.inView) continue;
      switch (d.kind) {
        case ProgramKind::Lit: drawLit(d); break;
        case ProgramKind::Highlight: {
          Program& p = programs_->Get({ProgramKind::Highlight, d.skinning});
          Use(p, view);
          glUniformMatrix4fv(p.Uniform("uViewProj"), 1, GL_FALSE, glm::value_ptr(view.viewProj));
          setModel(p, d.item->localToWorld);
          Vec4 color = d.item->material->GetVector(Material::kColor, Vec4(1.f, 0.9f, 0.3f, 0.4f));
          glUniform4fv(p.Uniform("uColor"), 1, glm::value_ptr(color));
          glUniform3fv(p.Uniform("uCameraPos"), 1, glm::value_ptr(view.position));
          // "_Overlay" 1: shown over whatever stands in front (a marker that must never hide).
          const bool overlay = d.item->material->GetFloat("_Overlay", 0.f) > 0.5f;
          // The test is turned on again after the draw, since the translucent things that follow
          // rely on it.
          if (overlay) glDisable(GL_DEPTH_TEST);
          glEnable(GL_POLYGON_OFFSET_FILL);
          // A negative offset draws the highlight slightly towards the viewer, so that it wins
          // over the surface it covers instead of flickering with it at equal depth.
          glPolygonOffset(-1.f, -2.f);
          if (drawMesh(d.mesh, d.item->subMesh)) ++stats.drawCalls;
          glDisable(GL_POLYGON_OFFSET_FILL);
          if (overlay) glEnable(GL_DEPTH_TEST);
          break;
        }
        case ProgramKind::Beam: {
          const Material& m = *d.item->material;
          Program& p = programs_->Get({ProgramKind::Beam, false});
          Use(p, view);
          glUniformMatrix4fv(p.Uniform("uViewProj"), 1, GL_FALSE, glm::value_ptr(view.viewProj));
          glUniformMatrix4fv(p.Uniform("uModel"), 1, GL_FALSE, glm::value_ptr(d.item->localToWorld));
          glUniform1f(p.Uniform("uInterval"), m.GetFloat("_Interval", 0.1f));
          glUniform1f(p.Uniform("uWidth"), m.GetFloat("_Width", 0.015f));
          glUniform1f(p.Uniform("uVisibility"), m.GetFloat("_Visibility", 1.f));
          Vec4 color = m.GetVector(Material::kColor, Vec4(0.55f, 0.85f, 1.f, 0.9f));
          glUniform4fv(p.Uniform("uColor"), 1, glm::value_ptr(color));
          if (drawMesh(d.mesh, d.item->subMesh)) ++stats.drawCalls;
          break;
        }
        case ProgramKind::Text: {
          if (font_->version() != atlasVersion_) {
            glBindTexture(GL_TEXTURE_2D, atlasTex_);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, font_->size(), font_->size(), GL_RED, GL_UNSIGNED_BYTE,
                            font_->pixels().data());
            glGenerateMipmap(GL_TEXTURE_2D);
            atlasVersion_ = font_->version();
          }
          Program& p = programs_->Get({ProgramKind::Text, false});
          Use(p, view);
          glUniformMatrix4fv(p.Uniform("uViewProj"), 1, GL_FALSE, glm::value_ptr(view.viewProj));
          glUniformMatrix4fv(p.Uniform("uModel"), 1, GL_FALSE, glm::value_ptr(d.labelMatrix));
          glActiveTexture(GL_TEXTURE0);
          glBindTexture(GL_TEXTURE_2D, atlasTex_);
          if (d.overlay) glDisable(GL_DEPTH_TEST);
          if (drawMesh(d.label->mesh, 0)) ++stats.drawCalls;
          if (d.overlay) glEnable(GL_DEPTH_TEST);
          break;
        }
        default: break;
      }
    }
    // Drawn last with blending still on and the depth test off, so it also covers overlay labels.
    // The alpha is capped at 1. The depth test may stay off, as the next view and the shadow pass
    // turn it on themselves.
    if (fade.alpha > 0.f) {
      Program& p = programs_->Get({ProgramKind::Fade, false});
      Use(p, view);
      glDisable(GL_DEPTH_TEST);
      Vec4 c(fade.color, std::min(fade.alpha, 1.f));
      glUniform4fv(p.Uniform("uColor"), 1, glm::value_ptr(c));
      glBindVertexArray(skyVao_);
      glDrawArrays(GL_TRIANGLES, 0, 3);
      ++stats.drawCalls;
    }
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
  }
}

// ------------------------------------------------------------------------------ read-back

void GlRenderBackend::WaitForGpu() const { glFinish(); }

std::vector<uint8_t> GlRenderBackend::ReadPixels() const { return Read(fbo_, width_, height_); }

// The capture's frame buffer outlives the frame that drew it, so the flag decides, not the buffer:
// without a capture in the last frame the result is empty.
std::vector<uint8_t> GlRenderBackend::ReadSecondView() const {
  if (!secondViewDrawn_) return {};
  return Read(secondFbo_, secondWidth_, secondHeight_);
}

// Returns tightly packed RGBA rows with the top row first. Reading waits until the GPU has
// finished the picture, and the frame buffer read from stays bound.
std::vector<uint8_t> GlRenderBackend::Read(unsigned fbo, int width, int height) const {
  std::vector<uint8_t> rows(static_cast<size_t>(width) * height * 4);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
  // GL reads bottom row first.
  std::vector<uint8_t> out(rows.size());
  const size_t stride = static_cast<size_t>(width) * 4;
  // Copies the rows in reverse: with a height of 3, output row 0 comes from row 2 as read, row 1
  // from row 1 and row 2 from row 0.
  for (int y = 0; y < height; ++y)
    std::copy_n(rows.begin() + static_cast<std::ptrdiff_t>(stride * static_cast<size_t>(height - 1 - y)), stride,
                out.begin() + static_cast<std::ptrdiff_t>(stride * static_cast<size_t>(y)));
  return out;
}

// Saves the screen's picture, not the capture's. On failure it returns false and fills in error,
// which may be null.
bool GlRenderBackend::WritePng(const std::string& path, std::string* error) const {
  if (WritePngFile(path, width_, height_, ReadPixels())) return true;
  if (error) *error = "cannot write " + path;
  return false;
}

// Expects the top row first, as Read returns it. A buffer too short for the size is refused before
// the encoder can read past its end: a 2 by 2 picture needs 16 bytes. A longer one is accepted and
// its rest ignored.
bool WritePngFile(const std::string& path, int width, int height, const std::vector<uint8_t>& rgba) {
  if (rgba.size() < static_cast<size_t>(width) * height * 4) return false;
  return stbi_write_png(path.c_str(), width, height, 4, rgba.data(), width * 4) != 0;
}

}  // namespace engine::gl
