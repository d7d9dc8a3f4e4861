#pragma once
// The frame scheduler of a World: the components whose per-frame hooks run, the components
// waiting for Start, and the running routines. Internal to the engine folder.
#include "platform/engine/component.h"
#include "platform/engine/routine.h"

#include <cstdint>
#include <vector>

namespace engine {

class World;

class Scheduler {
 public:
  explicit Scheduler(World& world) : world_(world) {}
  ~Scheduler();

  enum List { kFixed = 0, kUpdate = 1, kLate = 2 };

  // Called when a component becomes live (OnEnable done) or stops being live.
  void Enlist(Component& c);
  void Delist(Component& c);
  void QueueStart(Component& c);
  // Out of the lists and back in, at the place of the component's order (Component::Sleep).
  void Sleep(Component& c);
  void Wake(Component& c);

  void RunStarts();
  void Run(List list);
  void RunRoutines();

  RoutineId StartRoutine(Component& owner, Routine routine);
  void StopRoutine(RoutineId id);
  void StopRoutinesOf(const Component& owner);
  size_t routineCount() const;
  size_t listedCount(List list) const;

 private:
  struct Entry {
    RoutineId id;
    Component* owner;
    Routine::Handle handle;
    bool stopped = false;
  };
  bool StepEntry(Entry& e);
  void Sweep();
  void Unlist(Component& c);
  void Insert(List list, Component& c);
  void Compact(List list);

  World& world_;
  // Each list is in the order the components became live (orders_ holds each entry's order,
  // also where the entry has been cleared), so that a woken component goes back to its place.
  std::vector<Component*> lists_[3];
  std::vector<uint64_t> orders_[3];
  bool listDirty_[3] = {false, false, false};
  // The entry each list's walk is at (only while it walks).
  size_t walk_[3] = {0, 0, 0};
  bool walking_[3] = {false, false, false};
  uint64_t lastOrder_ = 0;
  std::vector<Ref<Component>> starts_;
  std::vector<Entry> routines_;
  std::vector<Entry> incoming_;  // started while routines are being stepped
  RoutineId lastId_ = 0;
  int steppingDepth_ = 0;
};

}  // namespace engine
