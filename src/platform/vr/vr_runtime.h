#pragma once
// The VR runtime: head and hand tracking, controller input (buttons, triggers, grips,
// thumbsticks, connected state), vibration, input-focus / headset-mounted / pause
// notifications and foveation, behind one world system. The input comes from a backend, polled
// at the start of every frame; ScriptedVrBackend is the backend of tests and headless tools: a
// test or tool sets poses, buttons and grips, and it records every vibration.
//
// Poses are in the camera rig's tracking space (metres, the engine's axes). While the game has
// lost input focus the controllers read as released (no buttons, triggers 0), as on a headset.
//
// Mixed-reality capture (see mixed_reality_capture.h): the runtime reports whether its media
// capture is ready, the calibration of its mixed-reality cameras and the stage origin, and keeps
// the static pose override of each external camera, which a renderer reads to draw the second
// view.
#include "platform/engine/event.h"
#include "platform/engine/world.h"
#include "platform/math/math.h"
#include "platform/vr/mixed_reality_capture.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace engine {

class Component;
class Grabber;

enum class Hand { Left = 0, Right = 1 };
inline constexpr std::array<Hand, 2> kHands{Hand::Left, Hand::Right};

// Controller buttons, as bits of ControllerState::buttons.
enum class VrButton : uint32_t {
  One = 1u << 0,         // A on the right controller, X on the left
  Two = 1u << 1,         // B / Y
  Thumbstick = 1u << 2,  // pressing the thumbstick
  Start = 1u << 3,       // the menu button (left controller)
};

struct ControllerState {
  bool connected = true;
  bool tracked = false;  // the pose below is valid
  Vec3 position{0.f};
  Quat rotation = QuatIdentity();
  uint32_t buttons = 0;
  float indexTrigger = 0.f;  // 0 to 1
  float handTrigger = 0.f;   // the grip, 0 to 1
  Vec2 thumbstick{0.f};      // each axis -1 to 1
};

// Everything the backend reports for one frame.
struct VrInputState {
  bool headTracked = false;
  Vec3 headPosition{0.f};
  Quat headRotation = QuatIdentity();
  std::array<ControllerState, 2> controllers{};
  bool inputFocus = true;
  bool headsetMounted = true;
  bool paused = false;
};

enum class FoveationLevel { Off = 0, Low = 1, Medium = 2, High = 3, HighTop = 4 };

class VrBackend {
 public:
  virtual ~VrBackend() = default;
  virtual void Poll(VrInputState& state) = 0;
  // Frequency and amplitude 0 to 1; both 0 stop the vibration.
  virtual void SetVibration(Hand hand, float frequency, float amplitude) = 0;
  // The interaction profile of a hand's controller ("/interaction_profiles/oculus/touch_controller"),
  // "" when the backend has none (scripted and desktop hands).
  virtual std::string interactionProfile(Hand /*hand*/) const { return {}; }
  virtual bool foveationSupported() const { return false; }
  virtual void SetFoveation(FoveationLevel, bool /*dynamic*/) {}

  // ---- mixed-reality capture (a backend without it reports it as not ready)
  virtual bool mediaCaptureInitialized() const { return false; }
  // Camera `id`, or nothing when there is no such camera.
  virtual std::optional<MixedRealityCamera> mixedRealityCamera(int /*id*/) const { return std::nullopt; }
  virtual void ResetDefaultExternalCamera() {}
  virtual void SetExternalCameraStaticPose(int /*id*/, bool /*enabled*/, const RuntimePose& /*pose*/) {}
  // The pose of the tracking space's stage origin (the engine's frame).
  virtual Pose stageOrigin() const { return {}; }
};

struct VibrationRecord {
  int64_t frame = 0;
  double time = 0.0;          // game time
  double unscaledTime = 0.0;  // real time
  Hand hand = Hand::Right;
  float frequency = 0.f;
  float amplitude = 0.f;
};

class ScriptedVrBackend : public VrBackend {
 public:
  explicit ScriptedVrBackend(World& world) : world_(world) {}

  // What the next polls report.
  VrInputState state;
  bool supportsFoveation = false;

  void SetHeadPose(const Vec3& position, const Quat& rotation);
  void SetControllerPose(Hand hand, const Vec3& position, const Quat& rotation);
  void SetGrip(Hand hand, float value) { controller(hand).handTrigger = value; }
  void SetIndexTrigger(Hand hand, float value) { controller(hand).indexTrigger = value; }
  void SetThumbstick(Hand hand, const Vec2& value) { controller(hand).thumbstick = value; }
  void SetButton(Hand hand, VrButton button, bool down);
  void SetConnected(Hand hand, bool connected) { controller(hand).connected = connected; }
  ControllerState& controller(Hand hand) { return state.controllers[static_cast<int>(hand)]; }

  // Every vibration change, in order.
  std::vector<VibrationRecord> vibrations;
  FoveationLevel foveationLevel = FoveationLevel::Off;
  bool foveationDynamic = false;

  // Mixed-reality capture as the next calls report it, and what the runtime handed over.
  bool mediaCaptureReady = false;
  std::vector<MixedRealityCamera> mixedRealityCameras;
  Pose stage;
  int defaultExternalCameraResets = 0;
  struct StaticPoseCall {
    int id = 0;
    bool enabled = false;
    RuntimePose pose;
  };
  std::vector<StaticPoseCall> staticPoseCalls;

  void Poll(VrInputState& out) override { out = state; }
  void SetVibration(Hand hand, float frequency, float amplitude) override;
  bool foveationSupported() const override { return supportsFoveation; }
  void SetFoveation(FoveationLevel level, bool dynamic) override {
    foveationLevel = level;
    foveationDynamic = dynamic;
  }
  bool mediaCaptureInitialized() const override { return mediaCaptureReady; }
  std::optional<MixedRealityCamera> mixedRealityCamera(int id) const override;
  void ResetDefaultExternalCamera() override { ++defaultExternalCameraResets; }
  void SetExternalCameraStaticPose(int id, bool enabled, const RuntimePose& pose) override {
    staticPoseCalls.push_back({id, enabled, pose});
  }
  Pose stageOrigin() const override { return stage; }

 private:
  World& world_;
};

// Lets the platform's physics tell grabbers what touches their grab volumes. The physics
// wiring implements it on the grabbers' trigger colliders (calling Grabber::OnGrabVolumeEnter /
// OnGrabVolumeExit); without one, grabbers only learn of contacts that someone reports by hand.
class GrabCandidateSource {
 public:
  virtual ~GrabCandidateSource() = default;
  virtual void Attach(Grabber& grabber) = 0;
  virtual void Detach(Grabber& grabber) = 0;
  // The point of a grab point collider nearest to `point` (world space).
  virtual Vec3 ClosestPoint(const Component& grabPoint, const Vec3& point) const = 0;
  // A lower bound of the distance from `point` to that closest point (0 when unknown).
  virtual float DistanceAtLeast(const Component& /*grabPoint*/, const Vec3& /*point*/) const { return 0.f; }
  // How deep `point` lies inside a grab point collider: the distance to its surface (0 outside,
  // or when unknown).
  virtual float DepthInside(const Component& /*grabPoint*/, const Vec3& /*point*/) const { return 0.f; }
};

class VrRuntime : public WorldSystem {
 public:
  static constexpr engine::SystemOrder kSystemOrder = engine::SystemOrder::kInput;
  // Starts with a ScriptedVrBackend and a PhysicsGrabCandidateSource.
  explicit VrRuntime(World& world);

  // The world's runtime, added on first use (call it at set-up time).
  static VrRuntime& Of(World& world);

  // ---- tracking (tracking space)
  bool headTracked() const { return input_.headTracked; }
  Vec3 headPosition() const { return input_.headPosition; }
  Quat headRotation() const { return input_.headRotation; }
  const ControllerState& controller(Hand hand) const {
    return input_.controllers[static_cast<int>(hand)];
  }

  // ---- input of this frame
  bool isConnected(Hand hand) const { return controller(hand).connected; }
  bool GetButton(VrButton button, Hand hand) const;
  bool GetButtonDown(VrButton button, Hand hand) const;  // pressed in this frame
  bool GetButtonUp(VrButton button, Hand hand) const;    // released in this frame
  std::string interactionProfile(Hand hand) const { return backend_->interactionProfile(hand); }
  float indexTrigger(Hand hand) const { return controller(hand).indexTrigger; }
  float handTrigger(Hand hand) const { return controller(hand).handTrigger; }
  Vec2 thumbstick(Hand hand) const { return controller(hand).thumbstick; }

  // ---- haptics: frequency and amplitude 0 to 1 (clamped); both 0 stop it
  void SetControllerVibration(float frequency, float amplitude, Hand hand);
  Vec2 currentVibration(Hand hand) const { return vibration_[static_cast<int>(hand)]; }

  // ---- state and notifications (raised at the start of the frame in which they change)
  bool hasInputFocus() const { return input_.inputFocus; }
  bool isHeadsetMounted() const { return input_.headsetMounted; }
  bool isPaused() const { return input_.paused; }
  Event<> InputFocusLost;
  Event<> InputFocusAcquired;
  Event<> HMDMounted;
  Event<> HMDUnmounted;
  Event<bool> ApplicationPause;  // the new pause state

  // ---- fixed foveated rendering
  bool fixedFoveatedRenderingSupported() const { return backend_->foveationSupported(); }
  FoveationLevel foveationLevel() const { return foveationLevel_; }
  bool foveationDynamic() const { return foveationDynamic_; }
  void SetFoveation(FoveationLevel level, bool dynamic);

  // ---- mixed-reality capture (camera ids from 0; camera 0 is the default external camera)
  bool isMediaCaptureInitialized() const { return backend_->mediaCaptureInitialized(); }
  // The calibration of camera `id` (both invalid when there is no such camera).
  MixedRealityCameraExtrinsics GetMixedRealityCameraExtrinsics(int id) const;
  MixedRealityCameraIntrinsics GetMixedRealityCameraIntrinsics(int id) const;
  // Puts the default external camera back as calibrated: its static pose override ends.
  void ResetDefaultExternalCamera();
  // Switches the static pose override of external camera `id` on (with `pose`, stage frame) or off.
  void OverrideExternalCameraStaticPose(int id, bool enabled, const Pose& pose);
  // The override of camera `id` as last set (off when never set). The desktop renderer draws the
  // camera's view from it: tracking-space pose = stageOrigin() * override.pose.
  ExternalCameraOverride externalCameraOverride(int id) const;
  Pose trackingSpaceStageOrigin() const { return backend_->stageOrigin(); }

  // ---- backend
  VrBackend& backend() { return *backend_; }
  void SetBackend(std::unique_ptr<VrBackend> backend);
  // The scripted backend, when it is the one in use.
  ScriptedVrBackend* scripted() { return dynamic_cast<ScriptedVrBackend*>(backend_.get()); }

  GrabCandidateSource* candidateSource() const { return candidateSource_.get(); }
  void SetCandidateSource(std::unique_ptr<GrabCandidateSource> source);

  // Reads the backend and raises the notifications (done at the start of each frame). The
  // button edges of GetButtonDown / GetButtonUp are between two polls.
  void Poll();
  void BeginFrame(World& world) override;

 private:
  World& world_;
  std::unique_ptr<VrBackend> backend_;
  std::unique_ptr<GrabCandidateSource> candidateSource_;
  VrInputState input_;
  std::array<uint32_t, 2> previousButtons_{0, 0};
  std::array<Vec2, 2> vibration_{Vec2(0.f), Vec2(0.f)};
  FoveationLevel foveationLevel_ = FoveationLevel::Off;
  bool foveationDynamic_ = false;
  std::map<int, ExternalCameraOverride> externalCameraOverrides_;
};

}  // namespace engine
