/*
 * Carries a component through its life and hands the per-frame work to the world's scheduler.
 * Invoke skips hooks the type does not override and turns an exception into a log line. SetEnabled
 * goes through Awake, OnEnable, the scheduler's lists and a queued Start on the way up, and leaves
 * the lists before OnDisable on the way down.
 */
#include "platform/engine/component.h"

#include "platform/engine/node.h"
#include "platform/engine/scheduler.h"
#include "platform/engine/world.h"

#include <exception>
#include <typeinfo>

namespace engine {

void Component::Invoke(Hook hook) {
  if (!(hooks_ & hook)) return;
  const char* name = "?";
  try {
    switch (hook) {
      case kAwake: name = "Awake"; Awake(); break;
      case kOnEnable: name = "OnEnable"; OnEnable(); break;
      case kStart: name = "Start"; Start(); break;
      case kFixedUpdate: name = "FixedUpdate"; FixedUpdate(); break;
      case kUpdate: name = "Update"; Update(); break;
      case kLateUpdate: name = "LateUpdate"; LateUpdate(); break;
      case kOnDisable: name = "OnDisable"; OnDisable(); break;
      case kOnDestroy: name = "OnDestroy"; OnDestroy(); break;
    }
  } catch (const std::exception& e) {
    world_->log().Error("{0} of {1} on '{2}' failed: {3}", name, typeid(*this).name(), node_->name, e.what());
  } catch (...) {
    world_->log().Error("{0} of {1} on '{2}' failed", name, typeid(*this).name(), node_->name);
  }
}

bool Component::isActiveAndEnabled() const {
  return enabled_ && node_ && node_->activeInHierarchy();
}

void Component::SetEnabled(bool e) {
  if (enabled_ == e) return;
  enabled_ = e;
  // On an inactive node only the flag changes; Node::UpdateActiveInHierarchy acts on it when the
  // node becomes active.
  if (!node_ || !node_->activeInHierarchy() || IsDestroying()) return;
  Scheduler& s = world_->scheduler();
  if (e) {
    if (!awoken_) {
      awoken_ = true;
      Invoke(kAwake);
    }
    // Awake may have disabled the component again, so the flag is read a second time.
    if (!live_ && enabled_) {
      live_ = true;
      Invoke(kOnEnable);
      s.Enlist(*this);
      if (!started_) s.QueueStart(*this);
    }
  } else if (live_) {
    live_ = false;
    s.Delist(*this);
    Invoke(kOnDisable);
  }
}

void Component::Sleep() { world_->scheduler().Sleep(*this); }

void Component::SleepUntilMoved() {
  // A pose that is up to date hears of every later change, an ancestor's included (a change
  // stops spreading at nodes whose poses nobody has read since the last one).
  node_->localToWorld();
  world_->scheduler().Sleep(*this);
  // The scheduler may leave the component awake, and then a later move has nothing to wake.
  if (!asleep_) return;
  wakeOnMove_ = true;
  node_->moveSleepers_ = true;
}

void Component::Wake() { world_->scheduler().Wake(*this); }

RoutineId Component::StartRoutine(Routine routine) {
  return world_->scheduler().StartRoutine(*this, std::move(routine));
}

void Component::StopRoutine(RoutineId id) { world_->scheduler().StopRoutine(id); }

void Component::StopAllRoutines() { world_->scheduler().StopRoutinesOf(*this); }

}  // namespace engine
