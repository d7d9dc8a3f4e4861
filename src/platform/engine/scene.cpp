/*
 * Keeps the list of scenes and the builders that fill them. Load appends a scene and runs its
 * builder while that scene is active. Unload only marks a scene unloaded and destroys its roots;
 * DropUnloaded erases it later, once its root list is empty. AddRoot and RemoveRoot change a root
 * list and the node's scene_ together and bump the world's hierarchyChanges_.
 */
#include "platform/engine/scene.h"

#include "platform/engine/node.h"
#include "platform/engine/world.h"

#include <algorithm>
#include <stdexcept>

namespace engine {

SceneManager::SceneManager(World& world) : world_(world) {
  scenes_.push_back(std::make_unique<Scene>("Untitled"));
  active_ = scenes_.back().get();
}

SceneManager::~SceneManager() = default;

void SceneManager::Register(const std::string& name, Builder builder) {
  builders_[name] = std::move(builder);
}

bool SceneManager::IsRegistered(const std::string& name) const { return builders_.count(name) > 0; }

Scene& SceneManager::Load(const std::string& name) {
  auto it = builders_.find(name);
  if (it == builders_.end()) throw std::invalid_argument("unknown scene " + name);
  scenes_.push_back(std::make_unique<Scene>(name));
  Scene& scene = *scenes_.back();
  // The first scene loaded becomes the one ReloadMainScene rebuilds, and it stays active; later
  // loads hand the active role back unless the builder unloaded the previous scene.
  const bool first = mainScene_.empty();
  if (first) mainScene_ = name;
  // Nodes the builder creates without a parent belong to the new scene.
  Scene* previous = active_;
  active_ = &scene;
  it->second(world_, scene);
  if (!first && previous && previous->loaded_) active_ = previous;
  return scene;
}

bool SceneManager::Unload(const std::string& name) {
  // Newest first: of two loaded scenes with the same name, one call unloads the later one.
  for (auto it = scenes_.rbegin(); it != scenes_.rend(); ++it) {
    Scene& s = **it;
    if (s.name_ != name || !s.loaded_ || name == kDontDestroyOnLoad) continue;
    ++world_.hierarchyChanges_;
    s.loaded_ = false;
    for (Node* root : std::vector<Node*>(s.roots_)) world_.Destroy(root);
    if (active_ == &s) {
      active_ = nullptr;
      for (auto& other : scenes_)
        if (other->loaded_ && other->name_ != kDontDestroyOnLoad) {
          active_ = other.get();
          break;
        }
      // With no other scene left, an empty one takes over so that active_ is never left null.
      if (!active_) {
        scenes_.push_back(std::make_unique<Scene>("Untitled"));
        active_ = scenes_.back().get();
      }
    }
    return true;
  }
  return false;
}

Scene& SceneManager::ReloadMainScene() {
  if (mainScene_.empty()) throw std::logic_error("no main scene has been loaded");
  // Names are gathered first because Unload may append to scenes_, which would invalidate this
  // loop. A name loaded twice is listed twice, so both go.
  std::vector<std::string> names;
  for (auto& s : scenes_)
    if (s->loaded_ && s->name_ != kDontDestroyOnLoad) names.push_back(s->name_);
  for (auto& n : names) Unload(n);
  Scene& main = Load(mainScene_);
  // Load has just given the active role back to the previous scene, since mainScene_ was already
  // set.
  active_ = &main;
  return main;
}

Scene* SceneManager::Find(const std::string& name) const {
  for (auto it = scenes_.rbegin(); it != scenes_.rend(); ++it)
    if ((*it)->name_ == name && (*it)->loaded_) return it->get();
  return nullptr;
}

Scene& SceneManager::dontDestroyOnLoad() {
  if (Scene* s = Find(kDontDestroyOnLoad)) return *s;
  scenes_.push_back(std::make_unique<Scene>(kDontDestroyOnLoad));
  return *scenes_.back();
}

void SceneManager::DontDestroyOnLoad(Node& node) {
  if (node.parent()) node.SetParent(nullptr, true);
  RemoveRoot(node);
  AddRoot(dontDestroyOnLoad(), node);
}

std::vector<Scene*> SceneManager::loaded() const {
  std::vector<Scene*> out;
  for (auto& s : scenes_)
    if (s->loaded_) out.push_back(s.get());
  return out;
}

void SceneManager::AddRoot(Scene& scene, Node& node) {
  ++world_.hierarchyChanges_;
  node.scene_ = &scene;
  scene.roots_.push_back(&node);
}

void SceneManager::RemoveRoot(Node& node) {
  if (!node.scene_) return;
  ++world_.hierarchyChanges_;
  auto& r = node.scene_->roots_;
  r.erase(std::remove(r.begin(), r.end(), &node), r.end());
  node.scene_ = nullptr;
}

void SceneManager::DropUnloaded() {
  scenes_.erase(std::remove_if(scenes_.begin(), scenes_.end(),
                               [&](const std::unique_ptr<Scene>& s) {
                                 // A root's scene_ points here, so the scene must outlive its
                                 // listed roots.
                                 return !s->loaded_ && s->roots_.empty() && s.get() != active_;
                               }),
                scenes_.end());
}

}  // namespace engine
