/*
 * Sets up a networked avatar once, as it comes into being: its colour, whether its own player sees
 * it, and its voice. Colour and visibility both depend on the avatar's RealtimeView and do nothing
 * without one. The colour is a vertical texture offset computed from the owner's client number,
 * which picks a row of the palette built at the end.
 */
#include "multiplayer/avatar_components.h"

#include "platform/engine/node.h"
#include "platform/engine/world.h"
#include "platform/net/realtime_avatar.h"
#include "platform/net/realtime_view.h"
#include "platform/render/components.h"

#include <cmath>

namespace gildrave {

namespace {
engine::RealtimeView* ViewOf(const engine::Component& c) {
  return c.node().GetComponentInParent<engine::RealtimeView>(true);
}
}  // namespace

void ColorizeAvatar::SetMainTextureOffset(engine::Material& m, float u, float v) {
  // Scale and offset share one vector, so the scale is read back and rewritten unchanged; a
  // material without the property counts as scale 1, offset 0.
  engine::Vec4 st = m.GetVector(kMainTexST, engine::Vec4(1.f, 1.f, 0.f, 0.f));
  m.SetVector(kMainTexST, engine::Vec4(st.x, st.y, u, v));
}

engine::Vec2 ColorizeAvatar::MainTextureOffset(const engine::Material& m) {
  engine::Vec4 st = m.GetVector(kMainTexST, engine::Vec4(1.f, 1.f, 0.f, 0.f));
  return {st.z, st.w};
}

void ColorizeAvatar::Start() {
  engine::RealtimeView* view = ViewOf(*this);
  if (!view) return;
  // Client 3, for instance, gets 3 / 512 = 0.00586, where row 3 begins.
  float v = OffsetOf(view->ownerID());
  if (view->isOwnedLocally()) {
    // The player's own hands take the player's colour.
    if (localHeadMaterial) SetMainTextureOffset(*localHeadMaterial, 0.f, v);
    if (localHandMaterial) SetMainTextureOffset(*localHandMaterial, 0.f, v);
    return;
  }
  // Renderers' own material instances: the template's materials are shared by every avatar.
  auto colour = [v](engine::MeshRenderer* r) {
    if (!r) return;
    for (auto& m : r->materials) {
      if (!m) continue;
      m = std::make_shared<engine::Material>(*m);
      SetMainTextureOffset(*m, 0.f, v);
    }
  };
  colour(headRenderer.get());
  for (auto& r : handsRenderers) colour(r.get());
}

void HideLocalAvatar::Start() {
  engine::RealtimeView* view = ViewOf(*this);
  if (!view || !view->isOwnedLocally()) return;
  // The search starts at the view's node, so it does not depend on where in the avatar this
  // component sits.
  engine::Node& root = view->node();
  for (engine::MeshRenderer* r : root.GetComponentsInChildren<engine::MeshRenderer>())
    if (r->enabled()) r->SetEnabled(false);
}

void DisableVoiceInDevBuilds::Awake() {
  if (!world().app().isDevelopmentBuild) return;
  auto* voice = node().GetComponent<engine::RealtimeAvatarVoice>();
  if (!voice) return;
  world().log().Info("[DisableVoiceInDevBuilds] Removing the avatar voice component in a development build");
  world().Destroy(voice);
}

engine::TexturePtr MakeAvatarPalette() {
  auto t = std::make_shared<engine::Texture>();
  t->name = "AvatarPalette";
  t->width = 1;
  t->height = static_cast<int>(ColorizeAvatar::TEXTURE_SIZE);
  t->pixels.resize(static_cast<size_t>(t->height) * 4);
  // Well separated hues: the golden angle walks the colour wheel without repeating soon.
  for (int k = 0; k < t->height; ++k) {
    float h = std::fmod(static_cast<float>(k) * 137.50776f, 360.f) / 60.f;
    // The second channel's share rises and falls with h: 0 at h = 0, 1 at h = 1, 0 again at h = 2.
    float x = 1.f - std::fabs(std::fmod(h, 2.f) - 1.f);
    float rgb[3] = {0, 0, 0};
    int sector = static_cast<int>(h) % 6;
    static const int order[6][3] = {{0, 1, 2}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0}, {1, 2, 0}, {0, 2, 1}};
    rgb[order[sector][0]] = 1.f;
    rgb[order[sector][1]] = x;
    uint8_t* px = &t->pixels[static_cast<size_t>(k) * 4];
    // Channels run from 40 to 240, which always fits a byte; row 0 has h = 0 and x = 0, giving
    // 240, 40, 40.
    for (int c = 0; c < 3; ++c) px[c] = static_cast<uint8_t>(std::lround(40.f + 200.f * rgb[c]));
    px[3] = 255;
  }
  return t;
}

}  // namespace gildrave
