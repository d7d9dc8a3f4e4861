/*
 * Turns the state of DesktopHands into one-frame draw calls. Awake builds two unit meshes and
 * three materials once, and LateUpdate only scales and places them, so Awake must have run first.
 * The pointer part and the held-piece part are independent: either can draw without the other.
 */
#include "platform/desktop/desktop_cursor.h"

#include "platform/desktop/desktop_hands.h"
#include "platform/engine/node.h"
#include "platform/render/components.h"
#include "platform/render/render_system.h"
#include "platform/render_data/ring_mesh.h"
#include "platform/vr/camera_rig.h"
#include "platform/vr/grabbable.h"
#include "platform/vr/grabber.h"
#include "platform/vr/vr_runtime.h"

#include <cmath>

namespace engine {

namespace {

MaterialPtr Flat(const char* name, const Vec4& colour) {
  auto m = std::make_shared<Material>("Gildrave/Highlight");
  m->name = name;
  m->SetColor(Material::kColor, colour);
  m->renderQueue = 3100;
  return m;
}

}  // namespace

// Repeated calls return the component already in the world, so two cursors never draw over each
// other.
DesktopCursor* DesktopCursor::Create(World& world) {
  if (auto* existing = world.FindFirst<DesktopCursor>(true)) return existing;
  Node* n = world.CreateNode("DesktopCursor");
  world.scenes().DontDestroyOnLoad(*n);
  return n->AddComponent<DesktopCursor>();
}

// The colour fields are read only here, while ringScreenSize is read every frame.
void DesktopCursor::Awake() {
  ring_ = RingMesh("CursorRing", 0.6f);
  disc_ = RingMesh("CursorDisc", 0.f);
  ringMaterial_ = Flat("CursorRing", ringColour);
  highlightMaterial_ = Flat("CursorHighlight", highlightColour);
  shadowMaterial_ = Flat("CursorShadow", shadowColour);
}

void DesktopCursor::LateUpdate() {
  auto* runtime = world().GetSystem<VrRuntime>();
  auto* render = world().GetSystem<RenderSystem>();
  // The cast gives null for any other backend, and then nothing is drawn.
  auto* hands = runtime ? dynamic_cast<DesktopHands*>(&runtime->backend()) : nullptr;
  if (!hands || !render) return;
  const DesktopPointer& p = hands->pointer();
  if (p.onSurface) {
    const Quat lying = FromToRotation(vec3::up, glm::normalize(p.normal));
    // Radius grows with distance to keep the apparent size: 0.05 at 2 m. Below 0.1 m it stays at
    // 0.0025.
    const float r = ringScreenSize * std::max(p.distance, 0.1f);
    // Lifted off the surface so that the two do not fight for depth.
    const Vec3 at = p.point + p.normal * 0.002f;
    render->DrawMesh(ring_, TRS(at, lying, Vec3(r)), ringMaterial_);
    render->DrawMesh(disc_, TRS(at, lying, Vec3(r * 0.2f)), ringMaterial_);
    if (Grabbable* g = p.grabbable.get()) {
      for (auto* filter : g->node().GetComponentsInChildren<MeshFilter>()) {
        if (!filter->mesh) continue;
        for (int s = 0; s < filter->mesh->subMeshCount(); ++s)
          render->DrawMesh(filter->mesh, filter->node().localToWorld(), highlightMaterial_, 0, s);
      }
    }
  }
  if (hands->gripping()) {
    // The held piece's shadow on the floor, below its centre.
    for (Grabber* g : world().FindAll<Grabber>()) {
      Grabbable* held = g->grabbedObject();
      if (!held || g->controller != Hand::Right) continue;
      Vec3 c = held->node().position();
      const float height = c.y - hands->floorHeight;
      if (height <= 0.f) continue;
      // The shadow widens with height: 0.11 at 1 m, 0.14 at 2 m.
      const float r = 0.08f + 0.03f * height;
      render->DrawMesh(disc_, TRS(Vec3(c.x, hands->floorHeight + 0.003f, c.z), QuatIdentity(), Vec3(r)),
                       shadowMaterial_);
    }
  }
}

}  // namespace engine
