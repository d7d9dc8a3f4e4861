/*
 * Turns the renderers of a world into draw items and hands them, with views and globals, to a
 * backend. Two paths do this. A real backend gets a list kept between frames, which
 * UpdateFrameDraws patches in place or has ListRenderers rebuild; the null backend gets only
 * pointers and the one-frame draws, and collects the rest through CollectRenderers when a getter
 * asks. Meshes queued by DrawMesh go after the renderers' draws on both paths, and Render empties
 * that queue at the end.
 */
#include "platform/render/render_system.h"

#include "platform/engine/node.h"

#include <chrono>
#include <iterator>

namespace engine {

// Drops a frame still waiting to be listed; otherwise the next getter would list it over the data
// stored here.
void NullRenderBackend::DrawFrame(World&, const FrameViews& frame, const std::vector<DrawItem>& items,
                                  const GlobalShaderProperties& globals) {
  pendingWorld_ = nullptr;
  pendingSystem_ = nullptr;
  pendingOneFrame_.clear();
  lastFrame_ = items;
  lastViews_ = frame;
  lastGlobals_ = globals;
  ++frames_;
}

// Keeps bare pointers, so the world and the system must live until the frame is read or replaced.
// A newer frame replaces an unread one, which is then never listed.
void NullRenderBackend::DrawFrameUnlisted(World& world, const RenderSystem& system,
                                          std::vector<DrawItem> oneFrame) {
  pendingWorld_ = &world;
  pendingSystem_ = &system;
  pendingOneFrame_ = std::move(oneFrame);
  ++frames_;
}

// Runs at most once per frame, since it ends by clearing the pending pointers. The list, views and
// globals reflect the state at the time of the read, and building the views runs the BuildingViews
// handlers then.
void NullRenderBackend::ListPendingFrame() const {
  if (!pendingSystem_) return;
  lastFrame_.clear();
  pendingSystem_->CollectRenderers(*pendingWorld_, lastFrame_);
  lastFrame_.insert(lastFrame_.end(), std::make_move_iterator(pendingOneFrame_.begin()),
                    std::make_move_iterator(pendingOneFrame_.end()));
  pendingOneFrame_.clear();
  lastViews_ = pendingSystem_->BuildFrameViews(*pendingWorld_);
  lastGlobals_ = pendingSystem_->globals();
  pendingWorld_ = nullptr;
  pendingSystem_ = nullptr;
}

const std::vector<DrawItem>& NullRenderBackend::lastFrame() const {
  ListPendingFrame();
  return lastFrame_;
}

const FrameViews& NullRenderBackend::lastViews() const {
  ListPendingFrame();
  return lastViews_;
}

const GlobalShaderProperties& NullRenderBackend::lastGlobals() const {
  ListPendingFrame();
  return lastGlobals_;
}

RenderSystem::RenderSystem(std::unique_ptr<RenderBackend> backend)
    : backend_(backend ? std::move(backend) : std::make_unique<NullRenderBackend>()) {}

// The old backend is destroyed here, along with any frame it had not listed yet. As in the
// constructor, backend_ never becomes null, so it is used without checks.
void RenderSystem::SetBackend(std::unique_ptr<RenderBackend> backend) {
  backend_ = backend ? std::move(backend) : std::make_unique<NullRenderBackend>();
}

void RenderSystem::DrawMesh(MeshPtr mesh, const Mat4& m, MaterialPtr material, int layer, int subMesh) {
  DrawItem d;
  d.mesh = std::move(mesh);
  d.localToWorld = m;
  d.material = std::move(material);
  d.layer = layer;
  d.subMesh = subMesh;
  oneFrame_.push_back(std::move(d));
}

std::vector<DrawItem> RenderSystem::CollectFrame(World& world) const {
  std::vector<DrawItem> items;
  CollectRenderers(world, items);
  items.insert(items.end(), oneFrame_.begin(), oneFrame_.end());
  return items;
}

void RenderSystem::CollectRenderers(World& world, std::vector<DrawItem>& items) const {
  auto addAll = [&](const MeshPtr& mesh, const std::vector<MaterialPtr>& mats, const Node& n,
                    const SkinnedMeshRenderer* skinned, const Component* renderer) {
    // Without this return an empty material list would make size() - 1 below wrap round to a huge
    // index.
    if (!mesh || mats.empty()) return;
    for (int s = 0; s < mesh->subMeshCount(); ++s) {
      DrawItem d;
      d.mesh = mesh;
      d.subMesh = s;
      // With two materials and three sub-meshes the indices are 0, 1, 1.
      d.material = mats[std::min(static_cast<size_t>(s), mats.size() - 1)];
      d.localToWorld = n.localToWorld();
      d.layer = n.layer;
      d.skinned = skinned != nullptr;
      d.skinnedRenderer = skinned;
      d.renderer = renderer;
      d.nodeName = n.name;
      items.push_back(std::move(d));
    }
  };
  for (MeshRenderer* r : world.FindAll<MeshRenderer>()) {
    if (!r->enabled() || !r->visible) continue;
    auto* f = r->node().GetComponent<MeshFilter>();
    if (f) addAll(f->mesh, r->materials, r->node(), nullptr, r);
  }
  for (SkinnedMeshRenderer* r : world.FindAll<SkinnedMeshRenderer>()) {
    if (!r->enabled() || !r->visible) continue;
    addAll(r->sharedMesh, r->materials, r->node(), r, r);
  }
}

// Rebuilds the kept list. Hidden or meshless renderers are listed too, with no draws, so that
// Unchanged can notice when they start to draw. Each entry owns a run of frameDraws_: renderers
// with 2, 0 and 1 draws get firstDraw 0, 2 and 2.
void RenderSystem::ListRenderers(World& world) {
  listed_.clear();
  frameDraws_.clear();
  auto list = [&](ListedRenderer l) {
    l.node = &l.renderer->node();
    l.listedMaterials = *l.materials;
    l.mesh = l.filter ? l.filter->mesh.get() : l.skinned->sharedMesh.get();
    l.subMeshes = l.mesh ? l.mesh->subMeshCount() : 0;
    l.shown = l.renderer->enabled() && *l.visible;
    l.layer = l.node->layer;
    l.poseVersion = l.node->poseVersion();
    l.firstDraw = static_cast<uint32_t>(frameDraws_.size());
    if (l.shown && l.mesh && !l.listedMaterials.empty()) {
      for (int s = 0; s < l.subMeshes; ++s) {
        DrawItem d;
        d.mesh = l.filter ? l.filter->mesh : l.skinned->sharedMesh;
        d.subMesh = s;
        d.material = l.listedMaterials[std::min(static_cast<size_t>(s), l.listedMaterials.size() - 1)];
        d.localToWorld = l.node->localToWorld();
        d.layer = l.layer;
        d.skinned = l.skinned != nullptr;
        d.skinnedRenderer = l.skinned;
        d.renderer = l.renderer;
        d.nodeName = l.node->name;
        frameDraws_.push_back(std::move(d));
      }
    }
    l.drawCount = static_cast<uint32_t>(frameDraws_.size()) - l.firstDraw;
    listed_.push_back(std::move(l));
  };
  for (MeshRenderer* r : world.FindAll<MeshRenderer>()) {
    ListedRenderer l;
    l.renderer = r;
    l.visible = &r->visible;
    l.materials = &r->materials;
    // A filter added later changes the world's structure, which lists the renderers again.
    l.filter = r->node().GetComponent<MeshFilter>();
    if (l.filter) list(std::move(l));
  }
  for (SkinnedMeshRenderer* r : world.FindAll<SkinnedMeshRenderer>()) {
    ListedRenderer l;
    l.renderer = r;
    l.visible = &r->visible;
    l.materials = &r->materials;
    l.skinned = r;
    list(std::move(l));
  }
  // Taken before one-frame draws are appended, so it marks where the renderers' part ends.
  rendererDraws_ = frameDraws_.size();
  listedAtHierarchy_ = world.hierarchyChanges();
  ++drawListVersion_;
}

// Compares live component state with the copies made at listing. Pose and layer are left out
// because UpdateFrameDraws patches them without a rebuild.
bool RenderSystem::Unchanged(const ListedRenderer& l) {
  const Mesh* mesh = l.filter ? l.filter->mesh.get() : l.skinned->sharedMesh.get();
  return mesh == l.mesh && (l.renderer->enabled() && *l.visible) == l.shown && *l.materials == l.listedMaterials &&
         (!mesh || mesh->subMeshCount() == l.subMeshes);
}

const std::vector<DrawItem>& RenderSystem::UpdateFrameDraws(World& world) {
  const auto started = std::chrono::steady_clock::now();
  changedDraws_.clear();
  bool relist = world.hierarchyChanges() != listedAtHierarchy_;
  // Not entered when the hierarchy count differs, so the pointers stored in listed_ are not
  // followed after a structural change.
  for (size_t i = 0; i < listed_.size() && !relist; ++i) relist = !Unchanged(listed_[i]);
  if (relist) {
    ListRenderers(world);
  } else {
    // Cuts off the previous frame's one-frame draws, leaving the renderers' draws at their
    // indices.
    frameDraws_.resize(rendererDraws_);
    for (ListedRenderer& l : listed_) {
      if (l.drawCount == 0) continue;
      const uint64_t pose = l.node->poseVersion();
      const bool moved = pose != l.poseVersion, relayered = l.node->layer != l.layer;
      if (!moved && !relayered) continue;
      l.poseVersion = pose;
      l.layer = l.node->layer;
      for (uint32_t i = l.firstDraw; i < l.firstDraw + l.drawCount; ++i) {
        frameDraws_[i].localToWorld = l.node->localToWorld();
        frameDraws_[i].layer = l.layer;
        // A layer change alone is recorded here too. After a rebuild changedDraws_ stays empty, so
        // a reader must also watch drawListVersion() to know that the whole list is new.
        changedDraws_.push_back(i);
      }
    }
  }
  frameDraws_.insert(frameDraws_.end(), oneFrame_.begin(), oneFrame_.end());
  collectMilliseconds_ = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  return frameDraws_;
}

void RenderSystem::Render(World& world) {
  // On this path UpdateFrameDraws does not run, so frameDraws(), its version and its timing keep
  // their earlier values.
  if (auto* null = dynamic_cast<NullRenderBackend*>(backend_.get())) {
    null->DrawFrameUnlisted(world, *this, std::move(oneFrame_));
  } else {
    backend_->DrawFrame(world, BuildFrameViews(world), UpdateFrameDraws(world), globals_);
  }
  // Needed after the move as well, because a moved-from vector has no guaranteed contents.
  oneFrame_.clear();
}

FrameViews RenderSystem::BuildFrameViews(World& world) const {
  FrameViews frame;
  // When mainCamera is set and answers null, there is no fallback to the tagged camera: the frame
  // gets no main view, but the handlers below still run.
  if (const Camera* camera = mainCamera ? mainCamera(world) : FindTaggedMainCamera(world)) {
    if (mainCameraViews)
      mainCameraViews(world, *camera, frame);
    else
      frame.views.push_back(RenderView::Of(*camera, ViewTarget::Screen, backend_->TargetSize(ViewTarget::Screen)));
  }
  BuildingViews.Invoke(world, frame);
  return frame;
}

// A tagged camera wins whatever its depth. Among untagged ones the strict comparison keeps the
// earlier on a tie: depths 0, 2, 2 give the second camera.
Camera* FindTaggedMainCamera(World& world) {
  Camera* first = nullptr;
  for (Camera* c : world.FindAll<Camera>()) {
    if (!c->isActiveAndEnabled()) continue;
    if (c->node().tag == kMainCameraTag) return c;
    if (!first || c->depth > first->depth) first = c;
  }
  return first;
}

}  // namespace engine
