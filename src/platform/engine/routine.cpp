#include "platform/engine/routine.h"

#include "platform/engine/world.h"

#include <stdexcept>

namespace engine {

bool Routine::Advance(Handle h) {
  auto& p = h.promise();
  if (p.child) {
    if (!Advance(p.child)) return false;
    // The child finished: the awaiting routine continues in the same frame.
  } else if (p.wait && !p.wait()) {
    return false;
  }
  p.wait = nullptr;
  h.resume();
  return h.done();
}

bool Routine::Awaiter::await_suspend(Handle awaiting) {
  parent = awaiting;
  child.promise().world = awaiting.promise().world;
  // A nested routine runs at once up to its first wait, as a routine started directly does.
  if (Advance(child)) return false;
  awaiting.promise().child = child;
  return true;
}

void Routine::Awaiter::await_resume() {
  if (parent) parent.promise().child = {};
  if (child && child.promise().error) std::rethrow_exception(child.promise().error);
}

World& CurrentRoutineWorld(Routine::Handle h) {
  if (!h.promise().world) throw std::logic_error("a routine waited on time outside a world");
  return *h.promise().world;
}

void WaitSeconds::await_suspend(Routine::Handle h) {
  World& w = CurrentRoutineWorld(h);
  double until = w.time().time + seconds;
  h.promise().wait = [&w, until] { return w.time().time >= until; };
}

void WaitRealSeconds::await_suspend(Routine::Handle h) {
  World& w = CurrentRoutineWorld(h);
  double until = w.time().unscaledTime + seconds;
  h.promise().wait = [&w, until] { return w.time().unscaledTime >= until; };
}

}  // namespace engine
