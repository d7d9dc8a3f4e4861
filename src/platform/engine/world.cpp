#include "platform/engine/world.h"

#include "platform/engine/scheduler.h"

#include <algorithm>

namespace engine {

World::World(WorldOptions options)
    : app_(std::move(options.app)),
      random_(options.seed),
      tasks_(std::make_unique<TaskPool>(options.workerThreads)),
      scheduler_(std::make_unique<Scheduler>(*this)),
      scenes_(std::make_unique<SceneManager>(*this)) {
  if (options.console) log_.AddSink(std::make_shared<ConsoleLogSink>(options.verboseConsole));
  resources_.SetRoot(app_.assetPath.empty() ? std::filesystem::path{} : app_.assetPath / "resources");
}

World::~World() {
  LogScope scope(log_);
  tearingDown_ = true;
  // Tear the scenes down with their hooks, as an application quit does.
  for (Scene* s : scenes_->loaded())
    for (Node* root : std::vector<Node*>(s->roots())) DestroyNow(root);
  // Nodes destroyed in the last frame (the roots of a scene unloaded then among them).
  for (auto& ref : std::vector<Ref<Node>>(pendingNodes_))
    if (Node* n = ref.get()) DestroyNow(n);
  pendingNodes_.clear();
  pendingComponents_.clear();
  // Systems go in reverse order of addition; worker threads finish before anything they use.
  frameOrder_.clear();
  while (!systems_.empty()) systems_.pop_back();
  tasks_.reset();
  scheduler_.reset();
}

void World::Step(float dt) {
  LogScope scope(log_);
  if (dt < 0.f) dt = 0.f;
  Time& t = time_;
  ++t.frameCount;
  t.unscaledDeltaTime = dt;
  t.unscaledTime += dt;
  t.deltaTime = std::min(dt, t.maximumDeltaTime) * t.timeScale;
  t.time += t.deltaTime;

  for (auto& r : templateRequests_) {
    r->found = templates_.Has(r->name);
    r->Complete();
  }
  templateRequests_.clear();

  RunSystems([&](WorldSystem& s) { s.BeginFrame(*this); });

  if (t.timeScale > 0.f && t.fixedDeltaTime > 0.f) {
    const float frameDelta = t.deltaTime;
    while (t.fixedTime + t.fixedDeltaTime <= t.time + 1e-7) {
      t.fixedTime += t.fixedDeltaTime;
      t.inFixedStep = true;
      t.deltaTime = t.fixedDeltaTime;
      scheduler_->Run(Scheduler::kFixed);
      ProfileScope marker(profiler_, "World.FixedStep");
      RunSystems([&](WorldSystem& s) { s.FixedStep(*this, t.fixedDeltaTime); });
      t.inFixedStep = false;
    }
    t.deltaTime = frameDelta;
  }

  {
    ProfileScope marker(profiler_, "World.Update");
    scheduler_->Run(Scheduler::kUpdate);
  }
  {
    ProfileScope marker(profiler_, "World.Routines");
    scheduler_->RunRoutines();
  }
  RunSystems([&](WorldSystem& s) { s.AfterRoutines(*this); });
  scheduler_->Run(Scheduler::kLate);
  FlushDestroyed();
  FrameEnded.Invoke();
  RunSystems([&](WorldSystem& s) { s.Render(*this); });
}

void World::InsertInFrameOrder(SystemOrder order, WorldSystem* system) {
  auto at = std::upper_bound(frameOrder_.begin(), frameOrder_.end(), order,
                             [](SystemOrder o, const auto& entry) { return o < entry.first; });
  frameOrder_.insert(at, {order, system});
}

std::vector<WorldSystem*> World::systemsInFrameOrder() const {
  std::vector<WorldSystem*> out;
  for (auto& [order, s] : frameOrder_) out.push_back(s);
  return out;
}

Node* World::CreateNode(const std::string& name, Node* parent) {
  Node* node = new Node(*this, name);
  ++hierarchyChanges_;
  if (parent) {
    node->parent_ = parent;
    parent->children_.push_back(node);
    node->activeInHierarchy_ = parent->activeInHierarchy();
  } else {
    scenes_->AddRoot(scenes_->active(), *node);
  }
  return node;
}

void World::Destroy(Node* node) {
  if (!node || node->IsDestroying()) return;
  ++hierarchyChanges_;
  // The whole subtree is marked at once, walked with a list of our own: a hierarchy may be
  // deeper than the call stack allows.
  std::vector<Node*> todo{node};
  while (!todo.empty()) {
    Node* n = todo.back();
    todo.pop_back();
    n->MarkDestroying();
    for (auto& c : n->components_) c->MarkDestroying();
    todo.insert(todo.end(), n->children_.begin(), n->children_.end());
  }
  pendingNodes_.emplace_back(node);
}

void World::Destroy(Component* c) {
  if (!c || c->IsDestroying()) return;
  ++hierarchyChanges_;
  c->MarkDestroying();
  pendingComponents_.emplace_back(c);
}

void World::FlushDestroyed() {
  // OnDestroy hooks may destroy more: repeat until nothing is pending.
  for (int round = 0; round < 64 && (!pendingNodes_.empty() || !pendingComponents_.empty()); ++round) {
    auto comps = std::move(pendingComponents_);
    pendingComponents_.clear();
    for (auto& ref : comps) {
      Component* c = ref.get();
      if (!c) continue;
      Node& n = *c->node_;
      if (c->live_) {
        c->live_ = false;
        scheduler_->Delist(*c);
        c->Invoke(Component::kOnDisable);
      }
      scheduler_->StopRoutinesOf(*c);
      if (c->awoken_) c->Invoke(Component::kOnDestroy);
      auto& list = n.components_;
      list.erase(std::remove_if(list.begin(), list.end(),
                                [&](const std::unique_ptr<Component>& p) { return p.get() == c; }),
                 list.end());
    }
    auto nodes = std::move(pendingNodes_);
    pendingNodes_.clear();
    for (auto& ref : nodes)
      if (Node* n = ref.get()) DestroyNow(n);
  }
  scenes_->DropUnloaded();
}

namespace {

// Calls `visit` on every node of the subtree, parents before children, children in order. As a
// recursive walk would, it reads each child list again after visiting the child before: a hook
// may add children. The walk keeps its own stack, so no hierarchy is too deep for it.
template <typename Visit>
void WalkSubtree(Node& top, Visit&& visit) {
  struct Frame {
    Node* node;
    size_t next;
  };
  visit(top);
  std::vector<Frame> stack{{&top, 0}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next >= f.node->children().size()) {
      stack.pop_back();
      continue;
    }
    Node* child = f.node->children()[f.next++];
    visit(*child);
    stack.push_back({child, 0});
  }
}

}  // namespace

void World::TakeMovedNodes(std::vector<Node*>& out) {
  out.clear();
  out.swap(movedNodes_);
  for (Node* n : out) n->movedSlot_ = Node::kNotMoved;
}

void World::ForgetMovedNode(Node& node) {
  Node* last = movedNodes_.back();
  movedNodes_[node.movedSlot_] = last;
  last->movedSlot_ = node.movedSlot_;
  movedNodes_.pop_back();
  node.movedSlot_ = Node::kNotMoved;
}

void World::DestroyNow(Node* node) {
  // Disable first (the whole subtree), then OnDestroy, then free.
  WalkSubtree(*node, [&](Node& n) {
    for (size_t i = 0; i < n.components_.size(); ++i) {
      Component* c = n.components_[i].get();
      scheduler_->StopRoutinesOf(*c);
      if (c->live_) {
        c->live_ = false;
        scheduler_->Delist(*c);
        c->Invoke(Component::kOnDisable);
      }
    }
  });
  WalkSubtree(*node, [&](Node& n) {
    for (size_t i = 0; i < n.components_.size(); ++i) {
      Component* c = n.components_[i].get();
      if (c->awoken_) c->Invoke(Component::kOnDestroy);
      scheduler_->StopRoutinesOf(*c);
    }
  });
  node->DetachFromParent();
  delete node;
}

Node* World::FindNode(const std::string& name) const {
  for (Scene* s : scenes_->loaded())
    for (Node* r : s->roots()) {
      if (!r->activeInHierarchy()) continue;
      if (Node* f = r->FindDeep(name); f && f->activeInHierarchy()) return f;
    }
  return nullptr;
}

Node* World::Instantiate(const std::string& name, Node* parent) {
  // The template is built under an inactive staging node and then moved into place, so that
  // Awake and OnEnable run once the whole hierarchy exists (a component can find its siblings).
  Node* staging = CreateNode("Instantiating " + name);
  staging->SetActive(false);
  Node* built = nullptr;
  try {
    built = templates_.Instantiate(*this, name, staging);
  } catch (...) {
    DestroyNow(staging);
    throw;
  }
  if (built && built->parent() == staging) built->SetParent(parent, false);
  DestroyNow(staging);
  return built;
}

std::shared_ptr<TemplateRequest> World::LoadTemplateAsync(const std::string& path) {
  auto r = std::make_shared<TemplateRequest>();
  r->name = path;
  templateRequests_.push_back(r);
  return r;
}

}  // namespace engine
