#include "platform/vr/grabbable.h"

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
  GrabBegan.Invoke(*this, hand);
}

void Grabbable::GrabEnd(const Vec3& linearVelocity, const Vec3& angularVelocity) {
  grabbedBy_.reset();
  grabbedPoint_.reset();
  lastReleaseLinearVelocity = linearVelocity;
  lastReleaseAngularVelocity = angularVelocity;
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
