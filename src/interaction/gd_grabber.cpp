/*
 * Adds pulling from afar, smoothed holding and haptics to the base grabber. Each FixedUpdate runs
 * the base step and then UpdatePull, which either draws the candidate towards the hand or casts
 * the aiming ray to find one. GrabBegin turns a recent candidate into a pull, contact with the
 * grab volumes turns the pull into a grab through GrabObject, and GrabEnd cancels both. The
 * candidate, its time stamp and its pull point belong together and are set in one place, because
 * the beam, the age test and the pull all rely on them.
 */
#include "interaction/gd_grabber.h"

#include "interaction/pull_beam.h"
#include "platform/engine/node.h"
#include "platform/engine/world.h"
#include "platform/physics/colliders.h"
#include "platform/physics/physics_world.h"
#include "platform/physics/rigidbody.h"
#include "platform/vr/grabbable.h"
#include "puzzle/puzzle_piece.h"

#include <algorithm>

namespace gildrave {

using engine::Grabbable;
using engine::Node;
using engine::Quat;
using engine::Vec3;

namespace {

constexpr float kPullRayLength = 100.f;
constexpr float kTickSeconds = 0.001f;
constexpr float kTickFrequency = 0.5f;
constexpr float kTickAmplitude = 1.f;

// The piece's body when it has one on its own node.
engine::Rigidbody* BodyOf(Grabbable& g) { return g.node().GetComponent<engine::Rigidbody>(); }

}  // namespace

double GDGrabber::Now() const {
  const engine::Time& t = world().time();
  return t.inFixedStep ? t.fixedTime : t.time;
}

bool GDGrabber::HasRecentPullCandidate() const {
  // The comparison is strict: with a keep-alive of 1, a hit at 12.0 still counts at 12.9 but not
  // at 13.0.
  return pullCandidate && Now() - pullCandidatePickedAt < pullCandidateKeepAlive;
}

void GDGrabber::GrabObject(Grabbable* grabbable) {
  if (!grabbable) {
    world().log().Error("[GDGrabber] Attempted to grab null grabbable");
    return;
  }
  const std::vector<engine::Component*> points = grabbable->LiveGrabPoints();
  if (points.empty()) {
    world().log().Error("[GDGrabber] Attempted to grab a grabbable ({0}) with no grab points!",
                        grabbable->node().name);
    return;
  }
  GrabAtPoint(*grabbable, points.front());
}

// ---- slots

float GDGrabber::GetGripFlex() const {
  return ForcedGripFlex >= 0.f ? ForcedGripFlex : Grabber::GetGripFlex();
}

void GDGrabber::GrabBegin() {
  // A press taken by something in reach (a menu item lets go at once) pulls nothing.
  const uint64_t before = grabsBegun();
  Grabber::GrabBegin();
  // An empty hand alone does not prove that nothing was taken; the unchanged count rules out a
  // grab that began and ended inside the base call.
  if (!grabbedObject() && grabsBegun() == before && HasRecentPullCandidate()) pulling = true;
}

// Opening the hand also forgets the candidate, so the next pull needs a new ray hit, even within
// the keep-alive time.
void GDGrabber::GrabEnd() {
  Grabber::GrabEnd();
  pulling = false;
  pullCandidate.reset();
}

void GDGrabber::MoveGrabbedObject(const Vec3& position, const Quat& rotation, bool forceTeleport) {
  Grabbable* held = grabbedObject();
  if (!held) return;
  Node& n = held->node();
  // The offsets are in the hand's frame, so the hand's rotation is applied to them before they are
  // added.
  const Vec3 targetPosition = position + rotation * grabbedObjectPosOff;
  const Quat targetRotation = engine::Normalized(rotation * grabbedObjectRotOff);
  if (forceTeleport) {
    n.SetPose(targetPosition, targetRotation);
    return;
  }
  const engine::Time& t = world().time();
  // The smoothing rates are per second, so dt must be the length of the step this call falls in.
  const float dt = t.inFixedStep ? t.fixedDeltaTime : t.deltaTime;
  const Vec3 current = n.position();
  // Covers a share of the remaining gap: a rate of 20 over 0.02 s gives 0.4, so a gap of 10 cm
  // shrinks to 6 cm. The clamp stops a high rate from overshooting and lets it land exactly on the
  // target.
  const Vec3 moved =
      current + (targetPosition - current) * std::clamp(smoothMovementAmount * dt, 0.f, 1.f);
  const Quat turned =
      engine::Slerp(n.rotation(), targetRotation, std::clamp(smoothRotationAmount * dt, 0.f, 1.f));
  if (engine::Rigidbody* body = BodyOf(*held); body && body->isActiveAndEnabled()) {
    body->MovePosition(moved);
    body->MoveRotation(turned);
  } else {
    n.SetPose(moved, turned);
  }
}

void GDGrabber::OnGrabVolumeEnter(engine::Component& collider) {
  Grabbable* g = FindGrabbable(collider);
  // Must be read before the base call counts this contact: 1 here means that the new contact is
  // the second.
  const int before = g ? ContactCount(g) : 0;
  // The base keeps the count (also for a disabled grabbable, so that exits stay balanced).
  Grabber::OnGrabVolumeEnter(collider);
  if (!g || !g->enabled()) return;
  // A piece brushing one grab volume is common; a second simultaneous contact means the hand
  // closes around it, which is what the tick tells the player.
  if (before == 1) {
    StopVibration();
    VibrateForSeconds(kTickSeconds, kTickFrequency, kTickAmplitude);
  }
}

// ---- per frame and per physics step

Vec3 GDGrabber::WorldPullPoint() const {
  // Converting the local point on each call lets it follow the piece as it moves and turns.
  // Without a candidate the result is the world origin, so callers check for one first.
  Grabbable* g = pullCandidate.get();
  return g ? g->node().TransformPoint(pullPoint) : Vec3(0.f);
}

void GDGrabber::Update() {
  Grabber::Update();
  PullBeam* beam = pullBeam.get();
  if (!beam) return;
  if (pullCandidate && (pulling || pullCandidateIsFresh)) {
    const Vec3 p = WorldPullPoint();
    Node& beamNode = beam->node();
    // Measured from the beam's own node, which need not sit where the hand or the ray starts.
    beam->length = glm::length(p - beamNode.position());
    // A pulled piece need not stay on the aiming line, so the beam turns to it; while aiming it
    // goes back to its rest direction.
    if (pulling)
      beamNode.LookAt(p);
    else
      beamNode.SetLocalRotation(engine::QuatIdentity());
    beam->visible = true;
  } else {
    beam->visible = false;
  }
}

void GDGrabber::FixedUpdate() {
  Grabber::FixedUpdate();
  if (isActiveAndEnabled()) UpdatePull();
}

// A pull still under way returns early and casts no ray. A pull that ends in this step falls
// through to the aiming part, which can pick a new candidate at once if the hand is still empty.
void GDGrabber::UpdatePull() {
  const float dt = world().time().fixedDeltaTime;
  if (pulling) {
    Grabbable* g = pullCandidate.get();
    if (!g || g->IsDestroying() || g->node().IsDestroying() || g->isGrabbed()) {
      // Gone or taken by the other hand: the pull ends without a word.
      pullCandidate.reset();
      pulling = false;
    } else if (ContactCount(g) > 0) {
      world().log().Info("[GDGrabber] pulled object now in range, grabbing");
      GrabObject(g);
      // Ends the pull whether or not the grab worked, so a piece without grab points is not tried
      // again in every step.
      pulling = false;
      pullCandidate.reset();
    } else {
      const Vec3 p = WorldPullPoint();
      // Measured from the pull point, so the spot that the ray hit comes to the hand, not the
      // piece's origin.
      const Vec3 toHand = pullDirection ? pullDirection->position() - p : node().position() - p;
      const float distance = glm::length(toHand);
      // A zero distance gives a zero direction; dividing by it would put NaN into the piece's
      // position.
      const Vec3 d = distance > 0.f ? toHand / distance : Vec3(0.f);
      // At 144 and a step of 0.02 s this is 2.88: a distance of 5 m is covered in two steps when
      // the piece is moved directly.
      const float step = distancePullSpeed * dt;
      engine::Rigidbody* body = BodyOf(*g);
      if (pullWithPhysics && body) {
        // Here the step is a change of velocity, so speed builds up from one physics step to the
        // next and distancePullSpeed acts as an acceleration.
        body->AddForceAtPosition(d * step, p, engine::ForceMode::VelocityChange);
      } else {
        // One step never carries the piece past the hand: a piece that overshot would swing
        // back and forth around the hand without ever reaching the grab volumes.
        const Vec3 target = g->node().position() + d * std::min(step, distance);
        if (body && body->isActiveAndEnabled())
          body->MovePosition(target);
        else
          g->node().SetPosition(target);
      }
      return;
    }
  }

  Node* aim = pullDirection.get();
  if (!aim) return;
  // Cleared ahead of the early returns, so a busy hand or a miss hides the beam while the
  // candidate itself stays and ages.
  pullCandidateIsFresh = false;
  if (grabbedObject() || HasLiveCandidate()) return;
  auto* physics = world().GetSystem<engine::PhysicsWorld>();
  if (!physics) return;
  engine::RaycastHit hit;
  if (!physics->Raycast(aim->position(), aim->forward(), hit, kPullRayLength, engine::kAllLayers,
                        engine::QueryTriggerInteraction::Ignore))
    return;  // a miss lets the candidate age
  if (hit.distance < distancePullMinimumDistance || !hit.collider) return;
  engine::Rigidbody* body = hit.rigidbody();
  // A collider may belong to a body on another node; the grabbable and the piece are looked up on
  // the body's node.
  Node& hitNode = body ? body->node() : hit.collider->node();
  Grabbable* g = hitNode.GetComponent<Grabbable>();
  if (!g || !hitNode.GetComponent<PuzzlePiece>()) return;
  pullCandidate = g;
  pullCandidatePickedAt = Now();
  pullCandidateIsFresh = true;
  pullPoint = hitNode.InverseTransformPoint(hit.point);
}

// ---- vibration

void GDGrabber::Vibrate(float frequency, float amplitude) { SetVibration(frequency, amplitude); }

void GDGrabber::StopVibration() { SetVibration(0.f, 0.f); }

// A stop does not know which start it belongs to: a vibration of 0.1 s begun 0.2 s into one of 1 s
// silences the hand at about 0.3 s.
engine::Routine GDGrabber::VibrateFor(float seconds, float frequency, float amplitude) {
  Vibrate(frequency, amplitude);
  co_await engine::WaitSeconds{seconds};
  StopVibration();
}

engine::RoutineId GDGrabber::VibrateForSeconds(float seconds, float frequency, float amplitude) {
  return StartRoutine(VibrateFor(seconds, frequency, amplitude));
}

engine::RoutineId GDGrabber::VibrateNTimes(int numberOfVibrations, float frequency,
                                           float amplitude) {
  // At frequency 0.5 the rate is 240 per second, so 24 vibrations last 0.1 s.
  const float seconds =
      static_cast<float>(numberOfVibrations) / (160.f * frequency + 160.f);
  return StartRoutine(VibrateFor(seconds, frequency, amplitude));
}

engine::Routine GDGrabber::ClatterRoutine(int clicks, float interval, float frequency,
                                          float amplitude) {
  // Only the time switched on is waited for, so five clicks of 0.05 s take about 0.25 s in all.
  for (int i = 0; i < clicks; ++i) {
    Vibrate(frequency, amplitude);
    co_await engine::WaitSeconds{interval};
    StopVibration();
  }
}

engine::RoutineId GDGrabber::Clatter(int clicks, float interval, float frequency,
                                     float amplitude) {
  if (clicks <= 0) return 0;
  return StartRoutine(ClatterRoutine(clicks, interval, frequency, amplitude));
}

engine::Routine GDGrabber::StopAfter(float duration) {
  // Whatever vibration is on when the wait ends is stopped, even one started after this call.
  co_await engine::WaitSeconds{duration};
  StopVibration();
}

engine::RoutineId GDGrabber::StopVibrationInSeconds(float duration) {
  return StartRoutine(StopAfter(duration));
}

}  // namespace gildrave
