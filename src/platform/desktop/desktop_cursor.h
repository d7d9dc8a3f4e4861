#pragma once
// DesktopCursor: what the desktop hands show of themselves. Each frame it reads the hands'
// pointer (DesktopHands::pointer) and draws
// - a ring on the surface the pointer meets, lying on it and as large on screen at any depth,
//   with a dot at its centre: where the hand is and how deep;
// - the hover highlight over the grabbable under the pointer (a piece or a menu item): the one
//   the grip takes;
// - while a piece is held, its shadow on the floor straight below it.
// It draws through the render system's one-frame meshes; nothing is kept in the scene but its
// own node, which lives as long as the world.
#include "platform/engine/component.h"
#include "platform/render_data/material.h"
#include "platform/render_data/mesh.h"

namespace engine {

class DesktopCursor : public Component {
 public:
  // Creates the cursor's node (kept across scene loads), once per world.
  static DesktopCursor* Create(World& world);

  Vec4 ringColour{1.f, 1.f, 1.f, 0.9f};
  Vec4 highlightColour{1.f, 0.9f, 0.3f, 0.45f};
  Vec4 shadowColour{0.f, 0.f, 0.f, 0.35f};
  float ringScreenSize = 0.025f;  // ring radius per metre of distance from the eye

  void Awake() override;
  void LateUpdate() override;

 private:
  MeshPtr ring_, disc_;
  MaterialPtr ringMaterial_, highlightMaterial_, shadowMaterial_;
};

}  // namespace engine
