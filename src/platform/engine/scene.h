#pragma once
// Scenes: named sets of root nodes, loaded additively and unloaded by name. A scene owns its root
// nodes (and so everything under them) and destroys them when it is unloaded. Parentless nodes go
// to the active scene; a node moved to the "DontDestroyOnLoad" scene survives every unload.
#include "platform/engine/object.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace engine {

class Node;
class World;

class Scene {
 public:
  explicit Scene(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }
  const std::vector<Node*>& roots() const { return roots_; }
  bool isLoaded() const { return loaded_; }

 private:
  friend class SceneManager;
  friend class Node;
  friend class World;
  std::string name_;
  std::vector<Node*> roots_;
  bool loaded_ = true;
};

class SceneManager {
 public:
  using Builder = std::function<void(World&, Scene&)>;
  static constexpr const char* kDontDestroyOnLoad = "DontDestroyOnLoad";

  explicit SceneManager(World& world);
  ~SceneManager();

  // Built-in scenes are registered builders; bundle scenes are registered when loaded.
  void Register(const std::string& name, Builder builder);
  bool IsRegistered(const std::string& name) const;

  // Loads a registered scene additively (a scene of that name already loaded is loaded again as
  // another instance); the first scene loaded becomes active and is the main scene.
  Scene& Load(const std::string& name);
  // Destroys the roots of the most recently loaded scene of that name at the end of the frame.
  // Returns false if no such scene is loaded.
  bool Unload(const std::string& name);
  // Unloads every scene but "DontDestroyOnLoad" and loads the main scene again.
  Scene& ReloadMainScene();

  Scene* Find(const std::string& name) const;
  Scene& active() const { return *active_; }
  void SetActive(Scene& scene) { active_ = &scene; }
  Scene& dontDestroyOnLoad();
  void DontDestroyOnLoad(Node& node);
  std::vector<Scene*> loaded() const;
  const std::string& mainSceneName() const { return mainScene_; }

 private:
  friend class World;
  friend class Node;
  void AddRoot(Scene& scene, Node& node);
  void RemoveRoot(Node& node);
  void DropUnloaded();

  World& world_;
  std::map<std::string, Builder> builders_;
  std::vector<std::unique_ptr<Scene>> scenes_;
  Scene* active_ = nullptr;
  std::string mainScene_;
};

}  // namespace engine
