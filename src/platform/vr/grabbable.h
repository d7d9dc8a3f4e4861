#pragma once
// Grabbable: something a hand can take hold of (a puzzle piece, a menu item). Its grab points
// are colliders (components on nodes of its hierarchy); a grabber that touches one of them with
// a grab volume counts the grabbable as a candidate and, when the hand closes, holds it at the
// nearest grab point. GrabBegin / GrabEnd are the hooks that game classes extend.
// A physics body on the grabbable's node is made kinematic while held (the hand moves it) and
// gets its kinematic setting back, and the hand's throw velocity, when let go.
#include "platform/engine/component.h"
#include "platform/engine/event.h"
#include "platform/engine/object.h"
#include "platform/math/math.h"

#include <vector>

namespace engine {

class Grabber;

class Grabbable : public Component {
 public:
  // The colliders by which the object is held (for a piece: the colliders of its slices).
  std::vector<Ref<Component>> grabPoints;
  // Another hand may take the object out of the hand that holds it.
  bool allowOffhandGrab = true;

  // The hand that holds the object, or nullptr.
  Grabber* grabbedBy() const { return grabbedBy_.get(); }
  bool isGrabbed() const { return grabbedBy() != nullptr; }
  // The grab point it is held at (nullptr when not held or held without one).
  Component* grabbedPoint() const { return grabbedPoint_.get(); }
  // Live grab points only (destroyed colliders are left out).
  std::vector<Component*> LiveGrabPoints() const;

  // Called by the grabber when it takes hold of the object.
  virtual void GrabBegin(Grabber& hand, Component* grabPoint);
  // Called by the grabber when it lets go, with the hand's velocity (metres and degrees per
  // second, world space) for a throw; zero for a forced release.
  virtual void GrabEnd(const Vec3& linearVelocity, const Vec3& angularVelocity);

  // Makes the holding hand let go at once, without a throw. Nothing happens when not held.
  void ForceRelease();

  Vec3 lastReleaseLinearVelocity{0.f};
  Vec3 lastReleaseAngularVelocity{0.f};

  Event<Grabbable&, Grabber&> GrabBegan;
  Event<Grabbable&> GrabEnded;

  void OnDisable() override;

 private:
  Ref<Grabber> grabbedBy_;
  Ref<Component> grabbedPoint_;
  bool bodyWasKinematic_ = false;
  bool bodyHeld_ = false;
};

}  // namespace engine
