/*
 * Turns collider contacts and a grip value into holding, moving and releasing one object. Enter
 * and exit calls maintain a counted candidate list, which is searched only at the moment the grip
 * closes. Each step takes the hand pose, derives velocities from the previous one, carries the
 * held object along and then evaluates the grip, so a release passes on velocities that are
 * already up to date. Taking hold goes through GrabAtPoint and letting go through
 * GrabbableRelease, which keep this hand's record and the grabbable's own in agreement.
 */
#include "platform/vr/grabber.h"

#include "platform/engine/node.h"
#include "platform/engine/world.h"
#include "platform/vr/camera_rig.h"
#include "platform/vr/grabbable.h"

#include <glm/gtc/quaternion.hpp>

#include <algorithm>
#include <limits>

namespace engine {

namespace {

// The grabbable on the collider's node or its nearest ancestor. Exits also find one that is
// being destroyed (its colliders leave the volumes as it goes).
Grabbable* GrabbableOf(Component& collider, bool includeDestroying = false) {
  if (!includeDestroying) return collider.node().GetComponentInParent<Grabbable>(true);
  for (Node* n = &collider.node(); n; n = n->parent())
    for (const auto& c : n->components())
      if (auto* g = dynamic_cast<Grabbable*>(c.get())) return g;
  return nullptr;
}

}  // namespace

Grabbable* Grabber::FindGrabbable(Component& collider) { return GrabbableOf(collider); }

Grabbable* Grabber::grabbedObject() const { return grabbed_.get(); }

int Grabber::ContactCount(const Grabbable* grabbable) const {
  for (const GrabCandidate& c : candidates_)
    if (c.grabbable.get() == grabbable && grabbable) return c.contacts;
  return 0;
}

bool Grabber::HasLiveCandidate() const {
  return std::any_of(candidates_.begin(), candidates_.end(),
                     [](const GrabCandidate& c) { return static_cast<bool>(c.grabbable); });
}

// ---- contacts

void Grabber::OnGrabVolumeEnter(Component& collider) {
  Grabbable* g = GrabbableOf(collider);
  if (!g) return;
  // One entry per grabbable, however many of its colliders touch: two touching colliders give a
  // count of 2, and the entry goes only after both have left.
  for (GrabCandidate& c : candidates_)
    if (c.grabbable.get() == g) {
      ++c.contacts;
      return;
    }
  candidates_.push_back(GrabCandidate{g, 1});
}

void Grabber::OnGrabVolumeExit(Component& collider) {
  Grabbable* g = GrabbableOf(collider, true);
  if (!g) return;
  for (auto it = candidates_.begin(); it != candidates_.end(); ++it)
    if (it->grabbable.get() == g) {
      // erase invalidates the iterator, so the loop must end here.
      if (--it->contacts <= 0) candidates_.erase(it);
      return;
    }
}

// ---- per step

Node* Grabber::AnchorToFollow() const {
  if (Node* a = handAnchor.get()) return a;
  if (CameraRig* rig = rig_.get()) return rig->handAnchor(controller);
  return nullptr;
}

// Also handles a change of rig: a disabled one is dropped and a replacement is sought in the same
// call, while a destroyed one reads as null and is replaced likewise.
void Grabber::FollowRig(bool follow) {
  CameraRig* current = rig_.get();
  if (!follow || (current && !current->isActiveAndEnabled())) {
    rigSubscription_.Reset();
    rig_.reset();
    if (!follow) return;
    current = nullptr;
  }
  if (current) return;
  if (CameraRig* rig = CameraRig::Find(world())) {
    rig_ = rig;
    rigSubscription_ = rig->UpdatedAnchors.Subscribe([this](CameraRig&) {
      if (isActiveAndEnabled() && !operatingWithoutCameraRig) OnUpdatedAnchors();
    });
  }
}

void Grabber::AttachVolumes(bool attach) {
  VrRuntime* vr = world().GetSystem<VrRuntime>();
  GrabCandidateSource* source = vr ? vr->candidateSource() : nullptr;
  // Detaching first keeps a refresh from attaching this hand twice. Without a source attached_
  // stays false, and FixedUpdate tries again in the next step.
  if (attached_ && source) source->Detach(*this);
  attached_ = false;
  if (attach && source) {
    source->Attach(*this);
    attached_ = true;
  }
}

void Grabber::RefreshGrabVolumes() { AttachVolumes(true); }

void Grabber::OnDestroy() { AttachVolumes(false); }

void Grabber::FixedUpdate() {
  if (!attached_) AttachVolumes(true);
  // An object can vanish without an exit call for each contact, so dead entries are swept out
  // here.
  std::erase_if(candidates_, [](const GrabCandidate& c) {
    const Grabbable* g = c.grabbable.get();
    return !g || g->IsDestroying();
  });
  if (operatingWithoutCameraRig) {
    FollowRig(false);
    OnUpdatedAnchors();
  } else {
    // Subscribes to the rig once there is one; its next physics step drives this hand.
    FollowRig(true);
  }
}

void Grabber::OnUpdatedAnchors() {
  if (!operatingWithoutCameraRig)
    if (Node* anchor = AnchorToFollow()) node().SetPose(anchor->position(), anchor->rotation());

  const Vec3 pos = node().position();
  const Quat rot = node().rotation();
  const Time& t = world().time();
  const float dt = t.inFixedStep ? t.fixedDeltaTime : t.deltaTime;
  // The first step after enabling only records the pose, as there is nothing to measure against.
  // Moving 0.02 m in a step of 0.02 s gives 1 m/s.
  if (hasLastPose_ && dt > 0.f) {
    linearVelocity_ = (pos - lastPosition_) / dt;
    Quat delta = rot * Inverse(lastRotation_);
    // A quaternion and its negative are the same rotation, but a negative w yields the long way
    // round: a turn read as 350 degrees becomes 10 degrees about the opposite axis.
    if (delta.w < 0.f) delta = -delta;
    const float angle = glm::angle(delta);
    // The axis of a near-zero rotation carries no meaning, so such a step counts as no spin.
    angularVelocity_ = angle > 1e-6f ? glm::axis(delta) * (angle * kRad2Deg / dt) : Vec3(0.f);
  }
  lastPosition_ = pos;
  lastRotation_ = rot;
  hasLastPose_ = true;

  MoveGrabbedObject(pos, rot, false);

  // Hysteresis: the hand closes at grabBegin and opens again only at grabEnd.
  lastFlex_ = GetGripFlex();
  // With the default thresholds, 0.5 on the way up does nothing, 0.6 closes, 0.4 still holds and
  // 0.35 opens. GrabBegin runs once per closing, so a hand that closed on nothing must open before
  // it can grab.
  if (!gripClosed_ && lastFlex_ >= grabBegin) {
    gripClosed_ = true;
    GrabBegin();
  } else if (gripClosed_ && lastFlex_ <= grabEnd) {
    gripClosed_ = false;
    GrabEnd();
  }
}

float Grabber::GetGripFlex() const {
  VrRuntime* vr = world().GetSystem<VrRuntime>();
  return vr && vr->isConnected(controller) ? vr->handTrigger(controller) : 0.f;
}

Vec3 Grabber::GripPosition() const {
  if (Node* g = gripTransform.get()) return g->position();
  return node().position();
}

Vec3 Grabber::ClosestPoint(const Component& grabPoint, const Vec3& point) const {
  if (VrRuntime* vr = world().GetSystem<VrRuntime>())
    if (GrabCandidateSource* source = vr->candidateSource())
      return source->ClosestPoint(grabPoint, point);
  return grabPoint.node().position();
}

// Compares squared distances over the live grab points of all usable candidates and grabs after
// the loop, so hooks run by the grab cannot disturb the iteration over candidates_.
void Grabber::GrabBegin() {
  const Vec3 grip = GripPosition();
  float best = std::numeric_limits<float>::infinity();
  Grabbable* bestGrabbable = nullptr;
  Component* bestPoint = nullptr;
  VrRuntime* vr = world().GetSystem<VrRuntime>();
  GrabCandidateSource* source = vr ? vr->candidateSource() : nullptr;
  for (const GrabCandidate& c : candidates_) {
    Grabbable* g = c.grabbable.get();
    if (!g || !g->isActiveAndEnabled() || c.contacts <= 0) continue;
    if (g->isGrabbed() && g->grabbedBy() != this && !g->allowOffhandGrab) continue;
    for (Component* point : g->LiveGrabPoints()) {
      if (!point->node().activeInHierarchy()) continue;
      // A point that cannot come nearer than the best so far is not measured (only a nearer
      // one replaces it).
      if (source && best < std::numeric_limits<float>::infinity()) {
        // best is squared, so the bound is squared too: with best = 0.04 (0.2 m), a point at least
        // 0.25 m away gives 0.0625 and is skipped.
        const float atLeast = source->DistanceAtLeast(*point, grip);
        if (atLeast * atLeast >= best) continue;
      }
      // A grip inside a collider is as far from it as from its nearest face: where colliders
      // overlap (an assembled group reaching over a loose piece), the one whose surface the
      // hand touches is taken, not whichever contains the hand and comes first.
      const Vec3 d = ClosestPoint(*point, grip) - grip;
      float d2 = glm::dot(d, d);
      // Zero distance means the grip is inside. Depths of 0.05 and 0.01 m become 0.0025 and
      // 0.0001, so the shallower collider wins.
      if (d2 == 0.f && source) {
        const float depth = source->DepthInside(*point, grip);
        d2 = depth * depth;
      }
      // Strictly less, so on a tie the point met first stays chosen.
      if (d2 < best) {
        best = d2;
        bestGrabbable = g;
        bestPoint = point;
      }
    }
  }
  if (bestGrabbable) GrabAtPoint(*bestGrabbable, bestPoint);
}

void Grabber::GrabAtPoint(Grabbable& grabbable, Component* grabPoint) {
  // Taking the object already held changes nothing, even with a different grab point: offsets and
  // grab count stay.
  if (grabbed_.get() == &grabbable) return;
  if (grabbed_) GrabbableRelease(Vec3(0.f), Vec3(0.f));
  // The other hand lets go before this one records its hold, so the object's GrabEnd comes before
  // its new GrabBegin.
  if (Grabber* other = grabbable.grabbedBy(); other && other != this)
    other->OffhandGrabbed(grabbable);
  grabbed_ = &grabbable;
  grabbedPoint_ = grabPoint;
  ++grabsBegun_;
  const Quat handRot = node().rotation();
  const Quat inv = Inverse(handRot);
  // Offsets are in the hand's own frame: an unrotated hand at (1,0,0) and an object at (1,0,0.1)
  // give (0,0,0.1), and moving the hand to (2,0,0) puts the object at (2,0,0.1).
  grabbedObjectPosOff = inv * (grabbable.node().position() - node().position());
  grabbedObjectRotOff = Normalized(inv * grabbable.node().rotation());
  // Called last, because the hook may let go at once and must find this hand's state complete.
  grabbable.GrabBegin(*this, grabPoint);
}

void Grabber::MoveGrabbedObject(const Vec3& position, const Quat& rotation, bool) {
  Grabbable* g = grabbed_.get();
  if (!g) return;
  g->node().SetPose(position + rotation * grabbedObjectPosOff,
                    Normalized(rotation * grabbedObjectRotOff));
}

void Grabber::GrabEnd() {
  if (grabbed_) GrabbableRelease(linearVelocity_, angularVelocity_);
}

void Grabber::GrabbableRelease(const Vec3& linearVelocity, const Vec3& angularVelocity) {
  Grabbable* g = grabbed_.get();
  // Cleared before the object's GrabEnd runs, so a release requested from inside that hook finds
  // nothing held and does not recurse. The owner check leaves alone an object that no longer names
  // this hand as its holder.
  grabbed_.reset();
  grabbedPoint_.reset();
  if (g && g->grabbedBy() == this) g->GrabEnd(linearVelocity, angularVelocity);
}

void Grabber::ForceRelease(Grabbable* grabbable) {
  if (!grabbed_) return;
  if (grabbable && grabbed_.get() != grabbable) return;
  GrabbableRelease(Vec3(0.f), Vec3(0.f));
}

void Grabber::OffhandGrabbed(Grabbable& grabbable) {
  if (grabbed_.get() == &grabbable) GrabbableRelease(Vec3(0.f), Vec3(0.f));
}

void Grabber::SetVibration(float frequency, float amplitude) {
  if (VrRuntime* vr = world().GetSystem<VrRuntime>())
    vr->SetControllerVibration(frequency, amplitude, controller);
}

// ---- lifecycle

void Grabber::OnEnable() {
  if (VrRuntime* vr = world().GetSystem<VrRuntime>())
    focusSubscription_ = vr->InputFocusLost.Subscribe([this] {
      if (isActiveAndEnabled()) OnInputFocusLost();
    });
}

// Candidates are kept, since contacts go on being counted while disabled. Resetting gripClosed_
// lets a grip that is still pressed count as a new closing after enabling, and resetting
// hasLastPose_ keeps the pose gap out of the velocity.
void Grabber::OnDisable() {
  focusSubscription_.Reset();
  FollowRig(false);
  ForceRelease();
  gripClosed_ = false;
  hasLastPose_ = false;
}

}  // namespace engine
