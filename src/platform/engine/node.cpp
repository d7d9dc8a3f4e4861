/*
 * Keeps the tree of nodes, their cached world poses and the live state of their components. A node
 * owns its children and components, and a node without a parent can stand in its scene's list of
 * roots. Setters change the local pose and call MarkPoseDirty, which spreads down the tree;
 * UpdateWorldPose later rebuilds the world pose from the parent's. Activity spreads down too,
 * through UpdateActiveInHierarchy, which runs the hooks and enlists or delists components. Changes
 * of structure or activity raise the world's hierarchyChanges_, and pose changes its poseChanges_.
 */
#include "platform/engine/node.h"

#include "platform/engine/scene.h"
#include "platform/engine/scheduler.h"
#include "platform/engine/world.h"

#include <algorithm>
#include <stdexcept>

namespace engine {

Node::Node(World& world, std::string n) : name(std::move(n)), world_(&world) {}

Node::~Node() {
  // Children are owned by their parent; the world has already run their hooks. They go deepest
  // first and in order, as a recursive delete would, but from a list of our own: a hierarchy may
  // be deeper than the call stack allows. (A preorder with children taken last to first, read
  // backwards, is that order.)
  std::vector<Node*> order, todo(children_.begin(), children_.end());
  // Each node's list is emptied before the node is deleted, so its own destructor finds no
  // children and neither recurses nor deletes one twice.
  children_.clear();
  while (!todo.empty()) {
    Node* n = todo.back();
    todo.pop_back();
    order.push_back(n);
    todo.insert(todo.end(), n->children_.begin(), n->children_.end());
    n->children_.clear();
  }
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    (*it)->parent_ = nullptr;
    delete *it;
  }
  components_.clear();
  if (movedSlot_ != kNotMoved) world_->ForgetMovedNode(*this);
}

Scene* Node::scene() const {
  const Node* n = this;
  while (n->parent_) n = n->parent_;
  return n->scene_;
}

// ---------------------------------------------------------------- activity

void Node::SetActive(bool active) {
  if (activeSelf_ == active) return;
  ++world_->hierarchyChanges_;
  activeSelf_ = active;
  UpdateActiveInHierarchy(parent_ ? parent_->activeInHierarchy_ : true);
}

void Node::UpdateActiveInHierarchy(bool parentActive) {
  bool now = parentActive && activeSelf_;
  // A subtree whose effective state stays the same is left alone: under an inactive parent,
  // switching activeSelf_ runs no hooks.
  if (now == activeInHierarchy_) return;
  activeInHierarchy_ = now;
  Scheduler& s = world_->scheduler();
  // Index loops: a hook may add components or children.
  for (size_t i = 0; i < components_.size(); ++i) {
    Component* c = components_[i].get();
    if (now) {
      if (!c->awoken_) {
        c->awoken_ = true;
        c->Invoke(Component::kAwake);
      }
      // Awake can disable the component or deactivate this node, so the state is read again before
      // it goes live.
      if (c->enabled_ && !c->live_ && activeInHierarchy_ && !c->IsDestroying()) {
        c->live_ = true;
        c->Invoke(Component::kOnEnable);
        s.Enlist(*c);
        if (!c->started_) s.QueueStart(*c);
      }
    } else {
      s.StopRoutinesOf(*c);
      if (c->live_) {
        c->live_ = false;
        s.Delist(*c);
        c->Invoke(Component::kOnDisable);
      }
    }
  }
  for (size_t i = 0; i < children_.size(); ++i) children_[i]->UpdateActiveInHierarchy(activeInHierarchy_);
}

// ---------------------------------------------------------------- hierarchy

Node* Node::GetChild(int index) const {
  if (index < 0 || index >= childCount()) throw std::out_of_range("child index");
  return children_[static_cast<size_t>(index)];
}

// A node counts as its own child here, which is how SetParent also refuses a node as its own
// parent.
bool Node::IsChildOf(const Node* ancestor) const {
  for (const Node* n = this; n; n = n->parent_)
    if (n == ancestor) return true;
  return false;
}

Node* Node::root() {
  Node* n = this;
  while (n->parent_) n = n->parent_;
  return n;
}

void Node::DetachFromParent() {
  if (parent_) {
    auto& sib = parent_->children_;
    sib.erase(std::remove(sib.begin(), sib.end(), this), sib.end());
    parent_ = nullptr;
  } else if (scene_) {
    world_->scenes().RemoveRoot(*this);
  }
}

void Node::SetParent(Node* newParent, bool worldPositionStays) {
  if (newParent == parent_) return;
  if (newParent && newParent->IsChildOf(this))
    throw std::invalid_argument("cannot parent node '" + name + "' under its own descendant");
  if (newParent && newParent->world_ != world_)
    throw std::invalid_argument("cannot parent a node under a node of another world");

  // Read before detaching, because pose and scene both depend on the old parent. Reading also
  // cleans the cached pose, so MarkPoseDirty below reaches the descendants.
  Mat4 world = localToWorld();
  Quat worldRot = rotation();
  Scene* oldScene = scene();
  ++world_->hierarchyChanges_;

  DetachFromParent();
  if (newParent) {
    parent_ = newParent;
    newParent->children_.push_back(this);
  } else {
    world_->scenes().AddRoot(oldScene ? *oldScene : world_->scenes().active(), *this);
  }

  if (worldPositionStays) {
    Mat4 parentW = newParent ? newParent->localToWorld() : Mat4(1.f);
    Quat parentR = newParent ? newParent->rotation() : QuatIdentity();
    // With the parent at x 10 and scale 2, a node at world x 12 gets local x 1.
    Mat4 local = glm::inverse(parentW) * world;
    localPosition_ = Vec3(local[3]);
    localRotation_ = Normalized(glm::inverse(parentR) * worldRot);
    // The scale along each of the node's own axes, seen from the new parent.
    glm::mat3 unrot = glm::mat3_cast(glm::inverse(localRotation_)) * glm::mat3(local);
    // Only the diagonal is kept, so shear from a rotated, unevenly scaled parent is lost and the
    // world shape may change.
    localScale_ = Vec3(unrot[0][0], unrot[1][1], unrot[2][2]);
  }
  MarkPoseDirty();
  UpdateActiveInHierarchy(parent_ ? parent_->activeInHierarchy_ : true);
}

int Node::GetSiblingIndex() const {
  const std::vector<Node*>* list = parent_ ? &parent_->children_ : (scene_ ? &scene_->roots_ : nullptr);
  if (!list) return 0;
  auto it = std::find(list->begin(), list->end(), this);
  return static_cast<int>(it - list->begin());
}

// The index counts the list without this node: moving A to 1 in A, B, C gives B, A, C. Clamping
// lets SetAsLastSibling pass a huge number.
void Node::SetSiblingIndex(int index) {
  std::vector<Node*>* list = parent_ ? &parent_->children_ : (scene_ ? &scene_->roots_ : nullptr);
  if (!list) return;
  ++world_->hierarchyChanges_;
  list->erase(std::remove(list->begin(), list->end(), this), list->end());
  index = std::clamp(index, 0, static_cast<int>(list->size()));
  list->insert(list->begin() + index, this);
}

void Node::SetAsLastSibling() { SetSiblingIndex(1 << 30); }

// Follows names separated by slashes, taking the first child that matches at each level and never
// trying a later sibling of the same name. An empty path gives this node, and "a/" the same as
// "a".
Node* Node::Find(std::string_view path) const {
  const Node* cur = this;
  while (!path.empty()) {
    size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    const Node* next = nullptr;
    for (Node* c : cur->children_)
      if (c->name == part) {
        next = c;
        break;
      }
    if (!next) return nullptr;
    cur = next;
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
  }
  return const_cast<Node*>(cur);
}

Node* Node::FindDeep(std::string_view n) {
  if (name == n) return this;
  for (Node* c : children_)
    if (Node* f = c->FindDeep(n)) return f;
  return nullptr;
}

// ---------------------------------------------------------------- pose

void Node::MarkPoseDirty() {
  ++world_->poseChanges_;
  ++poseVersion_;
  if (poseWatched_ && movedSlot_ == kNotMoved) {
    movedSlot_ = static_cast<uint32_t>(world_->movedNodes_.size());
    world_->movedNodes_.push_back(this);
  }
  if (moveSleepers_) WakeMoveSleepers();
  // This holds because rebuilding a node's pose reads its parent's first, so a clean node has
  // clean ancestors. Several changes between two reads thus walk the subtree once. The moved list
  // and the sleepers come before this return, since the node itself must report a change even
  // while dirty.
  if (worldDirty_) return;  // descendants are dirty already
  worldDirty_ = true;
  for (Node* c : children_) c->MarkPoseDirty();
}

void Node::WakeMoveSleepers() {
  moveSleepers_ = false;
  for (auto& c : components_)
    if (c->wakeOnMove_) c->Wake();
}

void Node::SetLocalPosition(const Vec3& p) {
  localPosition_ = p;
  MarkPoseDirty();
}
void Node::SetLocalRotation(const Quat& r) {
  localRotation_ = Normalized(r);
  MarkPoseDirty();
}
void Node::SetLocalScale(const Vec3& s) {
  localScale_ = s;
  MarkPoseDirty();
}
void Node::SetLocalPose(const Vec3& p, const Quat& r) {
  localPosition_ = p;
  localRotation_ = Normalized(r);
  MarkPoseDirty();
}

void Node::UpdateWorldPose() const {
  const Mat4 local = TRS(localPosition_, localRotation_, localScale_);
  if (parent_) {
    localToWorld_ = parent_->localToWorld() * local;
    // Rotation is carried along on its own, as the matrix may hold scale and shear from which it
    // cannot be read directly.
    worldRotation_ = Normalized(parent_->rotation() * localRotation_);
  } else {
    localToWorld_ = local;
    worldRotation_ = localRotation_;
  }
  worldDirty_ = false;
}


Mat4 Node::worldToLocal() const { return glm::inverse(localToWorld()); }


Vec3 Node::lossyScale() const {
  // The world scale along the node's own axes (exact without shear).
  glm::mat3 unrot = glm::mat3_cast(glm::inverse(rotation())) * glm::mat3(localToWorld());
  return Vec3(unrot[0][0], unrot[1][1], unrot[2][2]);
}

void Node::SetPosition(const Vec3& p) {
  localPosition_ = parent_ ? engine::TransformPoint(parent_->worldToLocal(), p) : p;
  MarkPoseDirty();
}

void Node::SetRotation(const Quat& r) {
  // With plain yaws, a parent at 30 degrees and a wanted 90 store 60.
  localRotation_ = parent_ ? Normalized(glm::inverse(parent_->rotation()) * r) : Normalized(r);
  MarkPoseDirty();
}

void Node::SetPose(const Vec3& p, const Quat& r) {
  SetPosition(p);
  SetRotation(r);
}

Vec3 Node::TransformPoint(const Vec3& p) const { return engine::TransformPoint(localToWorld(), p); }
Vec3 Node::InverseTransformPoint(const Vec3& p) const {
  return engine::TransformPoint(worldToLocal(), p);
}
// Directions only turn and keep their length, while TransformVector goes through the matrix and
// takes the scale as well.
Vec3 Node::TransformDirection(const Vec3& d) const { return rotation() * d; }
Vec3 Node::InverseTransformDirection(const Vec3& d) const { return glm::inverse(rotation()) * d; }
Vec3 Node::TransformVector(const Vec3& v) const { return engine::TransformVector(localToWorld(), v); }

void Node::Rotate(const Vec3& e) { SetLocalRotation(localRotation_ * Euler(e)); }

void Node::LookAt(const Vec3& target, const Vec3& upDir) {
  SetRotation(LookRotation(target - position(), upDir));
}

// ---------------------------------------------------------------- components

Component* Node::AttachComponent(std::unique_ptr<Component> owned, uint8_t hooks) {
  Component* c = owned.get();
  // Invoke needs all three, so they are set before Awake. On an inactive node no hook runs yet;
  // UpdateActiveInHierarchy catches up later.
  c->node_ = this;
  c->world_ = world_;
  c->hooks_ = hooks;
  components_.push_back(std::move(owned));
  ++world_->hierarchyChanges_;
  if (activeInHierarchy_) {
    // Set before the hook, so that toggling the node inside Awake does not run it twice.
    c->awoken_ = true;
    c->Invoke(Component::kAwake);
    if (c->enabled_ && !c->live_ && activeInHierarchy_ && !c->IsDestroying()) {
      c->live_ = true;
      c->Invoke(Component::kOnEnable);
      world_->scheduler().Enlist(*c);
      if (!c->started_) world_->scheduler().QueueStart(*c);
    }
  }
  return c;
}

}  // namespace engine
