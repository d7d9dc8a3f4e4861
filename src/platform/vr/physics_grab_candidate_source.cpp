/*
 * Forwards trigger overlaps to grabbers and answers distance queries about grab points. Attach
 * turns a grabber's collider volumes into triggers and keeps one link for each, holding the two
 * subscriptions that report to the grabber; Detach drops those links. The const queries use none
 * of that state: they ask the collider, or fall back when the grab point is not one.
 */
#include "platform/vr/physics_grab_candidate_source.h"

#include "platform/engine/node.h"
#include "platform/physics/colliders.h"
#include "platform/vr/grabber.h"

#include <algorithm>
#include <cmath>

namespace engine {

PhysicsGrabCandidateSource::~PhysicsGrabCandidateSource() = default;

void PhysicsGrabCandidateSource::Attach(Grabber& grabber) {
  // Clearing the grabber's old links first keeps a repeated Attach from linking the same volumes
  // twice.
  Detach(grabber);
  for (const Ref<Component>& volumeRef : grabber.grabVolumes) {
    auto* volume = dynamic_cast<Collider*>(volumeRef.get());
    if (!volume) continue;
    volume->SetIsTrigger(true);
    Link link;
    link.grabber = &grabber;
    link.volume = volume;
    Ref<Grabber> hand = &grabber;
    link.entered = volume->TriggerEntered.Subscribe([hand](Collider* other) {
      if (hand && other) hand->OnGrabVolumeEnter(*other);
    });
    link.exited = volume->TriggerExited.Subscribe([hand](Collider* other) {
      if (hand && other) hand->OnGrabVolumeExit(*other);
    });
    links_.push_back(std::move(link));
  }
}

void PhysicsGrabCandidateSource::Detach(Grabber& grabber) {
  // Links whose grabber reference is empty are swept out too, whichever grabber is being detached.
  std::erase_if(links_, [&](const Link& l) { return l.grabber.get() == &grabber || !l.grabber; });
}

Vec3 PhysicsGrabCandidateSource::ClosestPoint(const Component& grabPoint, const Vec3& point) const {
  if (auto* c = dynamic_cast<const Collider*>(&grabPoint)) return ClosestPointOn(*c, point);
  return grabPoint.node().position();
}

float PhysicsGrabCandidateSource::DistanceAtLeast(const Component& grabPoint, const Vec3& point) const {
  if (auto* c = dynamic_cast<const Collider*>(&grabPoint)) return c->DistanceAtLeast(point);
  // Zero is a valid lower bound whatever the real distance is.
  return 0.f;
}

float PhysicsGrabCandidateSource::DepthInside(const Component& grabPoint, const Vec3& point) const {
  if (auto* c = dynamic_cast<const Collider*>(&grabPoint)) return c->DepthInside(point);
  return 0.f;
}

Vec3 PhysicsGrabCandidateSource::ClosestPointOn(const Collider& collider, const Vec3& point) {
  return collider.ClosestPoint(point);
}

}  // namespace engine
