#pragma once
// Grabber: the base hand component. It keeps the grabbables whose colliders touch the hand's
// grab volumes (with the number of contacts each), reads the grip every physics step, takes
// hold of the nearest candidate when the grip closes past grabBegin (0.55) and lets go when it
// opens to grabEnd (0.35), and moves the held object with the hand, keeping the offsets it had
// when it was taken. Game hands derive from it and extend the virtual slots.
//
// The per-step work (OnUpdatedAnchors) runs when the camera rig has moved its anchors in a
// physics step; the grabber then stands at its hand anchor's pose. With
// operatingWithoutCameraRig it runs from the grabber's own physics step instead and takes its
// node's current pose as the hand pose (tools and tests move the node themselves).
//
// Contacts come from the world's GrabCandidateSource (the physics wiring of the grab volumes'
// trigger colliders), or from whoever calls OnGrabVolumeEnter / OnGrabVolumeExit. The grabber
// attaches its grabVolumes to the source at its first physics step and stays attached until it
// is destroyed (so contact counts stay right while it is disabled); call RefreshGrabVolumes
// after changing grabVolumes later.
// The grabber listens to the runtime's input-focus-lost notification while enabled and calls
// OnInputFocusLost (which ends the grab). It needs the world's VrRuntime to exist when enabled.
#include "platform/engine/component.h"
#include "platform/engine/event.h"
#include "platform/engine/object.h"
#include "platform/math/math.h"
#include "platform/vr/vr_runtime.h"

#include <vector>

namespace engine {

class CameraRig;
class Grabbable;
class Node;

class Grabber : public Component {
 public:
  struct GrabCandidate {
    Ref<Grabbable> grabbable;
    int contacts = 0;
  };

  // ---- settings
  Hand controller = Hand::Right;  // whose grip is read and who vibrates
  float grabBegin = 0.55f;
  float grabEnd = 0.35f;
  // Trigger colliders of the hand (attached to the physics by the candidate source).
  std::vector<Ref<Component>> grabVolumes;
  // Where the hand holds things: candidates are compared by their distance to it (the
  // grabber's own node when unset).
  Ref<Node> gripTransform;
  // The rig anchor the grabber follows (the rig's anchor of `controller` when unset).
  Ref<Node> handAnchor;
  bool operatingWithoutCameraRig = false;

  // ---- state
  Grabbable* grabbedObject() const;
  Component* grabbedPoint() const { return grabbedPoint_.get(); }
  // The held object's pose relative to the hand, recorded when it was taken.
  Vec3 grabbedObjectPosOff{0.f};
  Quat grabbedObjectRotOff = QuatIdentity();
  const std::vector<GrabCandidate>& grabCandidates() const { return candidates_; }
  // Contacts of that grabbable with the grab volumes (0 when it is no candidate).
  int ContactCount(const Grabbable* grabbable) const;
  // Some candidate still exists.
  bool HasLiveCandidate() const;
  // Counts the grabs this hand began; a grab that was let go at once (a menu item) counts too,
  // so a subclass can tell that a press was taken by something.
  uint64_t grabsBegun() const { return grabsBegun_; }
  // The grip value read in the latest step.
  float lastGripFlex() const { return lastFlex_; }
  // The hand's velocity over the latest step (world space, metres / degrees per second).
  Vec3 linearVelocity() const { return linearVelocity_; }
  Vec3 angularVelocity() const { return angularVelocity_; }

  // ---- contacts: a collider entered / left one of the grab volumes. The grabbable is the
  // one on the collider's node or its nearest ancestor; colliders without one are ignored.
  virtual void OnGrabVolumeEnter(Component& collider);
  virtual void OnGrabVolumeExit(Component& collider);
  // The grabbable that a collider belongs to: on its node or the nearest ancestor (disabled
  // ones included), or nullptr.
  static Grabbable* FindGrabbable(Component& collider);

  // ---- slots
  // The per-step work: follow the anchor (with the rig), MoveGrabbedObject, then the grip.
  virtual void OnUpdatedAnchors();
  // The grip value, 0 to 1: the controller's hand trigger (0 while it is disconnected).
  virtual float GetGripFlex() const;
  // Takes hold of the nearest candidate (by its grab points' distance to the grip), if any.
  virtual void GrabBegin();
  // Places the held object at the hand pose combined with the held offsets.
  virtual void MoveGrabbedObject(const Vec3& position, const Quat& rotation,
                                 bool forceTeleport = false);
  // Lets go of the held object, handing it the hand's velocity.
  virtual void GrabEnd();
  virtual void OnInputFocusLost() { GrabEnd(); }

  // ---- operations
  // Takes hold of `grabbable` at `grabPoint` at once (from the other hand if it holds it),
  // letting go of whatever this hand held.
  void GrabAtPoint(Grabbable& grabbable, Component* grabPoint);
  // Lets go of `grabbable` (of anything held when nullptr) at once, without a throw.
  void ForceRelease(Grabbable* grabbable = nullptr);
  // Another hand took `grabbable` from this one.
  virtual void OffhandGrabbed(Grabbable& grabbable);

  // Attaches the current grabVolumes to the candidate source again.
  void RefreshGrabVolumes();

  // Sets the vibration of this hand's controller (frequency and amplitude 0 to 1).
  void SetVibration(float frequency, float amplitude);

  void OnEnable() override;
  void OnDisable() override;
  void FixedUpdate() override;
  void OnDestroy() override;

 protected:
  // Releases the held object with the given velocities.
  void GrabbableRelease(const Vec3& linearVelocity, const Vec3& angularVelocity);
  Vec3 GripPosition() const;
  // The point of a grab point nearest to `point` (through the candidate source when there is
  // one, else the grab point's node position).
  Vec3 ClosestPoint(const Component& grabPoint, const Vec3& point) const;

 private:
  void FollowRig(bool follow);
  void AttachVolumes(bool attach);
  Node* AnchorToFollow() const;

  std::vector<GrabCandidate> candidates_;
  Ref<Grabbable> grabbed_;
  Ref<Component> grabbedPoint_;
  float lastFlex_ = 0.f;
  bool gripClosed_ = false;
  bool hasLastPose_ = false;
  Vec3 lastPosition_{0.f};
  Quat lastRotation_ = QuatIdentity();
  Vec3 linearVelocity_{0.f};
  Vec3 angularVelocity_{0.f};
  Ref<CameraRig> rig_;
  Subscription rigSubscription_;
  Subscription focusSubscription_;
  bool attached_ = false;
  uint64_t grabsBegun_ = 0;
};

}  // namespace engine
