#pragma once
// PhysicsWorld: the physics of one engine::World, on Bullet. It is a world system: each fixed
// step it brings the physics shapes up to date with their nodes, advances the simulation by one
// fixed time step, writes the poses of dynamic bodies back to their nodes and raises trigger
// enter/exit notifications. Queries (ray casts, overlaps) see the nodes' current poses.
//
// Convex baking: BakeConvexMesh computes a mesh's convex hull and keeps it per mesh identity and
// version; it touches the mesh read-only and may run on worker threads while the main thread
// leaves that mesh alone (the slicing pipeline bakes slices that way). MeshColliders then find
// their hull ready.
#include "platform/engine/world.h"
#include "platform/math/math.h"
#include "platform/physics/colliders.h"
#include "platform/physics/convex_hull.h"
#include "platform/physics/rigidbody.h"
#include "platform/render_data/mesh.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace engine {

enum class QueryTriggerInteraction { Ignore, Collide };

inline constexpr uint32_t kAllLayers = 0xffffffffu;

struct RaycastHit {
  Vec3 point{0.f};
  Vec3 normal{0.f};
  float distance = 0.f;
  Collider* collider = nullptr;
  Rigidbody* rigidbody() const { return collider ? collider->attachedRigidbody() : nullptr; }
};

class PhysicsWorld : public WorldSystem {
 public:
  static constexpr SystemOrder kSystemOrder = SystemOrder::kPhysics;
  explicit PhysicsWorld(World& world);
  ~PhysicsWorld() override;

  // The physics world of `world`, added on first use.
  static PhysicsWorld& Of(World& world);

  Vec3 gravity() const;
  void SetGravity(const Vec3& g);

  // Closest hit along a ray (direction need not be unit length). Triggers are ignored unless
  // asked for; only colliders on layers in layerMask count.
  bool Raycast(const Vec3& origin, const Vec3& direction, RaycastHit& hit,
               float maxDistance = std::numeric_limits<float>::infinity(),
               uint32_t layerMask = kAllLayers,
               QueryTriggerInteraction triggers = QueryTriggerInteraction::Ignore);
  // Colliders overlapping a sphere.
  std::vector<Collider*> OverlapSphere(const Vec3& center, float radius, uint32_t layerMask = kAllLayers,
                                       QueryTriggerInteraction triggers = QueryTriggerInteraction::Ignore);

  // Brings the physics shapes and poses up to date with the nodes (done before each step and
  // each query).
  void SyncTransforms();

  // Thread-safe convex baking, kept per mesh identity and version (see above).
  std::shared_ptr<const ConvexHull> BakeConvexMesh(const MeshPtr& mesh);
  // The hull already baked for the mesh's current version, or nullptr.
  std::shared_ptr<const ConvexHull> FindBakedConvexMesh(const Mesh& mesh) const;

  void FixedStep(World& world, float fixedDeltaTime) override;

  // ---- used by the components
  void Register(Collider& c);
  void Unregister(Collider& c);
  void Register(Rigidbody& b);
  void Unregister(Rigidbody& b);
  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace engine
