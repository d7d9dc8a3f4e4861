#include "platform/desktop/desktop_cursor.h"

#include "platform/desktop/desktop_hands.h"
#include "platform/engine/node.h"
#include "platform/render/components.h"
#include "platform/render/render_system.h"
#include "platform/vr/camera_rig.h"
#include "platform/vr/grabbable.h"
#include "platform/vr/grabber.h"
#include "platform/vr/vr_runtime.h"

#include <cmath>

namespace engine {

namespace {

// A flat ring in the xz plane (normal +y) from `inner` to radius 1; inner 0 is a disc.
MeshPtr RingMesh(const char* name, float inner) {
  constexpr int kSegments = 40;
  auto mesh = std::make_shared<Mesh>(name);
  std::vector<Vec3> v, n;
  std::vector<int> t;
  for (int i = 0; i < kSegments; ++i) {
    const float a = 6.2831853f * static_cast<float>(i) / kSegments;
    const Vec3 d(std::cos(a), 0.f, std::sin(a));
    v.push_back(d * inner);
    v.push_back(d);
    n.push_back(vec3::up);
    n.push_back(vec3::up);
    const int a0 = 2 * i, a1 = 2 * ((i + 1) % kSegments);
    // Both faces, so that the ring shows from either side.
    t.insert(t.end(), {a0, a0 + 1, a1 + 1, a0, a1 + 1, a1, a0, a1 + 1, a0 + 1, a0, a1, a1 + 1});
  }
  mesh->SetVertices(std::move(v));
  mesh->SetNormals(std::move(n));
  mesh->SetSubMeshCount(1);
  mesh->SetTriangles(std::move(t), 0);
  mesh->RecalculateBounds();
  return mesh;
}

MaterialPtr Flat(const char* name, const Vec4& colour) {
  auto m = std::make_shared<Material>("Gildrave/Highlight");
  m->name = name;
  m->SetColor(Material::kColor, colour);
  m->renderQueue = 3100;
  return m;
}

}  // namespace

DesktopCursor* DesktopCursor::Create(World& world) {
  if (auto* existing = world.FindFirst<DesktopCursor>(true)) return existing;
  Node* n = world.CreateNode("DesktopCursor");
  world.scenes().DontDestroyOnLoad(*n);
  return n->AddComponent<DesktopCursor>();
}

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
  auto* hands = runtime ? dynamic_cast<DesktopHands*>(&runtime->backend()) : nullptr;
  if (!hands || !render) return;
  const DesktopPointer& p = hands->pointer();
  if (p.onSurface) {
    const Quat lying = FromToRotation(vec3::up, glm::normalize(p.normal));
    const float r = ringScreenSize * std::max(p.distance, 0.1f);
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
      const float r = 0.08f + 0.03f * height;
      render->DrawMesh(disc_, TRS(Vec3(c.x, hands->floorHeight + 0.003f, c.z), QuatIdentity(), Vec3(r)),
                       shadowMaterial_);
    }
  }
}

}  // namespace engine
