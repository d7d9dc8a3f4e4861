#pragma once
// ControllerModels: the player's controllers drawn in the hands (at the grip poses, under the
// camera rig's hand anchors) as the models of the interaction profile the VR runtime reports:
// `folder`/<profile folder>/left.glb and right.glb (ControllerModelFolder names it; the build
// copies the models of the bound profiles into the built-in assets, see docs/xr.md). A profile
// without models there gets a plain controller; no profile (the scripted and desktop hands) gets
// nothing.
#include "platform/engine/component.h"
#include "platform/engine/object.h"
#include "platform/vr/vr_runtime.h"

#include <array>
#include <filesystem>
#include <string>

namespace engine {
class Node;
}

namespace gildrave {

// "/interaction_profiles/oculus/touch_controller" -> "oculus-touch-controller".
std::string ControllerModelFolder(const std::string& profile);

class ControllerModels : public engine::Component {
 public:
  std::filesystem::path folder;

  // What a hand shows: "" (nothing), "plain", or its profile's folder name.
  const std::string& shown(engine::Hand hand) const { return shown_[static_cast<size_t>(hand)]; }

  void Update() override;

 private:
  void Show(engine::Hand hand, const std::string& profile);

  std::array<std::string, 2> profiles_;
  std::array<std::string, 2> shown_;
  std::array<engine::Ref<engine::Node>, 2> models_;
};

}  // namespace gildrave
