#pragma once
// The controllers through OpenXR: one action set ("gameplay") with the grip and aim poses, the
// trigger, the squeeze, the buttons (A/X as VrButton::One, B/Y as Two, the thumbstick's click,
// the menu button as Start), the thumbstick and the haptic output, on both hands, with bindings
// suggested for khr/simple_controller, oculus/touch_controller, valve/index_controller and
// htc/vive_controller (docs/xr.md lists them). The runtime picks the profile; interactionProfile()
// names it, so the game can pick the controller model.
//
// OpenXrVrBackend is the VR runtime's backend on a session: each frame it syncs the actions and
// reports the head (VIEW), the hands (grip poses), the buttons, focus (FOCUSED), the headset being
// worn (XR_EXT_user_presence) and pause (the session no longer visible), and turns vibrations
// into xrApplyHapticFeedback.
#include "platform/vr/vr_runtime.h"

#include <array>
#include <memory>
#include <string>

namespace engine::xr {

class OpenXrSession;
struct XrContext;

class OpenXrInput {
 public:
  explicit OpenXrInput(XrContext& context);  // makes the actions and suggests the bindings
  ~OpenXrInput();
  // Attaches the action set to the session (once, after the session is made).
  void Attach();
  // Syncs the actions and reads them (poses located at the frame's predicted display time).
  void Read(VrInputState& state);
  // frequency and amplitude 0 to 1; amplitude 0 stops it.
  void SetVibration(Hand hand, float frequency, float amplitude);
  // The interaction profile of a hand ("/interaction_profiles/oculus/touch_controller"), or "".
  const std::string& interactionProfile(Hand hand) const;
  // Reads the profiles again (after XR_TYPE_EVENT_DATA_INTERACTION_PROFILE_CHANGED).
  void RefreshProfiles();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class OpenXrVrBackend : public VrBackend {
 public:
  explicit OpenXrVrBackend(OpenXrSession& session) : session_(session) {}
  void Poll(VrInputState& state) override;
  void SetVibration(Hand hand, float frequency, float amplitude) override;
  std::string interactionProfile(Hand hand) const override;
  bool foveationSupported() const override;
  void SetFoveation(FoveationLevel level, bool dynamic) override;

 private:
  OpenXrSession& session_;
  bool wasVisible_ = false;
};

}  // namespace engine::xr
