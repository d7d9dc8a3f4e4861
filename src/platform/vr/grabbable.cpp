/*
 * Keeps the object's side of a grab: which hand and point hold it, and what its physics body is
 * set to meanwhile. A grabber calls GrabBegin and GrabEnd; a release asked for here takes the
 * other way round, through the hand, which then calls GrabEnd back.
 */
#include "platform/vr/grabbable.h"

#include "platform/engine/node.h"
#include "platform/physics/rigidbody.h"
#include "platform/vr/grabber.h"

namespace engine {

std::vector<Component*> Grabbable::LiveGrabPoints() const {
  std::vector<Component*> out;
  for (const Ref<Component>& p : grabPoints)
    if (Component* c = p.get(); c && !c->IsDestroying()) out.push_back(c);
  return out;
}

void Grabbable::GrabBegin(Grabber& hand, Component* grabPoint) {
  grabbedBy_ = &hand;
  grabbedPoint_ = grabPoint;
  // When a second GrabBegin comes without a GrabEnd between, bodyHeld_ keeps the first saved
  // setting; saving again would record the kinematic state forced here as the body's own.
  if (auto* body = node().GetComponent<Rigidbody>(); body && !bodyHeld_) {
    bodyWasKinematic_ = body->isKinematic();
    bodyHeld_ = true;
    body->SetIsKinematic(true);
  }
  GrabBegan.Invoke(*this, hand);
}

void Grabbable::GrabEnd(const Vec3& linearVelocity, const Vec3& angularVelocity) {
  grabbedBy_.reset();
  grabbedPoint_.reset();
  lastReleaseLinearVelocity = linearVelocity;
  lastReleaseAngularVelocity = angularVelocity;
  if (auto* body = node().GetComponent<Rigidbody>(); body && bodyHeld_) {
    body->SetIsKinematic(bodyWasKinematic_);
    if (!bodyWasKinematic_) {
      body->SetVelocity(linearVelocity);
      body->SetAngularVelocity(angularVelocity * kDeg2Rad);
    }
  }
  bodyHeld_ = false;
  GrabEnded.Invoke(*this);
}

void Grabbable::ForceRelease() {
  if (Grabber* hand = grabbedBy()) hand->ForceRelease(this);
}

void Grabbable::OnDisable() {
  // A disabled object cannot stay in a hand (the hand would keep moving it).
  ForceRelease();
}

}  // namespace engine
