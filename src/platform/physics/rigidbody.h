#pragma once
// Rigidbody: makes a node and the colliders below it one moving body. A kinematic body follows
// its node (or MovePosition / MoveRotation targets, reached at the next physics step) and pushes
// dynamic bodies; a dynamic body is moved by the simulation, which writes its pose to the node
// after each physics step. Setting the node's pose by hand teleports the body.
//
// Units: kilograms, metres per second, radians per second.
#include "platform/engine/component.h"
#include "platform/math/math.h"

#include <optional>

namespace engine {

enum class ForceMode {
  Force,           // newtons, applied over the next physics step
  Impulse,         // newton-seconds, at once
  VelocityChange,  // metres per second, at once, whatever the mass
};

class Rigidbody final : public Component {
 public:
  float mass() const { return mass_; }
  void SetMass(float kg);
  bool isKinematic() const { return isKinematic_; }
  void SetIsKinematic(bool kinematic);
  bool useGravity() const { return useGravity_; }
  void SetUseGravity(bool gravity);
  // Whether the simulation leaves the body's rotation alone (collisions and torques do not turn it).
  bool freezeRotation() const { return freezeRotation_; }
  void SetFreezeRotation(bool freeze);
  float drag = 0.f;
  float angularDrag = 0.05f;

  Vec3 velocity() const;
  void SetVelocity(const Vec3& v);
  Vec3 angularVelocity() const;
  void SetAngularVelocity(const Vec3& w);

  // Kinematic moves: the body reaches the pose at the next physics step, with the velocity that
  // takes it there (so that it pushes what it meets).
  void MovePosition(const Vec3& worldPosition);
  void MoveRotation(const Quat& worldRotation);

  void AddForce(const Vec3& force, ForceMode mode = ForceMode::Force);
  // At a world point: also changes the angular velocity about the body's centre.
  void AddForceAtPosition(const Vec3& force, const Vec3& worldPoint, ForceMode mode = ForceMode::Force);

  void WakeUp();

  void OnEnable() override;
  void OnDisable() override;

 private:
  friend class PhysicsWorld;
  float mass_ = 1.f;
  bool isKinematic_ = false;
  bool useGravity_ = true;
  bool freezeRotation_ = false;
  // Values set before the body exists in the physics world, applied when it is created.
  Vec3 pendingVelocity_{0.f};
  Vec3 pendingAngularVelocity_{0.f};
  std::optional<Vec3> movePosition_;
  std::optional<Quat> moveRotation_;
};

}  // namespace engine
