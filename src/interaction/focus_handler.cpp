/*
 * Turns five runtime events into three flags, and the flags into one run-or-freeze state. Each
 * callback sets its flag and calls Apply, which works out the whole state afresh, so the order in
 * which events arrive does not matter. A separate component requests foveated rendering once at
 * start.
 */
#include "interaction/focus_handler.h"

#include "platform/audio/audio_system.h"
#include "platform/engine/node.h"
#include "platform/render/components.h"
#include "platform/tween/tween.h"
#include "platform/vr/camera_rig.h"
#include "platform/vr/vr_runtime.h"

namespace gildrave {

namespace {
const char* TrueFalse(bool b) { return b ? "True" : "False"; }
}  // namespace

void FocusHandler::OnEnable() {
  engine::VrRuntime& vr = engine::VrRuntime::Of(world());
  // The services the handler changes exist before the events arrive in a frame.
  engine::AudioSystem::Of(world());
  engine::TweenRunner::Of(world());
  // The callbacks capture this, so the subscriptions are kept as members and reset in OnDisable.
  focusLost_ = vr.InputFocusLost.Subscribe([this] {
    focused = false;
    Apply();
  });
  focusAcquired_ = vr.InputFocusAcquired.Subscribe([this] {
    focused = true;
    Apply();
  });
  mountedSub_ = vr.HMDMounted.Subscribe([this] {
    mounted = true;
    Apply();
  });
  unmountedSub_ = vr.HMDUnmounted.Subscribe([this] {
    mounted = false;
    Apply();
  });
  pauseSub_ = vr.ApplicationPause.Subscribe([this](bool p) {
    paused = p;
    Apply();
  });
}

// The flags keep their last values, and the next OnEnable subscribes again without resetting them.
void FocusHandler::OnDisable() {
  focusLost_.Reset();
  focusAcquired_.Reset();
  mountedSub_.Reset();
  unmountedSub_.Reset();
  pauseSub_.Reset();
}

void FocusHandler::Apply() {
  // All three conditions must hold: putting the headset back on while the application is still
  // paused gives false, and the game stays frozen.
  const bool run = shouldRun();
  world().log().Info("HMD mounted: {0}, Input focus: {1}, App pause: {2} => should run: {3}", TrueFalse(mounted),
                     TrueFalse(focused), TrueFalse(paused), TrueFalse(run));
  engine::AudioSystem& audio = engine::AudioSystem::Of(world());
  // The fade runs on real time, so it also runs while game time stands still.
  engine::TweenRunner::Of(world())
      .Float([&audio] { return audio.masterVolume(); }, [&audio](float v) { audio.SetMasterVolume(v); },
             run ? 1.f : 0.f, kVolumeFadeSeconds)
      ->SetUnscaledTime(true);
  // Game time switches at once, while the volume takes kVolumeFadeSeconds to follow.
  world().time().timeScale = run ? 1.f : 0.f;
  // The camera is looked up on each call; without one, only the sound and the time scale change.
  if (engine::Node* n = engine::CameraRig::MainCameraNode(world()))
    if (auto* camera = n->GetComponent<engine::Camera>())
      camera->cullingMask = run ? 0xffffffffu : engine::LayerMask(engine::NameToLayer(kBackgroundLayer));
}

void FoveationEnabler::Start() {
  engine::VrRuntime& vr = engine::VrRuntime::Of(world());
  if (!vr.fixedFoveatedRenderingSupported()) return;
  vr.SetFoveation(engine::FoveationLevel::Medium, true);
}

}  // namespace gildrave
