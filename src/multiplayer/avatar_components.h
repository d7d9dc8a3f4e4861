#pragma once
// The components of the avatar template, which the room client creates for every player in a
// room (a head and two hands that follow that player's rig). Each acts once, as the avatar comes
// into being; which player the avatar belongs to comes from the RealtimeView on the same object.
//   ColorizeAvatar           every player gets the colour of its client number: row k of the
//                            512-row palette texture is client k's colour.
//   HideLocalAvatar          a player does not see its own avatar.
//   DisableVoiceInDevBuilds  voice chat is off in development builds.
#include "platform/engine/component.h"
#include "platform/engine/object.h"
#include "platform/render_data/material.h"

#include <vector>

namespace engine {
class MeshRenderer;
class RealtimeView;
}  // namespace engine

namespace gildrave {

class ColorizeAvatar : public engine::Component {
 public:
  // Rows of the palette texture.
  static constexpr float TEXTURE_SIZE = 512.f;
  // The material property holding a texture's scale (x, y) and offset (z, w).
  static constexpr const char* kMainTexST = "_MainTex_ST";

  engine::Ref<engine::MeshRenderer> headRenderer;
  std::vector<engine::Ref<engine::MeshRenderer>> handsRenderers;
  // The local player's own head and hands (the rig's, not the avatar's).
  engine::MaterialPtr localHeadMaterial;
  engine::MaterialPtr localHandMaterial;

  // The palette row of a client as a texture offset: id / TEXTURE_SIZE.
  static float OffsetOf(int clientId) { return static_cast<float>(clientId) / TEXTURE_SIZE; }
  static void SetMainTextureOffset(engine::Material& m, float u, float v);
  static engine::Vec2 MainTextureOffset(const engine::Material& m);

  void Start() override;
};

class HideLocalAvatar : public engine::Component {
 public:
  void Start() override;
};

class DisableVoiceInDevBuilds : public engine::Component {
 public:
  void Awake() override;
};

// The palette of player colours: 1 x 512 texels, row k the colour of client k.
engine::TexturePtr MakeAvatarPalette();

}  // namespace gildrave
