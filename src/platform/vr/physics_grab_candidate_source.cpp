#include "platform/vr/physics_grab_candidate_source.h"

#include "platform/engine/node.h"
#include "platform/physics/colliders.h"
#include "platform/vr/grabber.h"

#include <algorithm>
#include <cmath>

namespace engine {

PhysicsGrabCandidateSource::~PhysicsGrabCandidateSource() {
  for (Link& l : links_) Unlink(l);
}

void PhysicsGrabCandidateSource::Unlink(Link& link) {
  if (Collider* v = link.volume.get()) {
    v->TriggerEntered.Unsubscribe(link.entered);
    v->TriggerExited.Unsubscribe(link.exited);
  }
}

void PhysicsGrabCandidateSource::Attach(Grabber& grabber) {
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
    links_.push_back(link);
  }
}

void PhysicsGrabCandidateSource::Detach(Grabber& grabber) {
  for (Link& l : links_)
    if (l.grabber.get() == &grabber || !l.grabber) Unlink(l);
  std::erase_if(links_, [&](const Link& l) { return l.grabber.get() == &grabber || !l.grabber; });
}

Vec3 PhysicsGrabCandidateSource::ClosestPoint(const Component& grabPoint, const Vec3& point) const {
  if (auto* c = dynamic_cast<const Collider*>(&grabPoint)) return ClosestPointOn(*c, point);
  return grabPoint.node().position();
}

Vec3 PhysicsGrabCandidateSource::ClosestPointOn(const Collider& collider, const Vec3& point) {
  const Node& n = collider.node();
  if (auto* box = dynamic_cast<const BoxCollider*>(&collider)) {
    const Vec3 local = n.InverseTransformPoint(point);
    const Vec3 half = glm::abs(box->size()) * 0.5f;
    const Vec3 clamped = glm::clamp(local, box->center() - half, box->center() + half);
    return n.TransformPoint(clamped);
  }
  if (auto* sphere = dynamic_cast<const SphereCollider*>(&collider)) {
    const Vec3 centre = n.TransformPoint(sphere->center());
    const Vec3 s = glm::abs(n.lossyScale());
    const float radius = sphere->radius() * std::max({s.x, s.y, s.z});
    const Vec3 d = point - centre;
    const float len = glm::length(d);
    if (len <= radius || len <= 0.f) return point;
    return centre + d * (radius / len);
  }
  const Bounds b = collider.bounds();
  return glm::clamp(point, b.min(), b.max());
}

}  // namespace engine
