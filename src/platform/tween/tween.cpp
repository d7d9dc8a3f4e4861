/*
 * Advances animations of node poses and floats, singly or placed on a sequence's timeline. Each
 * frame TweenRunner::AfterRoutines adds the frame delta to every eligible top-level tween and
 * calls GotoTime, which checks the target, reads start values on first use, applies the eased
 * state and completes at the end. Sequence overrides GotoTime to pass local times on to its items,
 * so an item is driven by its parent and not by the runner. The killed and completed flags are
 * final: a tween with either set is skipped and later dropped from the runner's list.
 */
#include "platform/tween/tween.h"

#include "platform/engine/node.h"

#include <algorithm>
#include <stdexcept>

namespace engine {

namespace {

// Sums of float frame deltas land a hair short of round durations; a tween counts as finished
// within this many seconds of its end.
constexpr double kTimeTolerance = 1e-6;

// Writes an absolute position computed from the stored start, so it overrides other changes made
// to the node's position while it runs. Apply uses target_ unchecked and relies on GotoTime having
// tested TargetAlive.
class MoveTween : public Tween {
 public:
  MoveTween(Node& node, const Vec3& target, float duration, bool local)
      : Tween(duration), to_(target), local_(local) {
    SetTarget(&node);
  }

 protected:
  void OnStart() override { from_ = local_ ? target_->localPosition() : target_->position(); }
  void Apply(float e) override {
    Vec3 p = from_ + (to_ - from_) * e;
    if (local_)
      target_->SetLocalPosition(p);
    else
      target_->SetPosition(p);
  }

 private:
  Vec3 from_{0.f};
  Vec3 to_;
  bool local_;
};

class RotateTween : public Tween {
 public:
  RotateTween(Node& node, const Vec3& euler, float duration, bool local)
      : Tween(duration), to_(engine::Euler(euler)), local_(local) {
    SetTarget(&node);
  }

 protected:
  void OnStart() override { from_ = local_ ? target_->localRotation() : target_->rotation(); }
  // At full progress the target rotation is assigned as is, so interpolation rounding cannot leave
  // the node slightly off.
  void Apply(float e) override {
    // SlerpUnclamped takes the shorter arc (it flips the sign of the target when needed).
    Quat q = e >= 1.f ? to_ : SlerpUnclamped(from_, to_, e);
    if (local_)
      target_->SetLocalRotation(q);
    else
      target_->SetRotation(q);
  }

 private:
  Quat from_ = QuatIdentity();
  Quat to_;
  bool local_;
};

// Scales the Euler angles themselves instead of interpolating between two rotations, so a turn of
// 360 degrees or more is really travelled and not shortened to nothing.
class RotateAddTween : public Tween {
 public:
  RotateAddTween(Node& node, const Vec3& euler, float duration)
      : Tween(duration), by_(euler) {
    SetTarget(&node);
  }

 protected:
  void OnStart() override { applied_ = 0.f; }
  void Apply(float e) override {
    // Only the increment since the last update is applied, so a concurrent move or another
    // rotation of the same node is not overwritten.
    Quat before = engine::Euler(by_ * applied_);
    Quat after = engine::Euler(by_ * e);
    // The rotation leading from the last applied angle to the new one. For {0, 360, 0} going from
    // 0.25 to 0.5, it takes 90 degrees to 180, a step of 90 about y.
    Quat step = Inverse(before) * after;
    // Multiplying on the right turns about the node's own axes. Normalizing stops rounding errors
    // from building up over many small steps.
    target_->SetLocalRotation(Normalized(target_->localRotation() * step));
    applied_ = e;
  }

 private:
  Vec3 by_;
  float applied_ = 0.f;
};

// Has no node of its own, so it runs until finished or killed unless SetTarget ties it to one. An
// empty getter starts from 0; an empty setter writes nothing.
class FloatTween : public Tween {
 public:
  FloatTween(std::function<float()> getter, std::function<void(float)> setter, float to,
             float duration)
      : Tween(duration), getter_(std::move(getter)), setter_(std::move(setter)), to_(to) {}

 protected:
  void OnStart() override { from_ = getter_ ? getter_() : 0.f; }
  void Apply(float e) override {
    if (setter_) setter_(e >= 1.f ? to_ : from_ + (to_ - from_) * e);
  }

 private:
  std::function<float()> getter_;
  std::function<void(float)> setter_;
  float to_;
  float from_ = 0.f;
};

// A zero-length tween whose action is its completion callback: the first GotoTime that reaches it
// is already at the end and completes it.
class CallbackTween : public Tween {
 public:
  explicit CallbackTween(std::function<void()> callback) : Tween(0.f) {
    OnComplete(std::move(callback));
  }

 protected:
  void Apply(float) override {}
};

}  // namespace

float Evaluate(Ease ease, float t) {
  // Clamping also absorbs the slightly negative times that a sequence's tolerance lets through.
  // Every curve maps 0 to 0 and 1 to 1, which the e >= 1 tests above depend on.
  t = std::clamp(t, 0.f, 1.f);
  switch (ease) {
    case Ease::Linear:
      return t;
    case Ease::InQuad:
      return t * t;
    case Ease::OutQuad:
      return t * (2.f - t);
    case Ease::InOutQuad:
      // Two parabolas meeting at 0.5: t = 0.25 gives 0.125 and t = 0.75 gives 0.875.
      return t < 0.5f ? 2.f * t * t : 1.f - 2.f * (1.f - t) * (1.f - t);
    case Ease::InCubic:
      return t * t * t;
    case Ease::OutCubic: {
      float u = 1.f - t;
      return 1.f - u * u * u;
    }
    case Ease::InOutCubic: {
      if (t < 0.5f) return 4.f * t * t * t;
      float u = 1.f - t;
      return 1.f - 4.f * u * u * u;
    }
  }
  return t;
}

// ---- Tween

Tween& Tween::SetTarget(Node* node) {
  // Remembers that a tie was asked for, so TargetAlive can tell a tween that never had a node from
  // one whose node is gone.
  hasTarget_ = node != nullptr;
  target_ = node;
  return *this;
}

bool Tween::TargetAlive() const {
  if (!hasTarget_) return true;
  Node* n = target_.get();
  return n && !n->IsDestroying();
}

void Tween::EnsureStarted() {
  if (started_) return;
  started_ = true;
  OnStart();
}

void Tween::Complete() {
  // Set before the callback, so a Kill from inside it does nothing and the callback cannot run
  // twice.
  completed_ = true;
  if (onComplete_) {
    // The callback may kill or replace this tween's owner; keep it alive through the call.
    auto keep = shared_from_this();
    // Called through a copy, so the callback may replace onComplete_ without destroying the
    // function being executed.
    auto callback = onComplete_;
    callback();
  }
}

bool Tween::GotoTime(double time) {
  if (!isActive()) return true;
  if (!TargetAlive()) {
    killed_ = true;
    return false;
  }
  EnsureStarted();
  elapsed_ = std::clamp(time, 0.0, static_cast<double>(duration_));
  const bool atEnd = time + kTimeTolerance >= duration_;
  // A zero duration goes straight to 1 and never reaches the division.
  float t = atEnd || duration_ <= 0.f ? 1.f : static_cast<float>(time / duration_);
  // End values are applied before Complete, so the callback sees the target in its final state.
  Apply(Evaluate(ease_, t));
  if (atEnd) Complete();
  return true;
}

void Tween::Kill(bool complete) {
  if (!isActive()) return;
  if (complete) {
    GotoTime(duration_);
    // If the jump did not complete the tween, for instance because its target is gone, it is
    // marked killed below.
    if (completed_) return;
  }
  killed_ = true;
}

// ---- Sequence

void Sequence::Add(float start, TweenPtr tween) {
  // All checks come before the first change, so a rejected tween leaves the sequence as it was.
  if (!tween) throw std::invalid_argument("Sequence: null tween");
  if (tween.get() == this) throw std::invalid_argument("Sequence: a sequence cannot hold itself");
  if (tween->parent_) throw std::logic_error("Sequence: the tween is already in a sequence");
  if (tween->started_) throw std::logic_error("Sequence: the tween has already started");
  // From here the runner skips the tween and drops it from its list; items_ keeps it alive.
  tween->parent_ = this;
  auto at = std::upper_bound(items_.begin(), items_.end(), start,
                             [](float s, const Item& i) { return s < i.start; });
  items_.insert(at, Item{start, std::move(tween)});
  lastStart_ = start;
  // The length only grows, which preserves gaps from AppendInterval. All items are rescanned, so a
  // nested sequence that has grown since it was added counts too. Appending 1 s, a 0.5 s interval
  // and 2 s puts the last tween at 1.5 and gives 3.5.
  for (const Item& i : items_) duration_ = std::max(duration_, i.start + i.tween->duration_);
}

Sequence& Sequence::Append(TweenPtr tween) {
  Add(duration_, std::move(tween));
  return *this;
}

Sequence& Sequence::Join(TweenPtr tween) {
  // Uses the start of the last tween added by any method, Insert included; in an empty sequence
  // that is 0.
  Add(lastStart_, std::move(tween));
  return *this;
}

Sequence& Sequence::Insert(float atTime, TweenPtr tween) {
  Add(std::max(0.f, atTime), std::move(tween));
  return *this;
}

Sequence& Sequence::AppendInterval(float seconds) {
  if (seconds > 0.f) duration_ += seconds;
  return *this;
}

Sequence& Sequence::AppendCallback(std::function<void()> callback) {
  return Append(std::make_shared<CallbackTween>(std::move(callback)));
}

// Only unfinished items count. A node may go once its own tweens are done, but losing the node of
// an item still to come stops the whole sequence at once.
bool Sequence::TargetAlive() const {
  if (!Tween::TargetAlive()) return false;
  for (const Item& i : items_)
    if (!i.tween->killed_ && !i.tween->completed_ && !i.tween->TargetAlive()) return false;
  return true;
}

bool Sequence::GotoTime(double time) {
  if (!isActive()) return true;
  if (!TargetAlive()) {
    killed_ = true;
    return false;
  }
  EnsureStarted();
  elapsed_ = std::clamp(time, 0.0, static_cast<double>(duration_));
  // An item's callback may release the last outside reference while the loop still uses items_.
  auto keep = shared_from_this();
  // Timeline order: a tween that ends in this frame reaches its end values before the next one
  // reads its start values.
  for (size_t k = 0; k < items_.size(); ++k) {
    // Fetched by index on each pass, since a callback that adds tweens may reallocate items_.
    Item& item = items_[k];
    Tween& tw = *item.tween;
    if (!tw.isActive() || time + kTimeTolerance < item.start) continue;
    // Each item gets its own local time, so a long frame carries over. With items at 0 to 1 and 1
    // to 2, a step to 1.3 finishes the first and puts the second at 0.3.
    if (!tw.GotoTime(time - item.start)) {
      killed_ = true;
      return false;
    }
    if (killed_) return true;  // a callback killed the sequence
  }
  // Reaching the end is not enough: an item may still be active. Waiting for the end also honours
  // a trailing interval after the last item.
  if (time + kTimeTolerance >= duration_) {
    bool allDone = std::all_of(items_.begin(), items_.end(),
                               [](const Item& i) { return !i.tween->isActive(); });
    if (allDone) Complete();
  }
  return true;
}

// ---- TweenRunner

TweenRunner& TweenRunner::Of(World& world) {
  if (auto* r = world.GetSystem<TweenRunner>()) return *r;
  return world.AddSystem<TweenRunner>(world);
}

template <typename T>
std::shared_ptr<T> TweenRunner::Register(std::shared_ptr<T> tween) {
  // The frame stamp lets AfterRoutines hold the tween back until the next frame.
  tween->createdFrame_ = world_.time().frameCount;
  tweens_.push_back(tween);
  return tween;
}

TweenPtr TweenRunner::Move(Node& node, const Vec3& target, float duration) {
  return Register(std::make_shared<MoveTween>(node, target, duration, false));
}
TweenPtr TweenRunner::LocalMove(Node& node, const Vec3& target, float duration) {
  return Register(std::make_shared<MoveTween>(node, target, duration, true));
}
TweenPtr TweenRunner::Rotate(Node& node, const Vec3& euler, float duration) {
  return Register(std::make_shared<RotateTween>(node, euler, duration, false));
}
TweenPtr TweenRunner::LocalRotate(Node& node, const Vec3& euler, float duration) {
  return Register(std::make_shared<RotateTween>(node, euler, duration, true));
}
TweenPtr TweenRunner::LocalRotateAdd(Node& node, const Vec3& euler, float duration) {
  return Register(std::make_shared<RotateAddTween>(node, euler, duration));
}
TweenPtr TweenRunner::Float(std::function<float()> getter, std::function<void(float)> setter,
                            float target, float duration) {
  return Register(
      std::make_shared<FloatTween>(std::move(getter), std::move(setter), target, duration));
}
SequencePtr TweenRunner::CreateSequence() {
  // Sequence's constructor is protected and open to this class as a friend; make_shared could not
  // call it.
  return Register(std::shared_ptr<Sequence>(new Sequence()));
}

void TweenRunner::KillAll() {
  // Kill(false) runs no callbacks, so the list cannot change during this loop. Items already
  // dropped from the list stop with the sequence that drives them.
  for (auto& t : tweens_) t->Kill(false);
  tweens_.clear();
}

size_t TweenRunner::activeCount() const {
  return static_cast<size_t>(std::count_if(tweens_.begin(), tweens_.end(), [](const TweenPtr& t) {
    return t->isActive() && !t->parent_;
  }));
}

void TweenRunner::AfterRoutines(World& world) {
  const Time& time = world.time();
  // Callbacks may start new tweens; they join the list and run from the next frame.
  std::vector<TweenPtr> running = tweens_;
  for (const TweenPtr& t : running) {
    // Tested again for each tween, because an earlier callback in this pass may have killed it or
    // put it into a sequence.
    if (!t->isActive() || t->parent_) continue;
    if (t->createdFrame_ == time.frameCount) continue;
    const double dt = t->unscaled_ ? time.unscaledDeltaTime : time.deltaTime;
    t->GotoTime(t->elapsed_ + dt);
  }
  // Removal waits until every callback has run, and works on the live list, so tweens registered
  // during the pass are kept.
  std::erase_if(tweens_, [](const TweenPtr& t) { return !t->isActive() || t->parent_; });
}

}  // namespace engine
