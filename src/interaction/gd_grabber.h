#pragma once
// GDGrabber: the game's hand. It extends the VR runtime's grabber with
// - distance pulling: the hand aims along `pullDirection`; a puzzle piece that the ray hits (at
//   least distancePullMinimumDistance away) becomes the pull candidate, and closing the hand on
//   nothing within pullCandidateKeepAlive seconds of the last hit pulls it in until it reaches the
//   grab volumes, where it is taken;
// - smoothing of the held piece's motion (per-second rates; 1000000 follows the hand exactly);
// - a short haptic tick when a grabbable touches the hand for the second time at once;
// - vibration helpers, the timed ones as routines of this component.
//
// Pose per state: idle (no candidate) -> aiming (beam straight ahead) -> candidate ageing (beam
// hidden, pull still possible) -> pulling (beam aimed at the piece) -> held, or back to idle.
// Aiming and pulling run every physics step, after the base's step; the beam is updated per frame.
// Times are seconds of game time, distances metres.
#include "platform/engine/object.h"
#include "platform/engine/routine.h"
#include "platform/math/math.h"
#include "platform/vr/grabber.h"

namespace engine {
class Grabbable;
class Node;
}  // namespace engine

namespace gildrave {

class PullBeam;

class GDGrabber : public engine::Grabber {
 public:
  // ---- settings
  // 0 or more: used as the grip instead of the controller's; negative: the controller decides.
  float ForcedGripFlex = -0.1f;
  float distancePullSpeed = 144.f;
  // Pull by a velocity change at the pull point (true) or by moving the piece's body (false).
  bool pullWithPhysics = false;
  float distancePullMinimumDistance = 0.2f;
  float pullCandidateKeepAlive = 1.f;
  float smoothMovementAmount = 20.f;
  float smoothRotationAmount = 20.f;
  engine::Ref<engine::Node> pullDirection;  // origin and forward axis of the aiming ray
  engine::Ref<PullBeam> pullBeam;           // optional

  // ---- pull state
  engine::Ref<engine::Grabbable> pullCandidate;
  double pullCandidatePickedAt = 0.0;  // game time of the latest ray hit on pullCandidate
  bool pullCandidateIsFresh = false;   // hit in the latest physics step
  engine::Vec3 pullPoint{0.f};         // the hit point in pullCandidate's local frame
  bool pulling = false;

  // Sets the base's flag (write-only): the hand takes its node's pose instead of the camera rig's anchor.
  void OperatingWithoutCameraRig(bool value) { operatingWithoutCameraRig = value; }
  // pullCandidate exists and was hit less than pullCandidateKeepAlive seconds ago.
  bool HasRecentPullCandidate() const;
  // Takes hold of `grabbable` at its first grab point at once; logs an error and takes nothing
  // when it is missing or has no grab points.
  void GrabObject(engine::Grabbable* grabbable);

  // ---- vibration of this hand's controller (frequency and amplitude 0 to 1). The timed
  // helpers run as routines of this component; several may overlap, each ends with a stop.
  void Vibrate(float frequency, float amplitude);
  void StopVibration();
  engine::RoutineId VibrateForSeconds(float seconds, float frequency, float amplitude);
  // Vibrates for the time of that many cycles at the controller's rate of 160 + 160 * frequency
  // hertz.
  engine::RoutineId VibrateNTimes(int numberOfVibrations, float frequency, float amplitude);
  // `clicks` times on for `interval` seconds; the stop of one click and the start of the next
  // fall in the same step. Nothing happens (0 is returned) for clicks <= 0.
  engine::RoutineId Clatter(int clicks, float interval, float frequency, float amplitude);
  engine::RoutineId StopVibrationInSeconds(float duration);

  // ---- the base's slots
  void Update() override;  // the per-frame step: the beam
  float GetGripFlex() const override;
  void GrabBegin() override;
  void MoveGrabbedObject(const engine::Vec3& position, const engine::Quat& rotation,
                         bool forceTeleport = false) override;
  void GrabEnd() override;
  // The touch tick.
  void OnGrabVolumeEnter(engine::Component& collider) override;

  void FixedUpdate() override;

 private:
  void UpdatePull();
  engine::Vec3 WorldPullPoint() const;
  double Now() const;
  engine::Routine VibrateFor(float seconds, float frequency, float amplitude);
  engine::Routine ClatterRoutine(int clicks, float interval, float frequency, float amplitude);
  engine::Routine StopAfter(float duration);
};

}  // namespace gildrave
