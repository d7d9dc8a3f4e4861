#include "platform/engine/component.h"

#include "platform/engine/node.h"
#include "platform/engine/scheduler.h"
#include "platform/engine/world.h"

namespace engine {

bool Component::isActiveAndEnabled() const {
  return enabled_ && node_ && node_->activeInHierarchy();
}

void Component::SetEnabled(bool e) {
  if (enabled_ == e) return;
  enabled_ = e;
  if (!node_ || !node_->activeInHierarchy() || IsDestroying()) return;
  Scheduler& s = world_->scheduler();
  if (e) {
    if (!awoken_) {
      awoken_ = true;
      if (hooks_ & kAwake) Awake();
    }
    if (!live_ && enabled_) {
      live_ = true;
      if (hooks_ & kOnEnable) OnEnable();
      s.Enlist(*this);
      if (!started_) s.QueueStart(*this);
    }
  } else if (live_) {
    live_ = false;
    s.Delist(*this);
    if (hooks_ & kOnDisable) OnDisable();
  }
}

RoutineId Component::StartRoutine(Routine routine) {
  return world_->scheduler().StartRoutine(*this, std::move(routine));
}

void Component::StopRoutine(RoutineId id) { world_->scheduler().StopRoutine(id); }

void Component::StopAllRoutines() { world_->scheduler().StopRoutinesOf(*this); }

}  // namespace engine
