/*
 * Holds a world's VR input state and passes output such as vibration and foveation to a
 * replaceable backend. Each Poll saves the old buttons, takes the backend's new state and then
 * raises events for what changed; the button queries compare saved and new bits, so their answers
 * hold until the next Poll. The scripted backend installed at construction gets its state from
 * setters and records vibrations in a list.
 */
#include "platform/vr/vr_runtime.h"

#include "platform/vr/physics_grab_candidate_source.h"

#include <algorithm>

namespace engine {

void ScriptedVrBackend::SetHeadPose(const Vec3& position, const Quat& rotation) {
  state.headTracked = true;
  state.headPosition = position;
  state.headRotation = rotation;
}

void ScriptedVrBackend::SetControllerPose(Hand hand, const Vec3& position, const Quat& rotation) {
  ControllerState& c = controller(hand);
  c.tracked = true;
  c.position = position;
  c.rotation = rotation;
}

void ScriptedVrBackend::SetButton(Hand hand, VrButton button, bool down) {
  uint32_t& bits = controller(hand).buttons;
  if (down)
    bits |= static_cast<uint32_t>(button);
  else
    bits &= ~static_cast<uint32_t>(button);
}

void ScriptedVrBackend::SetVibration(Hand hand, float frequency, float amplitude) {
  const Time& t = world_.time();
  vibrations.push_back(
      VibrationRecord{t.frameCount, t.time, t.unscaledTime, hand, frequency, amplitude});
}

VrRuntime::VrRuntime(World& world)
    : world_(world),
      backend_(std::make_unique<ScriptedVrBackend>(world)),
      candidateSource_(std::make_unique<PhysicsGrabCandidateSource>()) {}

VrRuntime& VrRuntime::Of(World& world) {
  if (auto* r = world.GetSystem<VrRuntime>()) return *r;
  return world.AddSystem<VrRuntime>(world);
}

bool VrRuntime::GetButton(VrButton button, Hand hand) const {
  return (controller(hand).buttons & static_cast<uint32_t>(button)) != 0;
}

bool VrRuntime::GetButtonDown(VrButton button, Hand hand) const {
  // True for one poll per press: a button that is up, down and down in three polls gives false,
  // true, false.
  return GetButton(button, hand) &&
         !(previousButtons_[static_cast<int>(hand)] & static_cast<uint32_t>(button));
}

bool VrRuntime::GetButtonUp(VrButton button, Hand hand) const {
  return !GetButton(button, hand) &&
         (previousButtons_[static_cast<int>(hand)] & static_cast<uint32_t>(button));
}

void VrRuntime::SetControllerVibration(float frequency, float amplitude, Hand hand) {
  // The clamped values are both stored and sent, so an amplitude of 1.5 is kept as 1.
  frequency = std::clamp(frequency, 0.f, 1.f);
  amplitude = std::clamp(amplitude, 0.f, 1.f);
  vibration_[static_cast<int>(hand)] = Vec2(frequency, amplitude);
  backend_->SetVibration(hand, frequency, amplitude);
}

void VrRuntime::SetFoveation(FoveationLevel level, bool dynamic) {
  // Without support the stored level stays as it was too, so it does not claim a setting the
  // backend never got.
  if (!backend_->foveationSupported()) return;
  foveationLevel_ = level;
  foveationDynamic_ = dynamic;
  backend_->SetFoveation(level, dynamic);
}

void VrRuntime::SetBackend(std::unique_ptr<VrBackend> backend) {
  // A null backend is ignored, which keeps backend_ non-null; the other methods use it unchecked.
  if (backend) backend_ = std::move(backend);
}

void VrRuntime::SetCandidateSource(std::unique_ptr<GrabCandidateSource> source) {
  // Unlike the backend, the source may be null: grabbers test for it and then measure to the grab
  // point's node.
  candidateSource_ = std::move(source);
}

void VrRuntime::Poll() {
  const VrInputState before = input_;
  previousButtons_ = {before.controllers[0].buttons, before.controllers[1].buttons};
  backend_->Poll(input_);
  if (!input_.inputFocus) {
    // The system overlay has the controllers: the game sees them released.
    for (ControllerState& c : input_.controllers) {
      // previousButtons_ was saved before this clearing, so a button held when focus goes reports
      // GetButtonUp in this poll.
      c.buttons = 0;
      c.indexTrigger = 0.f;
      c.handTrigger = 0.f;
      c.thumbstick = Vec2(0.f);
    }
  }
  // The events come after input_ is complete, so a handler reads the new state. Each is raised on
  // a change only, not on every poll.
  if (before.headsetMounted != input_.headsetMounted)
    (input_.headsetMounted ? HMDMounted : HMDUnmounted).Invoke();
  if (before.inputFocus != input_.inputFocus)
    (input_.inputFocus ? InputFocusAcquired : InputFocusLost).Invoke();
  if (before.paused != input_.paused) ApplicationPause.Invoke(input_.paused);
}

void VrRuntime::BeginFrame(World&) { Poll(); }

// ---- mixed-reality capture

std::optional<MixedRealityCamera> ScriptedVrBackend::mixedRealityCamera(int id) const {
  // With 3 cameras the ids 0 to 2 are valid; a negative id is turned away before the cast to an
  // unsigned type.
  if (id < 0 || static_cast<size_t>(id) >= mixedRealityCameras.size()) return std::nullopt;
  return mixedRealityCameras[static_cast<size_t>(id)];
}

MixedRealityCameraExtrinsics VrRuntime::GetMixedRealityCameraExtrinsics(int id) const {
  auto camera = backend_->mixedRealityCamera(id);
  // An id the backend does not know gives a default value, whose isValid is false.
  return camera ? camera->extrinsics : MixedRealityCameraExtrinsics{};
}

MixedRealityCameraIntrinsics VrRuntime::GetMixedRealityCameraIntrinsics(int id) const {
  auto camera = backend_->mixedRealityCamera(id);
  return camera ? camera->intrinsics : MixedRealityCameraIntrinsics{};
}

void VrRuntime::ResetDefaultExternalCamera() {
  // Only the override of camera 0 is forgotten; those of other ids stay.
  externalCameraOverrides_.erase(0);
  backend_->ResetDefaultExternalCamera();
}

void VrRuntime::OverrideExternalCameraStaticPose(int id, bool enabled, const Pose& pose) {
  // The pose is kept in the engine's frame and sent in the runtime's: position (1, 2, 3) goes out
  // as (1, 2, -3).
  externalCameraOverrides_[id] = ExternalCameraOverride{enabled, pose};
  backend_->SetExternalCameraStaticPose(id, enabled, RuntimePose::FromEnginePose(pose));
}

ExternalCameraOverride VrRuntime::externalCameraOverride(int id) const {
  auto it = externalCameraOverrides_.find(id);
  return it == externalCameraOverrides_.end() ? ExternalCameraOverride{} : it->second;
}

}  // namespace engine
