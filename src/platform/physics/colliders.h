#pragma once
// Colliders: the shapes of a node for the physics world. A collider on a node under a Rigidbody
// moves with that body (the body's shape is the compound of its colliders); any other collider is
// static and follows its node's pose. A trigger collider takes part in no collision response: it
// reports the colliders that start and stop overlapping it, through its events and to every
// component on the nodes involved that implements TriggerListener.
//
// Sizes are in the node's local units (metres before the node's scale).
#include "platform/engine/component.h"
#include "platform/engine/event.h"
#include "platform/math/math.h"
#include "platform/physics/convex_hull.h"
#include "platform/render_data/mesh.h"

#include <cstdint>
#include <memory>

namespace engine {

class Rigidbody;
class PhysicsWorld;

class Collider : public Component {
 public:
  bool isTrigger() const { return isTrigger_; }
  void SetIsTrigger(bool trigger);

  // The body this collider moves with (the nearest enabled Rigidbody on its node or above).
  Rigidbody* attachedRigidbody() const;
  // World-space bounds of the shape; size zero when the collider has no shape (a convex mesh
  // collider whose hull could not be made, or one without a mesh).
  virtual Bounds bounds() const = 0;
  // The point of the shape nearest to a world point (the point itself when it is inside).
  // Exact for boxes, spheres and convex meshes; a shape that could not be made answers with its
  // bounds.
  virtual Vec3 ClosestPoint(const Vec3& point) const;
  // A quick lower bound of the distance from a world point to ClosestPoint (0 when unknown): a
  // search for the nearest of many shapes skips those that cannot be nearer.
  virtual float DistanceAtLeast(const Vec3& /*point*/) const { return 0.f; }
  // How deep a world point lies inside the shape: the distance to its nearest face (0 outside,
  // or for a shape that could not be made).
  virtual float DepthInside(const Vec3& /*point*/) const { return 0.f; }

  // Raised on the trigger and on the other collider, with the other one as argument.
  Event<Collider*> TriggerEntered;
  Event<Collider*> TriggerExited;

  void OnEnable() override;
  void OnDisable() override;

  // Changes whenever the shape changes (used by the physics world to rebuild it).
  uint64_t shapeVersion() const { return shapeVersion_; }

 protected:
  void ShapeChanged();

 private:
  bool isTrigger_ = false;
  uint64_t shapeVersion_ = 1;
};

class BoxCollider : public Collider {
 public:
  const Vec3& center() const { return center_; }
  const Vec3& size() const { return size_; }
  void SetCenter(const Vec3& c);
  void SetSize(const Vec3& s);
  Bounds bounds() const override;
  Vec3 ClosestPoint(const Vec3& point) const override;
  float DepthInside(const Vec3& point) const override;

 private:
  Vec3 center_{0.f};
  Vec3 size_{1.f};
};

class SphereCollider : public Collider {
 public:
  const Vec3& center() const { return center_; }
  float radius() const { return radius_; }
  void SetCenter(const Vec3& c);
  void SetRadius(float r);
  Bounds bounds() const override;
  Vec3 ClosestPoint(const Vec3& point) const override;
  float DepthInside(const Vec3& point) const override;

 private:
  Vec3 center_{0.f};
  float radius_ = 0.5f;
};

// A convex mesh collider: the convex hull of its mesh, baked by the physics world (or earlier,
// on a worker thread, with PhysicsWorld::BakeConvexMesh). Only convex meshes are supported.
class MeshCollider : public Collider {
 public:
  MeshCollider();
  ~MeshCollider() override;
  const MeshPtr& sharedMesh() const { return mesh_; }
  void SetSharedMesh(MeshPtr mesh);
  bool convex() const { return convex_; }
  void SetConvex(bool convex);
  // The hull in use (baked on first need); nullptr or an invalid hull when there is none.
  std::shared_ptr<const ConvexHull> hull() const;
  Bounds bounds() const override;
  Vec3 ClosestPoint(const Vec3& point) const override;
  float DistanceAtLeast(const Vec3& point) const override;
  float DepthInside(const Vec3& point) const override;

 private:
  MeshPtr mesh_;
  bool convex_ = true;
  mutable std::shared_ptr<const ConvexHull> hull_;
  mutable uint64_t hullMeshId_ = 0, hullMeshVersion_ = 0;
  // The hull in world space as last asked for (pieces lie still while hands search them).
  struct WorldHull;
  mutable std::unique_ptr<WorldHull> worldHull_;
};

// Implemented by components that want trigger notifications for colliders on their node.
class TriggerListener {
 public:
  virtual ~TriggerListener() = default;
  virtual void OnTriggerEnter(Collider& /*other*/) {}
  virtual void OnTriggerExit(Collider& /*other*/) {}
};

}  // namespace engine
