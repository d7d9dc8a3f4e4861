#pragma once
// World: one running game. It owns the scene graph (through its scenes), the frame scheduler,
// time, the random source, templates, resources, app facts, the log, the task pool and the
// services that other platform folders add (physics, VR, network, web, audio, renderer, tweens)
// as systems. Nothing here is process-wide: two worlds in one process are independent.
//
// Step(dt) runs one frame, in this order:
//   systems' BeginFrame (input, network and web polling)
//   fixed steps as many as the fixed time step asks for: FixedUpdate, then systems' FixedStep
//   Update; routines resumed; systems' AfterRoutines (tweens); LateUpdate
//   deferred destruction; FrameEnded; systems' Render
// Within each of these phases the systems run in the order of their SystemOrder, whatever the
// order in which they were added.
#include "platform/engine/app_info.h"
#include "platform/engine/component.h"
#include "platform/engine/event.h"
#include "platform/engine/node.h"
#include "platform/engine/profiler.h"
#include "platform/engine/random.h"
#include "platform/engine/resources.h"
#include "platform/engine/routine.h"
#include "platform/engine/scene.h"
#include "platform/engine/task_pool.h"
#include "platform/engine/time.h"
#include "platform/log/log.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <unordered_map>
#include <vector>

namespace engine {

// Where a system runs within each phase of the frame, lowest first. Every system class declares
// its place as `static constexpr SystemOrder kSystemOrder`; systems of one place run in the order
// they were added. A new system takes the place of what it must follow (a system that reads the
// head pose runs after kInput).
enum class SystemOrder : int {
  kWindow = 50,    // the desktop window's events, the mouse and keyboard
  kInput = 100,    // VR runtime: head and controller poses, focus and mount changes
  kNetwork = 200,  // room client: messages received at BeginFrame, poses sent at Render
  kWeb = 300,      // web client: finished transfers handed over
  kContent = 400,  // content settings, bundle cache, bundled shaders
  kAudio = 500,    // audio mixer
  kPhysics = 600,  // physics world: its fixed steps and trigger notifications
  kTweens = 700,   // tweens, after the routines that start them
  kRender = 800,   // the renderer draws what the frame left
};

// A service that takes part in the frame (physics world, VR runtime, web client, renderer...).
class WorldSystem {
 public:
  virtual ~WorldSystem() = default;
  virtual void BeginFrame(World&) {}
  virtual void FixedStep(World&, float /*fixedDeltaTime*/) {}
  virtual void AfterRoutines(World&) {}
  virtual void Render(World&) {}
};

struct WorldOptions {
  AppInfo app = AppInfo::Default();
  uint64_t seed = 12345;
  // Worker threads of the task pool (0: cores less one).
  unsigned workerThreads = 0;
  // Also print information lines on the console.
  bool verboseConsole = false;
  bool console = true;
};

class Scheduler;

class World {
 public:
  explicit World(WorldOptions options = {});
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // ---- frames
  // Runs one frame of dt real seconds.
  void Step(float dt);
  // Steps frames of dt until `done` holds or maxFrames have run; returns whether it held.
  template <typename F>
  bool StepUntil(F&& done, int maxFrames, float dt = 1.f / 90.f) {
    for (int i = 0; i < maxFrames; ++i) {
      if (done()) return true;
      Step(dt);
    }
    return done();
  }
  void StepFrames(int frames, float dt = 1.f / 90.f) {
    for (int i = 0; i < frames; ++i) Step(dt);
  }
  Time& time() { return time_; }
  const Time& time() const { return time_; }

  // ---- nodes
  // A new node under `parent`, or a root of the active scene.
  Node* CreateNode(const std::string& name, Node* parent = nullptr);
  // Destroys a node (with its subtree) or a component at the end of the frame.
  void Destroy(Node* node);
  void Destroy(Component* component);
  // Nodes of the loaded scenes by name (first match, depth first, active ones only).
  Node* FindNode(const std::string& name) const;
  // Every component of type T in the loaded scenes.
  template <typename T>
  std::vector<T*> FindAll(bool includeInactive = false) const {
    std::vector<T*> out;
    for (Scene* s : scenes_->loaded())
      for (Node* r : s->roots())
        for (T* t : r->GetComponentsInChildren<T>(includeInactive)) out.push_back(t);
    return out;
  }
  template <typename T>
  T* FindFirst(bool includeInactive = false) const {
    auto all = FindAll<T>(includeInactive);
    return all.empty() ? nullptr : all.front();
  }

  // ---- services owned by the world
  SceneManager& scenes() { return *scenes_; }
  TemplateRegistry& templates() { return templates_; }
  Resources& resources() { return resources_; }
  Random& random() { return random_; }
  Log& log() { return log_; }
  TaskPool& tasks() { return *tasks_; }
  Profiler& profiler() { return profiler_; }
  AppInfo& app() { return app_; }
  const AppInfo& app() const { return app_; }

  // Instantiates a template by name (see TemplateRegistry).
  Node* Instantiate(const std::string& templateName, Node* parent = nullptr);
  // Resolves a template by path at the next frame.
  std::shared_ptr<TemplateRequest> LoadTemplateAsync(const std::string& path);

  // ---- systems: one of each type, run in their declared order (adding one during a frame is
  // safe; it joins the next phase)
  template <typename T, typename... Args>
  T& AddSystem(Args&&... args) {
    static_assert(std::is_same_v<std::remove_cv_t<decltype(T::kSystemOrder)>, SystemOrder>,
                  "a world system declares its place: static constexpr SystemOrder kSystemOrder");
    auto key = std::type_index(typeid(T));
    if (systemIndex_.count(key)) throw std::logic_error("system added twice");
    auto owned = std::make_unique<T>(std::forward<Args>(args)...);
    T& ref = *owned;
    systemIndex_[key] = owned.get();
    InsertInFrameOrder(T::kSystemOrder, owned.get());
    systems_.push_back(std::move(owned));
    return ref;
  }
  // The systems in the order they run.
  std::vector<WorldSystem*> systemsInFrameOrder() const;
  template <typename T>
  T* GetSystem() const {
    auto it = systemIndex_.find(std::type_index(typeid(T)));
    return it == systemIndex_.end() ? nullptr : static_cast<T*>(it->second);
  }
  template <typename T>
  T& RequireSystem() const {
    T* s = GetSystem<T>();
    if (!s) throw std::logic_error(std::string("world has no system ") + typeid(T).name());
    return *s;
  }

  // Raised at the end of each frame, after deferred destruction.
  Event<> FrameEnded;

  // Counts the pose changes of every node (a cache of world poses that saw no change since it
  // was made is up to date).
  uint64_t poseChanges() const { return poseChanges_; }
  // Counts the changes of the scenes' structure: a node created, reparented, reordered, turned on
  // or off or destroyed, a component added or destroyed, a root moved to another scene, a scene
  // unloaded. A list gathered from a subtree (or, with FindAll, from the loaded scenes) that saw
  // no change since is up to date.
  uint64_t hierarchyChanges() const { return hierarchyChanges_; }
  // The watched nodes (Node::WatchPose) whose world pose changed since the last call, each once
  // and in no particular order; `out` is replaced. The caller reads each one's pose: a move of an
  // ancestor lists again only the nodes whose poses were read since.
  void TakeMovedNodes(std::vector<Node*>& out);

  // ---- used by Node and Component
  Scheduler& scheduler() { return *scheduler_; }

 private:
  friend class Node;
  void DestroyNow(Node* node);
  void ForgetMovedNode(Node& node);
  void FlushDestroyed();
  void InsertInFrameOrder(SystemOrder order, WorldSystem* system);
  // Calls `phase` on each system in frame order; systems added meanwhile join the next phase.
  template <typename F>
  void RunSystems(F&& phase) {
    phaseSystems_.clear();
    for (auto& [order, s] : frameOrder_) phaseSystems_.push_back(s);
    for (WorldSystem* s : phaseSystems_) phase(*s);
  }

  // Declared first so that it outlives every node (a node leaves it when destroyed).
  std::vector<Node*> movedNodes_;
  AppInfo app_;
  Log log_;
  Time time_;
  Random random_;
  Profiler profiler_;
  Resources resources_;
  TemplateRegistry templates_;
  std::unique_ptr<TaskPool> tasks_;
  std::unique_ptr<Scheduler> scheduler_;
  std::unique_ptr<SceneManager> scenes_;
  std::vector<std::unique_ptr<WorldSystem>> systems_;  // in order of addition
  std::vector<std::pair<SystemOrder, WorldSystem*>> frameOrder_;
  std::vector<WorldSystem*> phaseSystems_;
  std::unordered_map<std::type_index, WorldSystem*> systemIndex_;
  std::vector<Ref<Node>> pendingNodes_;
  std::vector<Ref<Component>> pendingComponents_;
  std::vector<std::shared_ptr<TemplateRequest>> templateRequests_;
  bool tearingDown_ = false;
  uint64_t poseChanges_ = 0;
  uint64_t hierarchyChanges_ = 0;
  friend class SceneManager;
};

}  // namespace engine
