// The Bullet side of the physics world. Sections: entries and the bake cache; shapes; syncing
// nodes into Bullet; the step and trigger notifications; queries; the components' methods.
#include "platform/physics/physics_world.h"
#include "platform/engine/profiler.h"
#include "platform/engine/world.h"

#include "platform/engine/node.h"
#include "platform/log/log.h"

#include <btBulletCollisionCommon.h>
#include <btBulletDynamicsCommon.h>
#include <BulletCollision/CollisionDispatch/btSimulationIslandManager.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkEpa2.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>

namespace engine {

namespace {

btVector3 Bt(const Vec3& v) { return btVector3(v.x, v.y, v.z); }
Vec3 Gd(const btVector3& v) { return Vec3(v.x(), v.y(), v.z()); }
btQuaternion Bt(const Quat& q) { return btQuaternion(q.x, q.y, q.z, q.w); }
Quat Gd(const btQuaternion& q) { return QuatFromXYZW(q.x(), q.y(), q.z(), q.w()); }
btTransform BtPose(const Vec3& p, const Quat& r) { return btTransform(Bt(r), Bt(p)); }

constexpr int kColliderObject = 1;
constexpr int kBodyObject = 2;
constexpr float kHullMargin = 0.001f;
constexpr float kMaxRayLength = 1e5f;

bool NearlyEqual(const Vec3& a, const Vec3& b) { return glm::all(glm::lessThanEqual(glm::abs(a - b), Vec3(1e-6f))); }
bool NearlyEqual(const Quat& a, const Quat& b, float tolerance = 1e-7f) {
  return std::abs(std::abs(glm::dot(a, b)) - 1.f) < tolerance;
}

// Bullet's step visits every object to save the state of the kinematic bodies that are awake;
// here it visits those alone (listed by the world before each step).
class DynamicsWorld : public btDiscreteDynamicsWorld {
 public:
  using btDiscreteDynamicsWorld::btDiscreteDynamicsWorld;
  std::vector<btRigidBody*> awakeKinematic;

  void saveKinematicState(btScalar timeStep) override {
    BT_PROFILE("saveKinematicState");
    for (btRigidBody* b : awakeKinematic)
      if (b->getActivationState() != ISLAND_SLEEPING && b->isKinematicObject()) b->saveKinematicState(timeStep);
  }

  // Islands group dynamic bodies: with none (and no constraints), the pass only writes the same
  // tags on every object again. It runs once more after the last dynamic body went, which leaves
  // the islands empty.
  void calculateSimulationIslands() override {
    if (m_nonStaticRigidBodies.size() == 0 && m_constraints.size() == 0 && m_predictiveManifolds.size() == 0 &&
        getSimulationIslandManager()->getUnionFind().getNumElements() == 0)
      return;
    btDiscreteDynamicsWorld::calculateSimulationIslands();
  }
};

}  // namespace

struct BodyEntry;

struct ColliderEntry {
  Collider* collider = nullptr;
  uint64_t serial = 0;
  std::unique_ptr<btCollisionShape> shape;
  uint64_t builtShapeVersion = 0;
  Vec3 builtScale{0.f};
  Vec3 shapeOffset{0.f};  // centre offset in scaled node units
  // A hull shape's face planes in the shape's frame (scaled; empty when unknown): a quick answer
  // to whether a point is inside, far outside or near the shape.
  std::vector<btVector4> planes;
  // With the planes: a point of the shape and the radii about it of a ball inside the shape and
  // of one around it.
  btVector3 planesCentre{0, 0, 0};
  btScalar innerRadius = 0, outerRadius = 0;
  // A collider that is not part of a body's compound has an object of its own.
  std::unique_ptr<btCollisionObject> object;
  uint64_t objectPoseVersion = ~0ull;
  BodyEntry* body = nullptr;
  Vec3 relPosition{0.f};
  Quat relRotation = QuatIdentity();
  // What the last sync saw: an entry whose node pose, shape, trigger flag and the set of bodies
  // are unchanged needs no work (most colliders lie still most of the time).
  uint64_t syncedPoseVersion = ~0ull;
  uint64_t syncedShapeVersion = ~0ull;
  uint64_t syncedBodyEpoch = ~0ull;
  bool syncedTrigger = false;
  // The trigger pass this collider was listed as changed for (see changedColliders).
  uint64_t changedForPass = 0;
  // A trigger's last answer about the colliders that are not triggers: while its own shape and
  // pose stay the same, only the solids that changed since are tested again.
  struct TriggerMemo {
    const btCollisionShape* shape = nullptr;
    uint64_t shapeVersion = 0;
    btTransform pose = btTransform::getIdentity();
    std::vector<ColliderEntry*> solids;
  };
  std::unique_ptr<TriggerMemo> memo;
};

struct BodyEntry {
  Rigidbody* rb = nullptr;
  uint64_t serial = 0;
  std::unique_ptr<btCompoundShape> compound;
  std::unique_ptr<btDefaultMotionState> motion;
  std::unique_ptr<btRigidBody> body;
  std::vector<ColliderEntry*> children;  // in compound child order
  bool dirty = true;
  bool kinematicBuilt = false;
  uint64_t writtenPoseVersion = ~0ull;
  // The step that a kinematic body's last move came before.
  uint64_t movedBeforeStep = 0;
  bool listedAwake = false;
  bool listedMove = false;
  uint64_t changedForPass = 0;  // see changedBodies
};

struct PhysicsWorld::Impl {
  World& world;
  btDefaultCollisionConfiguration config;
  btCollisionDispatcher dispatcher{&config};
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  DynamicsWorld dynamics{&dispatcher, &broadphase, &solver, &config};

  std::vector<std::unique_ptr<ColliderEntry>> colliders;
  // Bumped whenever a body comes or goes: a collider may then belong to another body.
  uint64_t bodyEpoch = 0;
  std::unordered_map<const Collider*, ColliderEntry*> colliderIndex;
  std::vector<std::unique_ptr<BodyEntry>> bodies;
  std::unordered_map<const Rigidbody*, BodyEntry*> bodyIndex;
  uint64_t nextSerial = 1;
  // A collider or body came, went or changed since the last sync: the next one looks at all.
  bool structureChanged = true;
  // What the triggers have to look at again in their next pass (triggerPass): the colliders
  // with objects of their own and the bodies that moved or changed since the last one; after
  // solids came, went or changed places between bodies and objects of their own, everything.
  uint64_t triggerPass = 1;
  std::vector<ColliderEntry*> changedColliders;
  std::vector<BodyEntry*> changedBodies;
  bool solidsRegrouped = true;
  void SolidChanged(ColliderEntry& e) {
    if (e.changedForPass == triggerPass) return;
    e.changedForPass = triggerPass;
    changedColliders.push_back(&e);
  }
  void SolidChanged(BodyEntry& b) {
    if (b.children.empty() || b.changedForPass == triggerPass) return;
    b.changedForPass = triggerPass;
    changedBodies.push_back(&b);
  }
  // Whether a trigger's remembered answer about this solid may be out of date.
  bool ChangedSinceLastPass(const ColliderEntry& e) const {
    return e.body ? e.body->changedForPass == triggerPass : e.changedForPass == triggerPass;
  }
  // Counts the simulation steps: the number of the next one.
  uint64_t step = 1;
  // The entries on each node, and for a sync the nodes that moved since the last one (World's
  // list of watched nodes), the colliders on them and the bodies to bring up to date.
  struct NodeEntries {
    std::vector<ColliderEntry*> colliders;
    BodyEntry* body = nullptr;
  };
  std::unordered_map<const Node*, NodeEntries> byNode;
  std::vector<Node*> movedNodes;
  std::vector<ColliderEntry*> movedColliders;
  std::vector<BodyEntry*> movedBodies;

  // Trigger pairs by (smaller serial, larger serial).
  struct Pair {
    Ref<Collider> a, b;
  };
  std::map<std::pair<uint64_t, uint64_t>, Pair> triggerPairs;

  // Convex bakes per mesh identity.
  struct Baked {
    uint64_t version = 0;
    std::weak_ptr<Mesh> mesh;
    std::shared_ptr<const ConvexHull> hull;
  };
  mutable std::mutex bakeMutex;
  std::unordered_map<uint64_t, Baked> baked;
  size_t bakesSincePurge = 0;

  explicit Impl(World& w) : world(w) {
    dynamics.setGravity(btVector3(0, -9.81f, 0));
    // Bounds are brought up to date for what moves: the step does those of active bodies, and
    // the sync those of static shapes and teleported bodies. A scene full of pieces lying still
    // costs no work per step.
    dynamics.setForceUpdateAllAabbs(false);
  }

  ~Impl() {
    for (auto& b : bodies)
      if (b->body && b->body->isInWorld()) dynamics.removeRigidBody(b->body.get());
    for (auto& c : colliders)
      if (c->object) dynamics.removeCollisionObject(c->object.get());
  }

  ColliderEntry* Find(const Collider& c) const {
    auto it = colliderIndex.find(&c);
    return it == colliderIndex.end() ? nullptr : it->second;
  }
  BodyEntry* Find(const Rigidbody& b) const {
    auto it = bodyIndex.find(&b);
    return it == bodyIndex.end() ? nullptr : it->second;
  }

  void ForgetOnNode(const Node& n, const ColliderEntry* collider, const BodyEntry* body) {
    auto it = byNode.find(&n);
    if (it == byNode.end()) return;
    auto& list = it->second.colliders;
    list.erase(std::remove(list.begin(), list.end(), collider), list.end());
    if (it->second.body == body) it->second.body = nullptr;
    if (list.empty() && !it->second.body) byNode.erase(it);
  }

  // ---- shapes

  void BuildShape(ColliderEntry& e, const Vec3& scale) {
    e.shape.reset();
    e.builtShapeVersion = e.collider->shapeVersion();
    e.builtScale = scale;
    e.shapeOffset = Vec3(0.f);
    e.planes.clear();
    const Vec3 s = glm::abs(scale);
    if (auto* box = dynamic_cast<BoxCollider*>(e.collider)) {
      Vec3 half = glm::max(glm::abs(box->size()) * s * 0.5f, Vec3(1e-5f));
      auto shape = std::make_unique<btBoxShape>(Bt(half));
      e.shapeOffset = box->center() * scale;
      e.shape = std::move(shape);
    } else if (auto* sphere = dynamic_cast<SphereCollider*>(e.collider)) {
      float r = std::max(std::abs(sphere->radius()) * std::max({s.x, s.y, s.z}), 1e-5f);
      e.shapeOffset = sphere->center() * scale;
      e.shape = std::make_unique<btSphereShape>(r);
    } else if (auto* mesh = dynamic_cast<MeshCollider*>(e.collider)) {
      auto hull = mesh->hull();
      if (!hull || !hull->valid()) return;
      auto shape = std::make_unique<btConvexHullShape>();
      for (const Vec3& v : hull->vertices) shape->addPoint(Bt(v * scale), false);
      shape->recalcLocalAabb();
      shape->setMargin(kHullMargin);
      const btConvexHullShape& points = *shape;
      e.shape = std::move(shape);
      // dot(n, v) <= w holds for the hull's points v, so dot(n / scale, scale * v) <= w for the
      // shape's.
      if (glm::all(glm::greaterThan(s, Vec3(0.f)))) {
        e.planes.reserve(hull->planes.size());
        for (const Vec4& plane : hull->planes) {
          const Vec3 n = Vec3(plane) / scale;
          const float length = glm::length(n);
          if (!(length > 0.f) || !std::isfinite(length)) {
            e.planes.clear();
            break;
          }
          e.planes.emplace_back(n.x / length, n.y / length, n.z / length, plane.w / length);
        }
        btVector3 centre(0, 0, 0);
        for (int i = 0; i < points.getNumPoints(); ++i) centre += points.getUnscaledPoints()[i];
        centre /= static_cast<btScalar>(std::max(1, points.getNumPoints()));
        e.planesCentre = centre;
        e.innerRadius = std::numeric_limits<btScalar>::infinity();
        for (const btVector4& p : e.planes)
          e.innerRadius = std::min(e.innerRadius, p.w() - (p.x() * centre.x() + p.y() * centre.y() + p.z() * centre.z()));
        e.outerRadius = 0;
        for (int i = 0; i < points.getNumPoints(); ++i)
          e.outerRadius = std::max(e.outerRadius, (points.getUnscaledPoints()[i] - centre).length());
        // Rounding keeps a little off both.
        e.innerRadius = std::max<btScalar>(0, e.innerRadius * 0.999f);
        e.outerRadius *= 1.001f;
      }
    }
  }

  // ---- membership

  void RemoveObject(ColliderEntry& e) {
    if (e.object) {
      dynamics.removeCollisionObject(e.object.get());
      e.object.reset();
      e.memo.reset();
      triggersChanged = true;
      solidsRegrouped = true;
    }
  }

  void Detach(ColliderEntry& e) {
    if (!e.body) return;
    auto& ch = e.body->children;
    ch.erase(std::remove(ch.begin(), ch.end(), &e), ch.end());
    MarkDirty(*e.body);
    e.body = nullptr;
  }

  // The body is rebuilt by this sync (or the next one, outside a sync).
  void MarkDirty(BodyEntry& b) {
    b.dirty = true;
    movedBodies.push_back(&b);
  }

  void RemoveBody(BodyEntry& b) {
    if (b.body && b.body->isInWorld()) dynamics.removeRigidBody(b.body.get());
  }

  void RebuildBody(BodyEntry& b) {
    Rigidbody& rb = *b.rb;
    Vec3 velocity = rb.pendingVelocity_, angular = rb.pendingAngularVelocity_;
    if (b.body) {
      velocity = Gd(b.body->getLinearVelocity());
      angular = Gd(b.body->getAngularVelocity());
      RemoveBody(b);
    }
    b.compound = std::make_unique<btCompoundShape>(true, static_cast<int>(b.children.size()));
    for (ColliderEntry* c : b.children) {
      btTransform t = BtPose(c->relPosition + c->relRotation * c->shapeOffset, c->relRotation);
      b.compound->addChildShape(t, c->shape.get());
    }
    const float mass = rb.isKinematic() ? 0.f : std::max(rb.mass(), 1e-6f);
    btVector3 inertia(0, 0, 0);
    if (mass > 0.f && !b.children.empty()) b.compound->calculateLocalInertia(mass, inertia);
    Node& n = rb.node();
    btTransform pose = BtPose(n.position(), n.rotation());
    if (!b.motion) b.motion = std::make_unique<btDefaultMotionState>(pose);
    b.motion->setWorldTransform(pose);
    btRigidBody::btRigidBodyConstructionInfo info(mass, b.motion.get(), b.compound.get(), inertia);
    b.body = std::make_unique<btRigidBody>(info);
    b.body->setUserPointer(&b);
    b.body->setUserIndex(kBodyObject);
    b.body->setWorldTransform(pose);
    if (rb.isKinematic()) {
      // A kinematic body sleeps from the first step it spends still (which gave it zero
      // velocity) and is woken by its next move (see Wake and SleepStillKinematicBodies).
      b.body->setCollisionFlags(b.body->getCollisionFlags() | btCollisionObject::CF_KINEMATIC_OBJECT);
    } else {
      b.body->setLinearVelocity(Bt(velocity));
      b.body->setAngularVelocity(Bt(angular));
      if (!rb.useGravity()) b.body->setFlags(b.body->getFlags() | BT_DISABLE_WORLD_GRAVITY);
    }
    // Drag slows a body by about drag x its speed per second; Bullet's damping d keeps (1 - d)^t.
    auto damping = [](float drag) { return std::clamp(1.f - std::exp(-std::max(drag, 0.f)), 0.f, 1.f); };
    b.body->setDamping(damping(rb.drag), damping(rb.angularDrag));
    b.body->setAngularFactor(rb.freezeRotation() ? btVector3(0, 0, 0) : btVector3(1, 1, 1));
    dynamics.addRigidBody(b.body.get());
    if (!rb.useGravity() && !rb.isKinematic()) b.body->setGravity(btVector3(0, 0, 0));
    b.kinematicBuilt = rb.isKinematic();
    b.writtenPoseVersion = n.poseVersion();
    b.dirty = false;
    ListAwake(b);
    SolidChanged(b);
  }

  BodyEntry* DesiredBody(ColliderEntry& e) {
    if (e.collider->isTrigger()) return nullptr;
    Rigidbody* rb = e.collider->attachedRigidbody();
    return rb ? Find(*rb) : nullptr;
  }

  // ---- syncing

  // Brings Bullet up to date with the nodes. After a change of structure (a collider or body
  // came, went or changed) every entry is looked at; otherwise only those on nodes that moved,
  // in the same order (by serial), so that both give the same world.
  void Sync() {
    world.TakeMovedNodes(movedNodes);
    movedColliders.clear();
    movedBodies.clear();
    if (structureChanged) {
      structureChanged = false;
      for (Node* n : movedNodes) n->poseVersion();
      for (auto& ep : colliders) SyncCollider(*ep);
      dynamicBodies.clear();
      for (auto& bp : bodies) {
        SyncBody(*bp);
        if (!bp->kinematicBuilt) dynamicBodies.push_back(bp.get());
      }
      return;
    }
    if (movedNodes.empty()) return;
    for (Node* n : movedNodes) {
      n->poseVersion();
      auto it = byNode.find(n);
      if (it == byNode.end()) continue;
      movedColliders.insert(movedColliders.end(), it->second.colliders.begin(), it->second.colliders.end());
      if (it->second.body) movedBodies.push_back(it->second.body);
    }
    auto bySerial = [](const auto* a, const auto* b) { return a->serial < b->serial; };
    std::sort(movedColliders.begin(), movedColliders.end(), bySerial);
    for (ColliderEntry* e : movedColliders) SyncCollider(*e);
    std::sort(movedBodies.begin(), movedBodies.end(), bySerial);
    movedBodies.erase(std::unique(movedBodies.begin(), movedBodies.end()), movedBodies.end());
    for (BodyEntry* b : movedBodies) SyncBody(*b);
  }

  void SyncCollider(ColliderEntry& e) {
    Node& n = e.collider->node();
    const uint64_t poseVersion = n.poseVersion();
    if (e.syncedPoseVersion == poseVersion && e.syncedShapeVersion == e.collider->shapeVersion() &&
        e.syncedBodyEpoch == bodyEpoch && e.syncedTrigger == e.collider->isTrigger())
      return;
    if (e.collider->isTrigger() != e.syncedTrigger)
      solidsRegrouped = true;
    else if (!e.collider->isTrigger())
      SolidChanged(e);
    e.syncedPoseVersion = poseVersion;
    e.syncedShapeVersion = e.collider->shapeVersion();
    e.syncedBodyEpoch = bodyEpoch;
    e.syncedTrigger = e.collider->isTrigger();
    const Vec3 scale = n.lossyScale();
    if (e.builtShapeVersion != e.collider->shapeVersion() || !NearlyEqual(scale, e.builtScale)) {
      if (e.body) MarkDirty(*e.body);
      RemoveObject(e);
      BuildShape(e, scale);
    }
    BodyEntry* want = e.shape ? DesiredBody(e) : nullptr;
    if (want != e.body) {
      Detach(e);
      if (want) {
        RemoveObject(e);
        e.body = want;
        want->children.push_back(&e);
        MarkDirty(*want);
      }
    }
    if (e.body) {
      Node& bn = e.body->rb->node();
      Quat inv = Inverse(bn.rotation());
      const Vec3 p = n.position(), bp = bn.position();
      Vec3 relP = inv * (p - bp);
      Quat relR = inv * n.rotation();
      // Carrying a body recomputes its children's places from world poses each step: what
      // differs by rounding only (relative to how far from the origin they are) leaves the
      // body's shape as it is.
      const float reach = std::max({1.f, glm::length(p), glm::length(bp)});
      if (glm::any(glm::greaterThan(glm::abs(relP - e.relPosition), Vec3(1e-6f * reach))) ||
          !NearlyEqual(relR, e.relRotation, 1e-6f)) {
        e.relPosition = relP;
        e.relRotation = relR;
        MarkDirty(*e.body);
      }
      return;
    }
    if (!e.shape) return;
    if (!e.object) {
      e.object = std::make_unique<btCollisionObject>();
      triggersChanged = true;
      e.object->setCollisionShape(e.shape.get());
      e.object->setUserPointer(&e);
      e.object->setUserIndex(kColliderObject);
      int flags = btCollisionObject::CF_STATIC_OBJECT;
      if (e.collider->isTrigger()) flags |= btCollisionObject::CF_NO_CONTACT_RESPONSE;
      e.object->setCollisionFlags(flags);
      e.objectPoseVersion = ~0ull;
      // Static shapes never meet each other: only moving bodies are paired with them (triggers
      // find their overlaps by their own queries).
      dynamics.addCollisionObject(e.object.get(), btBroadphaseProxy::StaticFilter,
                                  btBroadphaseProxy::AllFilter ^ btBroadphaseProxy::StaticFilter);
    }
    if (e.objectPoseVersion != n.poseVersion()) {
      e.object->setWorldTransform(BtPose(n.position() + n.rotation() * e.shapeOffset, n.rotation()));
      dynamics.updateSingleAabb(e.object.get());
      e.objectPoseVersion = n.poseVersion();
    }
  }

  void SyncBody(BodyEntry& b) {
    if (b.dirty || !b.body || b.kinematicBuilt != b.rb->isKinematic()) RebuildBody(b);
    Node& n = b.rb->node();
    if (b.rb->isKinematic()) {
      if (b.writtenPoseVersion != n.poseVersion()) {
        btTransform t = BtPose(n.position(), n.rotation());
        b.body->setWorldTransform(t);
        b.motion->setWorldTransform(t);
        WakeKinematic(b);
        SolidChanged(b);
        b.writtenPoseVersion = n.poseVersion();
      }
    } else if (b.writtenPoseVersion != n.poseVersion()) {
      // Moved by hand: teleport.
      btTransform t = BtPose(n.position(), n.rotation());
      b.body->setWorldTransform(t);
      b.body->setInterpolationWorldTransform(t);
      b.motion->setWorldTransform(t);
      b.body->activate(true);
      dynamics.updateSingleAabb(b.body.get());
      SolidChanged(b);
      b.writtenPoseVersion = n.poseVersion();
    }
  }

  void WakeKinematic(BodyEntry& b) {
    if (!b.body) return;
    b.body->activate(true);
    b.movedBeforeStep = step;
    ListAwake(b);
  }

  // The bodies that may be awake: every kinematic body not in this list sleeps (Bullet wakes
  // none itself: a kinematic body of no mass is paired with dynamic bodies only, whose contacts
  // wake the dynamic side).
  std::vector<BodyEntry*> awake;
  void ListAwake(BodyEntry& b) {
    if (b.listedAwake) return;
    b.listedAwake = true;
    awake.push_back(&b);
  }

  // The kinematic bodies awake, for the step.
  void ListAwakeForStep() {
    dynamics.awakeKinematic.clear();
    for (BodyEntry* b : awake)
      if (b->body && b->kinematicBuilt) dynamics.awakeKinematic.push_back(b->body.get());
  }

  // After a step: the kinematic bodies that were not moved before it have zero velocity now and
  // need no more steps until they are moved again. (Bullet keeps a kinematic body of no mass
  // with the static ones, which it never puts to sleep itself.)
  void SleepStillKinematicBodies() {
    std::erase_if(awake, [this](BodyEntry* b) {
      if (b->body && b->kinematicBuilt && b->movedBeforeStep == step) return false;
      if (b->body && b->kinematicBuilt && b->body->getActivationState() != ISLAND_SLEEPING)
        b->body->forceActivationState(ISLAND_SLEEPING);
      b->listedAwake = false;
      return true;
    });
    ++step;
  }

  // Applies pending kinematic moves: the node takes the target pose, and Bullet derives the
  // body's velocity from the motion state's change over the step.
  // Returns whether it moved any.
  std::vector<BodyEntry*> pendingMoves;  // bodies given a move since the last step
  void ListMove(BodyEntry& b) {
    if (b.listedMove) return;
    b.listedMove = true;
    pendingMoves.push_back(&b);
  }
  bool ApplyKinematicMoves() {
    bool moved = false;
    std::sort(pendingMoves.begin(), pendingMoves.end(), [](const BodyEntry* a, const BodyEntry* b) { return a->serial < b->serial; });
    for (BodyEntry* bp : pendingMoves) {
      bp->listedMove = false;
      Rigidbody& rb = *bp->rb;
      if (!rb.movePosition_ && !rb.moveRotation_) continue;
      moved = true;
      Node& n = rb.node();
      Vec3 p = rb.movePosition_.value_or(n.position());
      Quat r = rb.moveRotation_.value_or(n.rotation());
      rb.movePosition_.reset();
      rb.moveRotation_.reset();
      SolidChanged(*bp);
      if (rb.isKinematic() && bp->motion) {
        n.SetPose(p, r);
        bp->motion->setWorldTransform(BtPose(p, r));
        WakeKinematic(*bp);
        bp->writtenPoseVersion = n.poseVersion();
      } else {
        n.SetPose(p, r);
      }
    }
    pendingMoves.clear();
    return moved;
  }

  // Returns whether there was any dynamic body to write.
  // The dynamic bodies in the order of the bodies, listed by the sync after a change of structure
  // (which a body changing between kinematic and dynamic is).
  std::vector<BodyEntry*> dynamicBodies;
  bool WriteBack() {
    bool wrote = false;
    for (BodyEntry* bp : dynamicBodies) {
      BodyEntry& b = *bp;
      if (b.rb->isKinematic() || !b.body) continue;
      wrote = true;
      SolidChanged(b);
      const btTransform& t = b.body->getWorldTransform();
      Node& n = b.rb->node();
      n.SetPose(Gd(t.getOrigin()), Normalized(Gd(t.getRotation())));
      b.writtenPoseVersion = n.poseVersion();
    }
    return wrote;
  }

  // The collider behind a hit: an object of its own, or a child of a body's compound.
  ColliderEntry* Resolve(const btCollisionObject* obj, int childIndex) const {
    if (!obj) return nullptr;
    if (obj->getUserIndex() == kColliderObject) return static_cast<ColliderEntry*>(obj->getUserPointer());
    if (obj->getUserIndex() == kBodyObject) {
      auto* b = static_cast<BodyEntry*>(obj->getUserPointer());
      if (childIndex >= 0 && childIndex < static_cast<int>(b->children.size()))
        return b->children[static_cast<size_t>(childIndex)];
      if (b->children.size() == 1) return b->children.front();
    }
    return nullptr;
  }

  static bool Accept(const ColliderEntry* e, uint32_t layerMask, QueryTriggerInteraction triggers) {
    if (!e) return false;
    if (e->collider->isTrigger() && triggers == QueryTriggerInteraction::Ignore) return false;
    const int layer = e->collider->node().layer;
    return layer >= 0 && layer < 32 && (layerMask & (1u << layer)) != 0;
  }

  struct ContactCollector : btCollisionWorld::ContactResultCallback {
    const Impl* impl;
    const btCollisionObject* self;
    std::vector<ColliderEntry*> found;
    bool needsCollision(btBroadphaseProxy*) const override { return true; }
    btScalar addSingleResult(btManifoldPoint& cp, const btCollisionObjectWrapper* w0, int, int i0,
                             const btCollisionObjectWrapper* w1, int, int i1) override {
      if (cp.getDistance() > 0.f) return 0;
      const bool firstIsSelf = w0->getCollisionObject() == self;
      const btCollisionObjectWrapper* other = firstIsSelf ? w1 : w0;
      int index = firstIsSelf ? i1 : i0;
      if (index < 0) index = other->m_index;
      ColliderEntry* e = impl->Resolve(other->getCollisionObject(), index);
      if (e && std::find(found.begin(), found.end(), e) == found.end()) found.push_back(e);
      return 0;
    }
  };

  std::vector<ColliderEntry*> Overlapping(btCollisionObject& obj) {
    ContactCollector cb;
    cb.impl = this;
    cb.self = &obj;
    dynamics.contactTest(&obj, cb);
    return cb.found;
  }

  // The colliders whose shapes touch a trigger's (margins included). Only whether they touch
  // matters here, which GJK answers alone: the contact test would also work out a penetration
  // depth for every overlapping pair, and laid-out pieces overlap a hand's volume all the time.
  struct Candidates : btBroadphaseAabbCallback {
    const btCollisionObject* self = nullptr;
    std::vector<const btCollisionObject*> objects;
    bool process(const btBroadphaseProxy* proxy) override {
      auto* obj = static_cast<const btCollisionObject*>(proxy->m_clientObject);
      if (obj != self) objects.push_back(obj);
      return true;
    }
  };

  // Whether two shapes touch: nullopt when GJK cannot tell (a shape that is not convex, or a
  // degenerate case), for the contact test to settle.
  static std::optional<bool> ConvexShapesTouch(const btCollisionShape* a, const btTransform& ta,
                                               const btCollisionShape* b, const btTransform& tb) {
    if (!a->isConvex() || !b->isConvex()) return std::nullopt;
    const auto* ca = static_cast<const btConvexShape*>(a);
    const auto* cb = static_cast<const btConvexShape*>(b);
    btGjkEpaSolver2::sResults result;
    const btVector3 guess = tb.getOrigin() - ta.getOrigin();
    if (btGjkEpaSolver2::Distance(ca, ta, cb, tb, guess.fuzzyZero() ? btVector3(1, 0, 0) : guess,
                                  result))
      return result.distance <= ca->getMargin() + cb->getMargin();
    if (result.status == btGjkEpaSolver2::sResults::Penetrating) return true;
    return std::nullopt;
  }

  // A sphere of `radius` around the world point `centre` against a hull shape with planes:
  // whether they touch, or nullopt when the centre lies just outside the hull (within the
  // radius of a face plane but not inside), where only the distance itself can tell.
  static std::optional<bool> SphereTouchesHull(const btVector3& centre, btScalar radius,
                                               const btTransform& hullPose,
                                               const ColliderEntry& hull) {
    const btVector3 c = hullPose.invXform(centre);
    const btScalar fromCentre = (c - hull.planesCentre).length();
    if (fromCentre <= hull.innerRadius) return true;
    if (fromCentre > hull.outerRadius + radius) return false;
    btScalar outside = -std::numeric_limits<btScalar>::infinity();
    for (const btVector4& p : hull.planes) {
      const btScalar d = p.x() * c.x() + p.y() * c.y() + p.z() * c.z() - p.w();
      if (d > radius) return false;
      outside = std::max(outside, d);
    }
    if (outside <= 0) return true;
    return std::nullopt;
  }

  // The triggers with objects, in the order of the colliders: listed again by the trigger pass
  // after an object came or went or a collider's trigger flag changed.
  std::vector<ColliderEntry*> triggers;
  bool triggersChanged = true;

  // A trigger as its overlap tests see it.
  struct TriggerQuery {
    const btCollisionObject* self = nullptr;
    const btCollisionShape* shape = nullptr;
    btTransform pose, shapePose;
    bool sphere = false;
    btScalar sphereRadius = 0;
    btVector3 lo, hi;  // world bounds
  };
  static TriggerQuery QueryOf(const btCollisionObject& trigger) {
    TriggerQuery q;
    q.self = &trigger;
    q.shape = trigger.getCollisionShape();
    q.pose = trigger.getWorldTransform();
    q.shape->getAabb(q.pose, q.lo, q.hi);
    // A sphere's margin is its radius: it is a point to GJK. How it is turned makes no
    // difference, so it is not turned at all: the answer depends on its centre alone.
    q.sphere = q.shape->getShapeType() == SPHERE_SHAPE_PROXYTYPE;
    q.sphereRadius = q.sphere ? static_cast<const btSphereShape*>(q.shape)->getRadius() : 0;
    q.shapePose = q.sphere ? btTransform(btQuaternion::getIdentity(), q.pose.getOrigin()) : q.pose;
    return q;
  }

  static std::optional<bool> Touches(const TriggerQuery& q, const btCollisionShape* other,
                                     const btTransform& otherPose, const ColliderEntry* entry) {
    if (q.sphere && entry && entry->shape.get() == other && !entry->planes.empty()) {
      const std::optional<bool> quick =
          SphereTouchesHull(q.pose.getOrigin(), q.sphereRadius + other->getMargin(), otherPose, *entry);
      if (quick) return quick;
    }
    return ConvexShapesTouch(q.shape, q.shapePose, other, otherPose);
  }

  // Adds the colliders of one object (a collider's own, or the children of a body's compound)
  // that touch the trigger to `found`; false when a pair could not be told (found is then
  // incomplete). A compound's children are found by its tree of child bounds.
  struct ChildLeaves : btDbvt::ICollide {
    std::vector<int>* indices;
    void Process(const btDbvtNode* leaf) override { indices->push_back(leaf->dataAsInt); }
  };
  std::vector<int> childIndices;
  bool AddTouching(const TriggerQuery& q, const btCollisionObject& obj, std::vector<ColliderEntry*>& found) {
    auto add = [&](ColliderEntry* e) {
      if (e && std::find(found.begin(), found.end(), e) == found.end()) found.push_back(e);
    };
    const btCollisionShape* other = obj.getCollisionShape();
    if (!other->isCompound()) {
      ColliderEntry* entry = Resolve(&obj, -1);
      const std::optional<bool> touch = Touches(q, other, obj.getWorldTransform(), entry);
      if (touch && *touch) add(entry);
      return touch.has_value();
    }
    const auto* compound = static_cast<const btCompoundShape*>(other);
    const btTransform& objPose = obj.getWorldTransform();
    childIndices.clear();
    if (const btDbvt* tree = compound->getDynamicAabbTree(); tree && tree->m_root) {
      // The trigger's bounds seen from the compound: the box around them turned into its frame.
      const btTransform toLocal = objPose.inverse();
      const btVector3 centre = toLocal((q.lo + q.hi) * btScalar(0.5));
      const btVector3 half = (q.hi - q.lo) * btScalar(0.5);
      const btMatrix3x3 turn = toLocal.getBasis().absolute();
      const btVector3 extent(turn[0].dot(half), turn[1].dot(half), turn[2].dot(half));
      ChildLeaves leaves;
      leaves.indices = &childIndices;
      tree->collideTV(tree->m_root, btDbvtVolume::FromMM(centre - extent, centre + extent), leaves);
      std::sort(childIndices.begin(), childIndices.end());
    } else {
      for (int i = 0; i < compound->getNumChildShapes(); ++i) childIndices.push_back(i);
    }
    for (int i : childIndices) {
      const btTransform childPose = objPose * compound->getChildTransform(i);
      const btCollisionShape* child = compound->getChildShape(i);
      btVector3 clo, chi;
      child->getAabb(childPose, clo, chi);
      if (!TestAabbAgainstAabb2(q.lo, q.hi, clo, chi)) continue;
      ColliderEntry* entry = Resolve(&obj, i);
      const std::optional<bool> touch = Touches(q, child, childPose, entry);
      if (!touch) return false;
      if (*touch) add(entry);
    }
    return true;
  }

  // Adds what touches the trigger of an object whose bounds meet the trigger's.
  bool AddTouchingNear(const TriggerQuery& q, const btCollisionObject& obj, std::vector<ColliderEntry*>& found) {
    btVector3 lo, hi;
    obj.getCollisionShape()->getAabb(obj.getWorldTransform(), lo, hi);
    return !TestAabbAgainstAabb2(q.lo, q.hi, lo, hi) || AddTouching(q, obj, found);
  }

  // The colliders that touch a trigger. A trigger whose shape and pose are those of its last pass
  // keeps its answer about the solids that did not change since, and tests the others again;
  // other triggers it always tests.
  std::vector<ColliderEntry*> TriggerOverlaps(ColliderEntry& t) {
    btCollisionObject& trigger = *t.object;
    const TriggerQuery q = QueryOf(trigger);
    ColliderEntry::TriggerMemo* memo = t.memo.get();
    const bool still = memo && !solidsRegrouped && memo->shape == q.shape &&
                       memo->shapeVersion == t.builtShapeVersion &&
                       (q.sphere ? memo->pose.getOrigin() == q.pose.getOrigin() : memo->pose == q.pose);
    std::vector<ColliderEntry*> found;
    bool decided = true;
    if (still) {
      for (ColliderEntry* e : memo->solids)
        if (!ChangedSinceLastPass(*e)) found.push_back(e);
      for (ColliderEntry* e : changedColliders)
        if (decided && !e->body && e->object) decided = AddTouchingNear(q, *e->object, found);
      for (BodyEntry* b : changedBodies)
        if (decided && b->body && b->body->isInWorld()) decided = AddTouchingNear(q, *b->body, found);
      for (ColliderEntry* o : triggers)
        if (decided && o != &t && o->object) decided = AddTouchingNear(q, *o->object, found);
    } else {
      Candidates candidates;
      candidates.self = &trigger;
      broadphase.aabbTest(q.lo, q.hi, candidates);
      for (const btCollisionObject* obj : candidates.objects)
        if (decided) decided = AddTouching(q, *obj, found);
    }
    // Rare: let the contact test answer for all of them.
    if (!decided) {
      t.memo.reset();
      return Overlapping(trigger);
    }
    if (!t.memo) t.memo = std::make_unique<ColliderEntry::TriggerMemo>();
    memo = t.memo.get();
    memo->shape = q.shape;
    memo->shapeVersion = t.builtShapeVersion;
    memo->pose = q.pose;
    memo->solids.clear();
    for (ColliderEntry* e : found)
      if (!e->collider->isTrigger()) memo->solids.push_back(e);
    return found;
  }

  static void Notify(Collider& self, Collider& other, bool enter) {
    if (enter)
      self.TriggerEntered.Invoke(&other);
    else
      self.TriggerExited.Invoke(&other);
    std::vector<Node*> nodes{&self.node()};
    if (Rigidbody* rb = self.attachedRigidbody(); rb && &rb->node() != &self.node()) nodes.push_back(&rb->node());
    for (Node* n : nodes)
      for (auto* l : n->GetComponents<Component>())
        if (auto* listener = dynamic_cast<TriggerListener*>(l); listener && l->isActiveAndEnabled()) {
          if (enter)
            listener->OnTriggerEnter(other);
          else
            listener->OnTriggerExit(other);
        }
  }

  // This step's overlapping pairs, by key and in the order found (kept to spare allocations).
  struct Found {
    std::pair<uint64_t, uint64_t> key;
    Collider* a;
    Collider* b;
  };
  std::vector<Found> found;

  void UpdateTriggers() {
    found.clear();
    if (triggersChanged) {
      triggersChanged = false;
      triggers.clear();
      for (auto& ep : colliders)
        if (ep->collider->isTrigger() && ep->object) triggers.push_back(ep.get());
    }
    for (ColliderEntry* tp : triggers) {
      ColliderEntry& t = *tp;
      for (ColliderEntry* o : TriggerOverlaps(t))
        found.push_back(Found{std::minmax(t.serial, o->serial), t.collider, o->collider});
    }
    changedColliders.clear();
    changedBodies.clear();
    solidsRegrouped = false;
    ++triggerPass;
    // The first sighting of a pair names its sides.
    std::stable_sort(found.begin(), found.end(), [](const Found& x, const Found& y) { return x.key < y.key; });
    found.erase(std::unique(found.begin(), found.end(),
                            [](const Found& x, const Found& y) { return x.key == y.key; }),
                found.end());
    // Most steps, nothing starts or stops overlapping.
    if (found.size() == triggerPairs.size() &&
        std::equal(found.begin(), found.end(), triggerPairs.begin(),
                   [](const Found& f, const auto& entry) { return f.key == entry.first; }))
      return;
    std::map<std::pair<uint64_t, uint64_t>, Pair> now;
    for (const Found& f : found) now.emplace_hint(now.end(), f.key, Pair{f.a, f.b});
    auto old = std::move(triggerPairs);
    triggerPairs = now;
    // Exits first, then enters; each side hears of the other.
    for (auto& [key, pair] : old) {
      if (now.count(key)) continue;
      Collider* a = pair.a.get();
      Collider* b = pair.b.get();
      if (a && b) {
        Notify(*a, *b, false);
        if (pair.a && pair.b) Notify(*b, *a, false);
      }
    }
    for (auto& [key, pair] : now) {
      if (old.count(key)) continue;
      Collider* a = pair.a.get();
      Collider* b = pair.b.get();
      if (a && b) {
        Notify(*a, *b, true);
        if (pair.a && pair.b) Notify(*pair.b, *pair.a, true);
      }
    }
  }
};

// ---- PhysicsWorld

PhysicsWorld::PhysicsWorld(World& world) : impl_(std::make_unique<Impl>(world)) {}
PhysicsWorld::~PhysicsWorld() = default;

PhysicsWorld& PhysicsWorld::Of(World& world) {
  if (auto* p = world.GetSystem<PhysicsWorld>()) return *p;
  return world.AddSystem<PhysicsWorld>(world);
}

Vec3 PhysicsWorld::gravity() const { return Gd(impl_->dynamics.getGravity()); }
void PhysicsWorld::SetGravity(const Vec3& g) { impl_->dynamics.setGravity(Bt(g)); }

void PhysicsWorld::SyncTransforms() { impl_->Sync(); }

void PhysicsWorld::FixedStep(World&, float dt) {
  Impl& m = *impl_;
  auto& prof = m.world.profiler();
  { ProfileScope a(prof, "PhysicsWorld.Sync"); m.Sync(); }
  const bool moved = m.ApplyKinematicMoves();
  {
    ProfileScope a(prof, "PhysicsWorld.Simulate");
    m.ListAwakeForStep();
    m.dynamics.stepSimulation(dt, 0, dt);
    m.SleepStillKinematicBodies();
  }
  // Nothing but the moves and the simulation changes a pose between the two syncs.
  if (m.WriteBack() || moved) {
    ProfileScope a(prof, "PhysicsWorld.Sync");
    m.Sync();
  }
  { ProfileScope a(prof, "PhysicsWorld.Triggers"); m.UpdateTriggers(); }
}

bool PhysicsWorld::Raycast(const Vec3& origin, const Vec3& direction, RaycastHit& hit, float maxDistance,
                           uint32_t layerMask, QueryTriggerInteraction triggers) {
  float len = glm::length(direction);
  if (!(len > 0.f) || !(maxDistance > 0.f)) return false;
  Impl& m = *impl_;
  m.Sync();
  const Vec3 dir = direction / len;
  const float dist = std::min(maxDistance, kMaxRayLength);
  const btVector3 from = Bt(origin), to = Bt(origin + dir * dist);

  struct Callback : btCollisionWorld::RayResultCallback {
    const Impl* impl;
    uint32_t mask;
    QueryTriggerInteraction triggers;
    ColliderEntry* entry = nullptr;
    btVector3 normal;
    bool needsCollision(btBroadphaseProxy*) const override { return true; }
    btScalar addSingleResult(btCollisionWorld::LocalRayResult& r, bool normalInWorldSpace) override {
      int child = r.m_localShapeInfo ? r.m_localShapeInfo->m_triangleIndex : -1;
      ColliderEntry* e = impl->Resolve(r.m_collisionObject, child);
      if (!Impl::Accept(e, mask, triggers) || r.m_hitFraction > m_closestHitFraction) return m_closestHitFraction;
      m_closestHitFraction = r.m_hitFraction;
      m_collisionObject = r.m_collisionObject;
      entry = e;
      normal = normalInWorldSpace ? r.m_hitNormalLocal
                                  : r.m_collisionObject->getWorldTransform().getBasis() * r.m_hitNormalLocal;
      return r.m_hitFraction;
    }
  } cb;
  cb.impl = &m;
  cb.mask = layerMask;
  cb.triggers = triggers;
  m.dynamics.rayTest(from, to, cb);
  if (!cb.entry) return false;
  hit.distance = cb.m_closestHitFraction * dist;
  hit.point = origin + dir * hit.distance;
  hit.normal = glm::normalize(Gd(cb.normal));
  hit.collider = cb.entry->collider;
  return true;
}

std::vector<Collider*> PhysicsWorld::OverlapSphere(const Vec3& center, float radius, uint32_t layerMask,
                                                   QueryTriggerInteraction triggers) {
  Impl& m = *impl_;
  m.Sync();
  btSphereShape shape(std::max(radius, 1e-5f));
  btCollisionObject probe;
  probe.setCollisionShape(&shape);
  probe.setWorldTransform(btTransform(btQuaternion::getIdentity(), Bt(center)));
  std::vector<Collider*> out;
  for (ColliderEntry* e : m.Overlapping(probe))
    if (Impl::Accept(e, layerMask, triggers)) out.push_back(e->collider);
  return out;
}

std::shared_ptr<const ConvexHull> PhysicsWorld::FindBakedConvexMesh(const Mesh& mesh) const {
  std::lock_guard lock(impl_->bakeMutex);
  auto it = impl_->baked.find(mesh.id());
  if (it == impl_->baked.end() || it->second.version != mesh.version()) return nullptr;
  return it->second.hull;
}

std::shared_ptr<const ConvexHull> PhysicsWorld::BakeConvexMesh(const MeshPtr& mesh) {
  if (!mesh) return nullptr;
  if (auto found = FindBakedConvexMesh(*mesh)) return found;
  const uint64_t version = mesh->version();
  auto hull = std::make_shared<const ConvexHull>(ComputeConvexHull(mesh->vertices()));
  std::lock_guard lock(impl_->bakeMutex);
  auto& baked = impl_->baked;
  // Drop the bakes of meshes that are gone, now and then.
  if (++impl_->bakesSincePurge >= 256) {
    impl_->bakesSincePurge = 0;
    for (auto it = baked.begin(); it != baked.end();)
      it = it->second.mesh.expired() ? baked.erase(it) : std::next(it);
  }
  baked[mesh->id()] = Impl::Baked{version, mesh, hull};
  return hull;
}

void PhysicsWorld::Register(Collider& c) {
  Impl& m = *impl_;
  if (m.Find(c)) return;
  m.structureChanged = true;
  auto e = std::make_unique<ColliderEntry>();
  e->collider = &c;
  e->serial = m.nextSerial++;
  c.node().WatchPose();
  m.byNode[&c.node()].colliders.push_back(e.get());
  m.colliderIndex[&c] = e.get();
  m.colliders.push_back(std::move(e));
}

void PhysicsWorld::Unregister(Collider& c) {
  Impl& m = *impl_;
  ColliderEntry* e = m.Find(c);
  if (!e) return;
  m.structureChanged = true;
  m.solidsRegrouped = true;
  std::erase(m.changedColliders, e);
  // Whatever overlapped it hears it leave now, while both colliders still exist.
  std::vector<Impl::Pair> gone;
  for (auto it = m.triggerPairs.begin(); it != m.triggerPairs.end();)
    if (it->first.first == e->serial || it->first.second == e->serial) {
      gone.push_back(it->second);
      it = m.triggerPairs.erase(it);
    } else {
      ++it;
    }
  for (auto& pair : gone)
    if (pair.a && pair.b) {
      Impl::Notify(*pair.a, *pair.b, false);
      if (pair.a && pair.b) Impl::Notify(*pair.b, *pair.a, false);
    }
  m.Detach(*e);
  m.RemoveObject(*e);
  m.ForgetOnNode(c.node(), e, nullptr);
  m.colliderIndex.erase(&c);
  m.colliders.erase(std::remove_if(m.colliders.begin(), m.colliders.end(),
                                   [&](const std::unique_ptr<ColliderEntry>& p) { return p.get() == e; }),
                    m.colliders.end());
}

void PhysicsWorld::Register(Rigidbody& b) {
  Impl& m = *impl_;
  if (m.Find(b)) return;
  m.structureChanged = true;
  auto e = std::make_unique<BodyEntry>();
  e->rb = &b;
  e->serial = m.nextSerial++;
  b.node().WatchPose();
  m.byNode[&b.node()].body = e.get();
  if (b.movePosition_ || b.moveRotation_) m.ListMove(*e);
  ++m.bodyEpoch;
  m.bodyIndex[&b] = e.get();
  m.bodies.push_back(std::move(e));
}

void PhysicsWorld::Unregister(Rigidbody& b) {
  Impl& m = *impl_;
  BodyEntry* e = m.Find(b);
  if (!e) return;
  ++m.bodyEpoch;
  m.structureChanged = true;
  m.solidsRegrouped = true;
  std::erase(m.changedBodies, e);
  if (e->body) {
    b.pendingVelocity_ = Gd(e->body->getLinearVelocity());
    b.pendingAngularVelocity_ = Gd(e->body->getAngularVelocity());
  }
  m.RemoveBody(*e);
  std::erase(m.awake, e);
  std::erase(m.pendingMoves, e);
  std::erase(m.dynamicBodies, e);
  for (ColliderEntry* c : e->children) c->body = nullptr;
  m.ForgetOnNode(b.node(), nullptr, e);
  m.bodyIndex.erase(&b);
  m.bodies.erase(std::remove_if(m.bodies.begin(), m.bodies.end(),
                                [&](const std::unique_ptr<BodyEntry>& p) { return p.get() == e; }),
                 m.bodies.end());
}

// ---- Collider

void Collider::OnEnable() { PhysicsWorld::Of(world()).Register(*this); }
void Collider::OnDisable() { PhysicsWorld::Of(world()).Unregister(*this); }

void Collider::ShapeChanged() {
  ++shapeVersion_;
  if (auto* physics = world().GetSystem<PhysicsWorld>()) physics->impl().structureChanged = true;
}

void Collider::SetIsTrigger(bool trigger) {
  if (trigger == isTrigger_) return;
  isTrigger_ = trigger;
  ShapeChanged();
  if (auto* physics = world().GetSystem<PhysicsWorld>()) physics->impl().triggersChanged = true;
}

Rigidbody* Collider::attachedRigidbody() const {
  // Asked for every collider at every physics step: walk the components without collecting them.
  for (Node* n = &node(); n; n = n->parent())
    for (const auto& c : n->components())
      if (auto* rb = Node::As<Rigidbody>(c.get()); rb && !rb->IsDestroying() && rb->isActiveAndEnabled()) return rb;
  return nullptr;
}

void BoxCollider::SetCenter(const Vec3& c) {
  center_ = c;
  ShapeChanged();
}
void BoxCollider::SetSize(const Vec3& s) {
  size_ = s;
  ShapeChanged();
}
Bounds BoxCollider::bounds() const { return Bounds{center_, glm::abs(size_) * 0.5f}.Transformed(node().localToWorld()); }

Vec3 Collider::ClosestPoint(const Vec3& point) const {
  const Bounds b = bounds();
  return glm::clamp(point, b.min(), b.max());
}

Vec3 BoxCollider::ClosestPoint(const Vec3& point) const {
  const Node& n = node();
  const Vec3 local = n.InverseTransformPoint(point);
  const Vec3 half = glm::abs(size_) * 0.5f;
  return n.TransformPoint(glm::clamp(local, center_ - half, center_ + half));
}

// The node's smallest scale: distances in the local frame times it do not overstate world ones.
static float SmallestScale(const Node& n) {
  const Vec3 s = glm::abs(n.lossyScale());
  return std::min({s.x, s.y, s.z});
}

float BoxCollider::DepthInside(const Vec3& point) const {
  const Vec3 local = node().InverseTransformPoint(point) - center_;
  const Vec3 room = glm::abs(size_) * 0.5f - glm::abs(local);
  const float depth = std::min({room.x, room.y, room.z});
  return depth > 0.f ? depth * SmallestScale(node()) : 0.f;
}

void SphereCollider::SetCenter(const Vec3& c) {
  center_ = c;
  ShapeChanged();
}
void SphereCollider::SetRadius(float r) {
  radius_ = r;
  ShapeChanged();
}
Bounds SphereCollider::bounds() const {
  Vec3 s = glm::abs(node().lossyScale());
  float r = std::abs(radius_) * std::max({s.x, s.y, s.z});
  return Bounds{node().TransformPoint(center_), Vec3(r)};
}

Vec3 SphereCollider::ClosestPoint(const Vec3& point) const {
  const Bounds b = bounds();
  const Vec3 d = point - b.center;
  const float len = glm::length(d);
  const float radius = b.extents.x;
  if (len <= radius || len <= 0.f) return point;
  return b.center + d * (radius / len);
}

float SphereCollider::DepthInside(const Vec3& point) const {
  const Bounds b = bounds();
  return std::max(b.extents.x - glm::length(point - b.center), 0.f);
}

void MeshCollider::SetSharedMesh(MeshPtr mesh) {
  mesh_ = std::move(mesh);
  hull_.reset();
  ShapeChanged();
}
void MeshCollider::SetConvex(bool convex) {
  convex_ = convex;
  ShapeChanged();
}

std::shared_ptr<const ConvexHull> MeshCollider::hull() const {
  if (!mesh_) return nullptr;
  if (hull_ && hullMeshId_ == mesh_->id() && hullMeshVersion_ == mesh_->version()) return hull_;
  hull_ = PhysicsWorld::Of(world()).BakeConvexMesh(mesh_);
  hullMeshId_ = mesh_->id();
  hullMeshVersion_ = mesh_->version();
  return hull_;
}

Bounds MeshCollider::bounds() const {
  auto h = hull();
  if (!h || !h->valid()) return Bounds{node().position(), Vec3(0.f)};
  const Mat4& m = node().localToWorld();
  Vec3 lo = TransformPoint(m, h->vertices.front()), hi = lo;
  for (const Vec3& v : h->vertices) {
    Vec3 w = TransformPoint(m, v);
    lo = glm::min(lo, w);
    hi = glm::max(hi, w);
  }
  return Bounds::FromMinMax(lo, hi);
}

struct MeshCollider::WorldHull {
  std::shared_ptr<const ConvexHull> hull;
  uint64_t poseVersion = 0;
  btConvexHullShape shape;
};

MeshCollider::MeshCollider() = default;

float MeshCollider::DistanceAtLeast(const Vec3& point) const {
  auto h = hull();
  if (!h || !h->valid() || !(h->radius > 0.f)) return 0.f;
  // The hull's ball as the node's matrix maps it: no point of it is farther from the centre than
  // the radius times the matrix's largest stretch (at most its Frobenius norm).
  const Mat4& m = node().localToWorld();
  const glm::mat3 linear(m);
  const float stretch = std::sqrt(glm::dot(linear[0], linear[0]) + glm::dot(linear[1], linear[1]) +
                                  glm::dot(linear[2], linear[2]));
  const float d = glm::distance(point, TransformPoint(m, h->centre)) - h->radius * stretch;
  return std::isfinite(d) && d > 0.f ? d * 0.9999f : 0.f;
}
MeshCollider::~MeshCollider() = default;

float MeshCollider::DepthInside(const Vec3& point) const {
  auto h = hull();
  if (!h || !h->valid() || h->planes.empty()) return 0.f;
  const Vec3 local = node().InverseTransformPoint(point);
  float depth = std::numeric_limits<float>::infinity();
  for (const Vec4& p : h->planes) depth = std::min(depth, p.w - glm::dot(Vec3(p), local));
  return std::isfinite(depth) && depth > 0.f ? depth * SmallestScale(node()) : 0.f;
}

Vec3 MeshCollider::ClosestPoint(const Vec3& point) const {
  auto h = hull();
  if (!h || !h->valid()) return Collider::ClosestPoint(point);
  // Inside the hull's planes (in the mesh's frame: any affine map keeps what is inside) is
  // inside the hull.
  if (!h->planes.empty()) {
    const Vec3 local = node().InverseTransformPoint(point);
    if (std::isfinite(local.x) && std::isfinite(local.y) && std::isfinite(local.z) &&
        std::all_of(h->planes.begin(), h->planes.end(),
                    [&](const Vec4& p) { return glm::dot(Vec3(p), local) <= p.w; }))
      return point;
  }
  // GJK between the hull (in world space, without margin) and the point.
  const uint64_t poseVersion = node().poseVersion();
  if (!worldHull_ || worldHull_->hull != h || worldHull_->poseVersion != poseVersion) {
    const Mat4& m = node().localToWorld();
    auto cache = std::make_unique<WorldHull>();
    cache->hull = h;
    cache->poseVersion = poseVersion;
    for (const Vec3& v : h->vertices) cache->shape.addPoint(Bt(TransformPoint(m, v)), false);
    cache->shape.recalcLocalAabb();
    cache->shape.setMargin(0.f);
    worldHull_ = std::move(cache);
  }
  const btConvexHullShape& shape = worldHull_->shape;
  btSphereShape probe(0.f);
  btTransform identity = btTransform::getIdentity();
  btTransform at = btTransform::getIdentity();
  at.setOrigin(Bt(point));
  btGjkEpaSolver2::sResults result;
  if (!btGjkEpaSolver2::Distance(&shape, identity, &probe, at, btVector3(1.f, 0.f, 0.f), result))
    return point;  // inside (or touching)
  return Gd(result.witnesses[0]);
}

// ---- Rigidbody

namespace {
btRigidBody* BodyOf(Rigidbody& rb, bool create) {
  if (!rb.isActiveAndEnabled()) return nullptr;
  PhysicsWorld& pw = PhysicsWorld::Of(rb.world());
  BodyEntry* e = pw.impl().Find(rb);
  if (!e) return nullptr;
  if (create && (!e->body || e->dirty)) pw.SyncTransforms();
  return e->body.get();
}

// A property the body is built from changed: the next sync rebuilds it.
void MarkBodyDirty(Rigidbody& rb) {
  if (!rb.isActiveAndEnabled()) return;
  PhysicsWorld::Impl& m = PhysicsWorld::Of(rb.world()).impl();
  if (BodyEntry* e = m.Find(rb)) {
    e->dirty = true;
    m.structureChanged = true;
  }
}
// The body's move is applied at the next step.
void ListMove(Rigidbody& rb) {
  if (!rb.isActiveAndEnabled()) return;
  PhysicsWorld::Impl& m = PhysicsWorld::Of(rb.world()).impl();
  if (BodyEntry* e = m.Find(rb)) m.ListMove(*e);
}

// Wakes the body; a kinematic one stays awake until a step that it was not moved before.
void WakeBody(Rigidbody& rb, btRigidBody& b) {
  b.activate(true);
  PhysicsWorld::Impl& m = PhysicsWorld::Of(rb.world()).impl();
  if (BodyEntry* e = m.Find(rb)) m.ListAwake(*e);
}
}  // namespace

void Rigidbody::OnEnable() { PhysicsWorld::Of(world()).Register(*this); }
void Rigidbody::OnDisable() { PhysicsWorld::Of(world()).Unregister(*this); }

void Rigidbody::SetMass(float kg) {
  mass_ = kg;
  MarkBodyDirty(*this);
}
void Rigidbody::SetIsKinematic(bool k) {
  isKinematic_ = k;
  MarkBodyDirty(*this);
}
void Rigidbody::SetUseGravity(bool g) {
  useGravity_ = g;
  MarkBodyDirty(*this);
}

void Rigidbody::SetFreezeRotation(bool f) {
  freezeRotation_ = f;
  MarkBodyDirty(*this);
}

Vec3 Rigidbody::velocity() const {
  if (auto* b = BodyOf(const_cast<Rigidbody&>(*this), false)) return Gd(b->getLinearVelocity());
  return pendingVelocity_;
}
void Rigidbody::SetVelocity(const Vec3& v) {
  pendingVelocity_ = v;
  if (auto* b = BodyOf(*this, false)) {
    b->setLinearVelocity(Bt(v));
    WakeBody(*this, *b);
  }
}
Vec3 Rigidbody::angularVelocity() const {
  if (auto* b = BodyOf(const_cast<Rigidbody&>(*this), false)) return Gd(b->getAngularVelocity());
  return pendingAngularVelocity_;
}
void Rigidbody::SetAngularVelocity(const Vec3& w) {
  pendingAngularVelocity_ = w;
  if (auto* b = BodyOf(*this, false)) {
    b->setAngularVelocity(Bt(w));
    WakeBody(*this, *b);
  }
}

void Rigidbody::MovePosition(const Vec3& p) {
  movePosition_ = p;
  ListMove(*this);
}
void Rigidbody::MoveRotation(const Quat& r) {
  moveRotation_ = r;
  ListMove(*this);
}

void Rigidbody::AddForce(const Vec3& force, ForceMode mode) {
  btRigidBody* b = BodyOf(*this, true);
  if (!b || isKinematic_) return;
  b->activate(true);
  switch (mode) {
    case ForceMode::Force:
      b->applyCentralForce(Bt(force));
      break;
    case ForceMode::Impulse:
      b->applyCentralImpulse(Bt(force));
      break;
    case ForceMode::VelocityChange:
      b->setLinearVelocity(b->getLinearVelocity() + Bt(force));
      break;
  }
}

void Rigidbody::AddForceAtPosition(const Vec3& force, const Vec3& worldPoint, ForceMode mode) {
  btRigidBody* b = BodyOf(*this, true);
  if (!b || isKinematic_) return;
  b->activate(true);
  const btVector3 rel = Bt(worldPoint) - b->getCenterOfMassPosition();
  switch (mode) {
    case ForceMode::Force:
      b->applyForce(Bt(force), rel);
      break;
    case ForceMode::Impulse:
      b->applyImpulse(Bt(force), rel);
      break;
    case ForceMode::VelocityChange:
      b->applyImpulse(Bt(force) / b->getInvMass(), rel);
      break;
  }
}

void Rigidbody::WakeUp() {
  if (auto* b = BodyOf(*this, false)) WakeBody(*this, *b);
}

}  // namespace engine
