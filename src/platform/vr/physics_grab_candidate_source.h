#pragma once
// PhysicsGrabCandidateSource: connects grabbers to the physics. Each grab volume of a grabber
// that is a physics Collider is made a trigger, and the colliders that start or stop
// overlapping it are reported to the grabber (OnGrabVolumeEnter / OnGrabVolumeExit). Closest
// points of grab points are the colliders' own (exact for boxes, spheres and convex meshes).
// The VR runtime installs one by default.
#include "platform/engine/event.h"
#include "platform/engine/object.h"
#include "platform/vr/vr_runtime.h"

#include <vector>

namespace engine {

class Collider;

class PhysicsGrabCandidateSource : public GrabCandidateSource {
 public:
  PhysicsGrabCandidateSource() = default;
  ~PhysicsGrabCandidateSource() override;

  void Attach(Grabber& grabber) override;
  void Detach(Grabber& grabber) override;
  Vec3 ClosestPoint(const Component& grabPoint, const Vec3& point) const override;
  float DistanceAtLeast(const Component& grabPoint, const Vec3& point) const override;
  float DepthInside(const Component& grabPoint, const Vec3& point) const override;

  // The point of a collider nearest to `point` (the point itself when inside).
  static Vec3 ClosestPointOn(const Collider& collider, const Vec3& point);

 private:
  struct Link {
    Ref<Grabber> grabber;
    Ref<Collider> volume;
    Subscription entered;
    Subscription exited;
  };
  std::vector<Link> links_;
};

}  // namespace engine
