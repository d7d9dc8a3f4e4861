#pragma once
// Component: the base of every behaviour. Hooks are called only where a component overrides them
// (the world finds out at AddComponent time, so idle components cost nothing per frame):
//   Awake      when the component is added to an active node (or its node first becomes active)
//   OnEnable   whenever it becomes enabled and active in the hierarchy
//   Start      once, before its first Update / LateUpdate / FixedUpdate
//   FixedUpdate, Update, LateUpdate   per fixed step / per frame
//   OnDisable  whenever it stops being enabled and active (also before OnDestroy)
//   OnDestroy  when it is destroyed (at the end of the frame of Destroy), if it was awoken
// A live component with nothing to do may sleep: it leaves the per-frame hooks until it is woken
// (by Wake, or by a move of its node with SleepUntilMoved), and then runs again in the place of
// order it had, so a sleeping component costs nothing per frame and waking it changes no order.
#include "platform/engine/object.h"
#include "platform/engine/routine.h"

#include <cstdint>
#include <memory>
#include <string>

namespace engine {

class Node;
class World;
class Scheduler;

using RoutineId = uint64_t;

class Component : public Object {
 public:
  Component() = default;
  ~Component() override = default;

  Node& node() const { return *node_; }
  World& world() const { return *world_; }

  bool enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  // Enabled and on a node that is active in the hierarchy.
  bool isActiveAndEnabled() const;

  // ---- sleeping (only while live; disabling wakes it, and enabling it again starts awake)
  // Leaves FixedUpdate, Update and LateUpdate until Wake. Routines keep running.
  void Sleep();
  // Sleeps until Wake or until the node's world pose changes (its own or an ancestor's move).
  void SleepUntilMoved();
  // Back in the per-frame hooks, in the place of order the component had. Woken during a walk of
  // the hooks, it runs in that walk if its place is still ahead, else from the next frame.
  void Wake();
  bool asleep() const { return asleep_; }

  // Starts a routine owned by this component; it runs at once up to its first wait.
  RoutineId StartRoutine(Routine routine);
  void StopRoutine(RoutineId id);
  void StopAllRoutines();

  // Hooks (public so that the world can tell which ones a type overrides).
  virtual void Awake() {}
  virtual void OnEnable() {}
  virtual void Start() {}
  virtual void FixedUpdate() {}
  virtual void Update() {}
  virtual void LateUpdate() {}
  virtual void OnDisable() {}
  virtual void OnDestroy() {}

 private:
  friend class Node;
  friend class World;
  friend class Scheduler;

  enum Hook : uint8_t {
    kAwake = 1,
    kOnEnable = 2,
    kStart = 4,
    kFixedUpdate = 8,
    kUpdate = 16,
    kLateUpdate = 32,
    kOnDisable = 64,
    kOnDestroy = 128
  };

  // Calls one hook if the type overrides it. A hook that throws is logged and the frame goes on:
  // nothing is thrown through the frame loop.
  void Invoke(Hook hook);

  Node* node_ = nullptr;
  World* world_ = nullptr;
  uint8_t hooks_ = 0;
  bool enabled_ = true;
  bool awoken_ = false;
  bool started_ = false;
  bool live_ = false;  // OnEnable has run and OnDisable has not since
  bool startQueued_ = false;
  bool asleep_ = false;
  bool wakeOnMove_ = false;
  uint64_t order_ = 0;  // when it became live: its place in the per-frame hooks
  int slot_[3] = {-1, -1, -1};  // places in the scheduler's fixed/update/late lists
};

// Which hooks T overrides: a hook declared only by Component has the type void (Component::*)().
template <typename T>
constexpr uint8_t HooksOf() {
  using Fn = void (Component::*)();
  uint8_t h = 0;
  if (!std::is_same_v<decltype(&T::Awake), Fn>) h |= 1;
  if (!std::is_same_v<decltype(&T::OnEnable), Fn>) h |= 2;
  if (!std::is_same_v<decltype(&T::Start), Fn>) h |= 4;
  if (!std::is_same_v<decltype(&T::FixedUpdate), Fn>) h |= 8;
  if (!std::is_same_v<decltype(&T::Update), Fn>) h |= 16;
  if (!std::is_same_v<decltype(&T::LateUpdate), Fn>) h |= 32;
  if (!std::is_same_v<decltype(&T::OnDisable), Fn>) h |= 64;
  if (!std::is_same_v<decltype(&T::OnDestroy), Fn>) h |= 128;
  return h;
}

}  // namespace engine
