#pragma once
// Object and Ref<T>: the base of scene nodes and components, and the way one object refers to
// another across frames. A Ref turns empty when its object is destroyed (destruction happens at
// the end of the frame), so "if it still exists" is `if (ref)`. Raw pointers are for one call only.
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <string>

namespace engine {

class World;

class Object {
 public:
  Object() : life_(std::make_shared<Life>()) {}
  virtual ~Object() { life_->alive = false; }
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  // True from Destroy() until the object is gone at the end of the frame.
  bool IsDestroying() const { return life_->destroying; }

 protected:
  void MarkDestroying() { life_->destroying = true; }

 private:
  template <typename T>
  friend class Ref;
  struct Life {
    bool alive = true;
    bool destroying = false;
  };
  std::shared_ptr<Life> life_;
};

template <typename T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  Ref(T* object) {  // NOLINT: implicit on purpose, a Ref is made wherever a pointer is given
    if (object) {
      ptr_ = object;
      life_ = static_cast<const Object*>(object)->life_;
    }
  }
  template <typename U>
    requires std::is_convertible_v<U*, T*>
  Ref(const Ref<U>& other) : Ref(other.get()) {}

  T* get() const { return life_ && life_->alive ? ptr_ : nullptr; }
  explicit operator bool() const { return get() != nullptr; }
  T* operator->() const {
    T* p = get();
    if (!p) throw std::logic_error("access to a destroyed object");
    return p;
  }
  T& operator*() const { return *operator->(); }
  bool operator==(const Ref& o) const { return get() == o.get(); }
  bool operator==(const T* o) const { return get() == o; }
  void reset() {
    ptr_ = nullptr;
    life_.reset();
  }

 private:
  T* ptr_ = nullptr;
  // Shared, not weak: the two flags outlive the object for as long as a Ref to it lives, so that
  // get(), asked for every piece in every frame, reads a flag instead of locking a weak pointer.
  std::shared_ptr<const Object::Life> life_;
};

}  // namespace engine
