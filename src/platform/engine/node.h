#pragma once
// Node: a scene node and scene object in one. It has a name, an active flag, a layer, a parent
// and ordered children, a local pose (position, rotation, scale) with cached world matrices, and
// the components it owns. Nodes are created and destroyed through the World; destruction is
// deferred to the end of the frame.
#include "platform/engine/component.h"
#include "platform/engine/object.h"
#include "platform/math/math.h"

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

namespace engine {

class Scene;
class World;

class Node : public Object {
 public:
  Node(World& world, std::string name);
  ~Node() override;

  World& world() const { return *world_; }
  Scene* scene() const;

  std::string name;
  int layer = 0;
  // Free-form tag (used by a few lookups).
  std::string tag;

  // ---- activity
  bool activeSelf() const { return activeSelf_; }
  bool activeInHierarchy() const { return activeInHierarchy_; }
  void SetActive(bool active);

  // ---- hierarchy
  Node* parent() const { return parent_; }
  const std::vector<Node*>& children() const { return children_; }
  int childCount() const { return static_cast<int>(children_.size()); }
  Node* GetChild(int index) const;
  // Keeps the world pose by default; with worldPositionStays false the local pose is kept.
  void SetParent(Node* parent, bool worldPositionStays = true);
  int GetSiblingIndex() const;
  void SetSiblingIndex(int index);
  void SetAsLastSibling();
  // Child by name, or by a path of names separated by '/'; nullptr if none.
  Node* Find(std::string_view path) const;
  // First node of that name in this subtree (depth first, this node included).
  Node* FindDeep(std::string_view name);
  bool IsChildOf(const Node* ancestor) const;  // true for the node itself too
  Node* root();

  // ---- pose
  const Vec3& localPosition() const { return localPosition_; }
  const Quat& localRotation() const { return localRotation_; }
  const Vec3& localScale() const { return localScale_; }
  void SetLocalPosition(const Vec3& p);
  void SetLocalRotation(const Quat& r);
  void SetLocalScale(const Vec3& s);
  void SetLocalPose(const Vec3& p, const Quat& r);
  Vec3 localEulerAngles() const { return ToEuler(localRotation_); }
  void SetLocalEulerAngles(const Vec3& e) { SetLocalRotation(Euler(e)); }

  Vec3 position() const { return Vec3(localToWorld()[3]); }
  Quat rotation() const {
    if (worldDirty_) UpdateWorldPose();
    return worldRotation_;
  }
  Vec3 lossyScale() const;
  Vec3 eulerAngles() const { return ToEuler(rotation()); }
  void SetPosition(const Vec3& p);
  void SetRotation(const Quat& r);
  void SetPose(const Vec3& p, const Quat& r);
  void SetEulerAngles(const Vec3& e) { SetRotation(Euler(e)); }

  const Mat4& localToWorld() const {
    if (worldDirty_) UpdateWorldPose();
    return localToWorld_;
  }
  Mat4 worldToLocal() const;
  Vec3 TransformPoint(const Vec3& p) const;
  Vec3 InverseTransformPoint(const Vec3& p) const;
  Vec3 TransformDirection(const Vec3& d) const;  // rotation only
  Vec3 InverseTransformDirection(const Vec3& d) const;
  Vec3 TransformVector(const Vec3& v) const;  // rotation and scale
  Vec3 forward() const { return TransformDirection(vec3::forward); }
  Vec3 up() const { return TransformDirection(vec3::up); }
  Vec3 right() const { return TransformDirection(vec3::right); }
  void Translate(const Vec3& worldOffset) { SetPosition(position() + worldOffset); }
  void Rotate(const Vec3& eulerDegrees);  // about the local axes
  void LookAt(const Vec3& worldTarget, const Vec3& up = vec3::up);
  // Counts pose changes of this node or an ancestor; lets callers cache derived data.
  // Inline, as localToWorld: the physics sync asks every collider's node for it in every frame.
  uint64_t poseVersion() const {
    if (worldDirty_) UpdateWorldPose();
    return poseVersion_;
  }
  // Lists the node in World::TakeMovedNodes whenever its world pose changes (the physics world
  // follows the nodes of its colliders and bodies so, instead of asking all of them every frame).
  void WatchPose() { poseWatched_ = true; }

  // ---- components
  template <typename T, typename... Args>
  T* AddComponent(Args&&... args);
  template <typename T>
  T* GetComponent() const;
  template <typename T>
  std::vector<T*> GetComponents() const;
  // This node and its descendants, depth first.
  template <typename T>
  T* GetComponentInChildren(bool includeInactive = false) const;
  template <typename T>
  std::vector<T*> GetComponentsInChildren(bool includeInactive = false) const;
  // This node and its ancestors, nearest first.
  template <typename T>
  T* GetComponentInParent(bool includeInactive = false) const;
  // The component as a T, or nullptr. A final T is told by its type alone (the look-ups of
  // bodies, pieces and mesh filters run for many nodes in every frame).
  template <typename T>
  static T* As(Component* c) {
    if constexpr (std::is_final_v<T>)
      return typeid(*c) == typeid(T) ? static_cast<T*>(c) : nullptr;
    else
      return dynamic_cast<T*>(c);
  }
  const std::vector<std::unique_ptr<Component>>& components() const { return components_; }

 private:
  friend class World;
  friend class Scene;
  friend class SceneManager;
  friend class Scheduler;
  friend class Component;

  Component* AttachComponent(std::unique_ptr<Component> c, uint8_t hooks);
  void MarkPoseDirty();
  void WakeMoveSleepers();
  // The world matrix and rotation, kept until the pose of this node or an ancestor changes.
  void UpdateWorldPose() const;
  void UpdateActiveInHierarchy(bool parentActive);
  void DetachFromParent();
  template <typename F>
  void VisitSubtree(bool includeInactive, F&& f) const;

  World* world_;
  Scene* scene_ = nullptr;  // set on roots
  Node* parent_ = nullptr;
  std::vector<Node*> children_;
  std::vector<std::unique_ptr<Component>> components_;
  bool activeSelf_ = true;
  bool activeInHierarchy_ = true;
  Vec3 localPosition_{0.f};
  Quat localRotation_{1.f, 0.f, 0.f, 0.f};
  Vec3 localScale_{1.f};
  mutable Mat4 localToWorld_{1.f};
  mutable Quat worldRotation_{1.f, 0.f, 0.f, 0.f};
  mutable bool worldDirty_ = true;
  bool poseWatched_ = false;
  bool moveSleepers_ = false;  // a component here sleeps until the node moves
  uint32_t movedSlot_ = kNotMoved;  // the place in the world's list of moved nodes
  static constexpr uint32_t kNotMoved = ~0u;
  uint64_t poseVersion_ = 0;
};

template <typename T, typename... Args>
T* Node::AddComponent(Args&&... args) {
  static_assert(std::is_base_of_v<Component, T>, "components derive from engine::Component");
  auto c = std::make_unique<T>(std::forward<Args>(args)...);
  T* raw = c.get();
  AttachComponent(std::move(c), HooksOf<T>());
  return raw;
}

template <typename T>
T* Node::GetComponent() const {
  for (auto& c : components_)
    if (auto* t = As<T>(c.get()); t && !c->IsDestroying()) return t;
  return nullptr;
}

template <typename T>
std::vector<T*> Node::GetComponents() const {
  std::vector<T*> out;
  for (auto& c : components_)
    if (auto* t = As<T>(c.get()); t && !c->IsDestroying()) out.push_back(t);
  return out;
}

template <typename F>
void Node::VisitSubtree(bool includeInactive, F&& f) const {
  if (!includeInactive && !activeInHierarchy_) return;
  if (!f(*this)) return;
  for (Node* child : children_) child->VisitSubtree(includeInactive, f);
}

template <typename T>
T* Node::GetComponentInChildren(bool includeInactive) const {
  T* found = nullptr;
  VisitSubtree(includeInactive, [&](const Node& n) {
    if (found) return false;
    found = n.GetComponent<T>();
    return !found;
  });
  return found;
}

template <typename T>
std::vector<T*> Node::GetComponentsInChildren(bool includeInactive) const {
  std::vector<T*> out;
  VisitSubtree(includeInactive, [&](const Node& n) {
    for (T* t : n.GetComponents<T>()) out.push_back(t);
    return true;
  });
  return out;
}

template <typename T>
T* Node::GetComponentInParent(bool includeInactive) const {
  for (const Node* n = this; n; n = n->parent_)
    if (includeInactive || n->activeInHierarchy_)
      if (T* t = n->GetComponent<T>()) return t;
  return nullptr;
}

}  // namespace engine
