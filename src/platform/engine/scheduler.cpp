/*
 * Runs the per-frame hooks, pending Starts and coroutines of a World's components. A live
 * component sits in one list per hook it has, and a walk over a list first drains the Start queue,
 * then calls the hook on entries that have started. Removing a component only nulls its list
 * entry, which is compacted after a walk; stopping a routine only flags it, and its frame is
 * destroyed once nothing is being stepped. The lists, their parallel order arrays and each
 * component's slot indices must change together.
 */
#include "platform/engine/scheduler.h"

#include "platform/engine/node.h"
#include "platform/engine/world.h"

#include <algorithm>

namespace engine {

namespace {
// Indexed by List; each value is the bit tested in a component's hooks_.
constexpr uint8_t kListHook[3] = {8 /*FixedUpdate*/, 16 /*Update*/, 32 /*LateUpdate*/};
}

Scheduler::~Scheduler() {
  for (auto& e : routines_) e.handle.destroy();
  for (auto& e : incoming_) e.handle.destroy();
}

void Scheduler::Enlist(Component& c) {
  // A component in no list gets a number above all earlier ones, so appending keeps orders_
  // sorted, which the binary search in Insert relies on.
  if (c.slot_[0] < 0 && c.slot_[1] < 0 && c.slot_[2] < 0) c.order_ = ++lastOrder_;
  c.asleep_ = c.wakeOnMove_ = false;
  for (int l = 0; l < 3; ++l) {
    if (!(c.hooks_ & kListHook[l]) || c.slot_[l] >= 0) continue;
    c.slot_[l] = static_cast<int>(lists_[l].size());
    lists_[l].push_back(&c);
    orders_[l].push_back(c.order_);
  }
}

void Scheduler::Unlist(Component& c) {
  for (int l = 0; l < 3; ++l) {
    if (c.slot_[l] < 0) continue;
    // Nulled rather than erased, so a walk in progress and the other components' slots keep valid
    // indices. The entry in orders_ stays to keep the array sorted.
    lists_[l][static_cast<size_t>(c.slot_[l])] = nullptr;
    c.slot_[l] = -1;
    listDirty_[l] = true;
  }
}

void Scheduler::Delist(Component& c) {
  c.asleep_ = c.wakeOnMove_ = false;
  Unlist(c);
}

void Scheduler::Sleep(Component& c) {
  if (!c.live_ || c.asleep_ || c.IsDestroying()) return;
  Unlist(c);
  c.asleep_ = true;
}

void Scheduler::Wake(Component& c) {
  if (!c.asleep_) return;
  c.asleep_ = c.wakeOnMove_ = false;
  if (!c.live_) return;
  for (int l = 0; l < 3; ++l)
    if ((c.hooks_ & kListHook[l]) && c.slot_[l] < 0) Insert(static_cast<List>(l), c);
}

void Scheduler::Insert(List list, Component& c) {
  auto& l = lists_[list];
  auto& orders = orders_[list];
  // With orders {1, 2, 4}, waking order 3 gives position 2, and the entry of order 4 moves to slot
  // 3. If the component's own nulled entry is still there, the new one lands just before it.
  const size_t at = static_cast<size_t>(std::lower_bound(orders.begin(), orders.end(), c.order_) - orders.begin());
  l.insert(l.begin() + static_cast<std::ptrdiff_t>(at), &c);
  orders.insert(orders.begin() + static_cast<std::ptrdiff_t>(at), c.order_);
  for (size_t i = at; i < l.size(); ++i)
    if (l[i]) l[i]->slot_[list] = static_cast<int>(i);
  // Behind the walk: the walk's own entry moved up by one, and the woken one waits for the next
  // frame (in its place it would have had nothing to do this frame).
  if (walking_[list] && at <= walk_[list]) ++walk_[list];
}

void Scheduler::Compact(List list) {
  auto& l = lists_[list];
  auto& orders = orders_[list];
  size_t w = 0;
  for (size_t i = 0; i < l.size(); ++i)
    if (l[i]) {
      // Survivors keep their relative order, so orders_ stays sorted; w never passes i, so no
      // unread entry is overwritten.
      l[i]->slot_[list] = static_cast<int>(w);
      orders[w] = orders[i];
      l[w++] = l[i];
    }
  l.resize(w);
  orders.resize(w);
  listDirty_[list] = false;
}

void Scheduler::QueueStart(Component& c) {
  if (c.startQueued_ || c.started_) return;
  c.startQueued_ = true;
  starts_.push_back(Ref<Component>(&c));
}

void Scheduler::RunStarts() {
  while (!starts_.empty()) {
    // Start hooks may queue further components; taking the batch out keeps this iteration valid,
    // and the outer loop runs the newcomers before returning.
    auto batch = std::move(starts_);
    starts_.clear();
    for (auto& ref : batch) {
      Component* c = ref.get();
      if (!c) continue;
      // Cleared before the checks, so a component skipped here because it is not live can be
      // queued again later.
      c->startQueued_ = false;
      if (c->started_ || !c->live_ || c->IsDestroying()) continue;
      c->started_ = true;
      c->Invoke(Component::kStart);
    }
  }
}

void Scheduler::Run(List list) {
  RunStarts();
  auto& l = lists_[list];
  // Components enlisted during the walk are appended and reached in the same walk once started.
  walking_[list] = true;
  for (walk_[list] = 0; walk_[list] < l.size(); ++walk_[list]) {
    Component* c = l[walk_[list]];
    if (!c || !c->started_ || c->IsDestroying()) continue;
    switch (list) {
      case kFixed: c->Invoke(Component::kFixedUpdate); break;
      case kUpdate: c->Invoke(Component::kUpdate); break;
      case kLate: c->Invoke(Component::kLateUpdate); break;
    }
  }
  walking_[list] = false;
  // Compacting moves entries, so it has to wait until the walk's index is no longer in use.
  if (listDirty_[list]) Compact(list);
}

bool Scheduler::StepEntry(Entry& e) {
  if (e.stopped) return true;
  auto h = e.handle;
  h.promise().world = &world_;
  bool finished = Routine::Advance(h);
  // A failed routine counts as finished: its exception is logged here and does not reach the other
  // routines or the frame.
  if (finished && h.promise().error) {
    try {
      std::rethrow_exception(h.promise().error);
    } catch (const std::exception& ex) {
      world_.log().Error("Routine of {0} on '{1}' failed: {2}", typeid(*e.owner).name(),
                         e.owner->node().name, ex.what());
    } catch (...) {
      world_.log().Error("Routine of {0} on '{1}' failed", typeid(*e.owner).name(),
                         e.owner->node().name);
    }
  }
  return finished;
}

RoutineId Scheduler::StartRoutine(Component& owner, Routine routine) {
  if (!routine.valid()) return 0;
  if (!owner.node().activeInHierarchy() || owner.IsDestroying()) {
    world_.log().Error("Routine not started: node '{0}' is inactive", owner.node().name);
    return 0;
  }
  Entry e{++lastId_, &owner, routine.release()};
  // Keeps a stop or a nested start made by this first step from sweeping or growing routines_
  // while a pass may be iterating it.
  ++steppingDepth_;
  bool finished = StepEntry(e);
  --steppingDepth_;
  // The first step may have deactivated or destroyed the owner: the routine stops with it.
  if (finished || !owner.node().activeInHierarchy() || owner.IsDestroying()) {
    // The entry is in no list yet, so its frame must be freed here. The id returned then matches
    // nothing, and stopping it later has no effect.
    e.handle.destroy();
    return e.id;
  }
  (steppingDepth_ > 0 ? incoming_ : routines_).push_back(e);
  return e.id;
}

void Scheduler::StopRoutine(RoutineId id) {
  for (auto* list : {&routines_, &incoming_})
    for (auto& e : *list)
      if (e.id == id) e.stopped = true;
  // A routine may stop itself, and its frame cannot be destroyed while it executes; the outermost
  // pass sweeps instead.
  if (steppingDepth_ == 0) Sweep();
}

void Scheduler::StopRoutinesOf(const Component& owner) {
  bool any = false;
  for (auto* list : {&routines_, &incoming_})
    for (auto& e : *list)
      if (e.owner == &owner && !e.stopped) e.stopped = any = true;
  if (any && steppingDepth_ == 0) Sweep();
}

void Scheduler::RunRoutines() {
  ++steppingDepth_;
  for (size_t i = 0; i < routines_.size(); ++i) {
    // Copy: stepping may start routines (they go to incoming_), never resize routines_.
    Entry e = routines_[i];
    if (StepEntry(e)) routines_[i].stopped = true;
  }
  --steppingDepth_;
  if (steppingDepth_ == 0) Sweep();
}

void Scheduler::Sweep() {
  auto finished = [](Entry& e) {
    if (!e.stopped) return false;
    e.handle.destroy();
    return true;
  };
  // The second pass catches routines stopped while still in incoming_. Erasing an entry along with
  // destroying its handle ensures that no frame is destroyed twice.
  routines_.erase(std::remove_if(routines_.begin(), routines_.end(), finished), routines_.end());
  for (auto& e : incoming_) routines_.push_back(e);
  incoming_.clear();
  routines_.erase(std::remove_if(routines_.begin(), routines_.end(), finished), routines_.end());
}

size_t Scheduler::routineCount() const {
  size_t n = 0;
  for (auto& e : routines_) n += !e.stopped;
  for (auto& e : incoming_) n += !e.stopped;
  return n;
}

size_t Scheduler::listedCount(List list) const {
  return static_cast<size_t>(std::count_if(lists_[list].begin(), lists_[list].end(),
                                           [](Component* c) { return c != nullptr; }));
}

}  // namespace engine
