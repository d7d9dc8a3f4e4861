#pragma once
// The tweening library: animations of node poses and of any float over a duration, run by the
// world's TweenRunner once per frame after the routines.
//
//   auto& tweens = engine::TweenRunner::Of(world);
//   auto seq = tweens.CreateSequence();
//   seq->Append(tweens.Rotate(node, {0, yaw, 0}, 1.f))        // turn by the shortest way...
//       .Append(tweens.LocalRotateAdd(node, {0, 360, 0}, 6.f))  // ...then spin about local y
//       .Join(...);
//   seq->OnComplete([] { ... });
//   seq->Kill();          // stop where it is; Kill(true) jumps to the end and completes
//
// Rules that callers rely on:
// - Every tween and sequence uses kDefaultEase unless SetEase says otherwise; a sequence's own
//   timeline is linear (its tweens ease individually).
// - A tween starts (reads its start value) at its first update, so a tween appended to a
//   sequence starts from wherever the tweens before it left the target.
// - A tween made during a frame first advances in the next frame; one made between frames
//   advances in the next frame by that frame's delta. Durations are in seconds of game time,
//   or of real time after SetUnscaledTime(true) (then it also runs at time scale 0).
// - A tween whose target node is destroyed stops silently (no completion callback); so does a
//   sequence that holds such a tween.
#include "platform/engine/object.h"
#include "platform/engine/world.h"
#include "platform/math/math.h"

#include <functional>
#include <memory>
#include <vector>

namespace engine {

class Node;

enum class Ease { Linear, InQuad, OutQuad, InOutQuad, InCubic, OutCubic, InOutCubic };
// The easing of every tween that does not choose one.
inline constexpr Ease kDefaultEase = Ease::OutQuad;
// Eased progress for a linear progress t in [0, 1].
float Evaluate(Ease ease, float t);

class Sequence;
class TweenRunner;

class Tween : public std::enable_shared_from_this<Tween> {
 public:
  virtual ~Tween() = default;
  Tween(const Tween&) = delete;
  Tween& operator=(const Tween&) = delete;

  Tween& SetEase(Ease ease) {
    ease_ = ease;
    return *this;
  }
  // Run on real (unscaled) time. For a tween inside a sequence the sequence's setting counts.
  Tween& SetUnscaledTime(bool unscaled = true) {
    unscaled_ = unscaled;
    return *this;
  }
  Tween& OnComplete(std::function<void()> callback) {
    onComplete_ = std::move(callback);
    return *this;
  }
  // Ties the tween's life to a node: when it is destroyed, the tween stops silently. Node
  // tweens are tied to their node already.
  Tween& SetTarget(Node* node);

  // Stops the tween. With complete, it first jumps to its end values and runs its completion
  // callback (a sequence completes all its unfinished tweens in timeline order).
  void Kill(bool complete = false);

  float duration() const { return duration_; }
  float elapsed() const { return static_cast<float>(elapsed_); }
  // Not yet killed or completed.
  bool isActive() const { return !killed_ && !completed_; }
  bool isComplete() const { return completed_; }
  bool isKilled() const { return killed_; }
  Ease ease() const { return ease_; }
  bool unscaledTime() const { return unscaled_; }

 protected:
  explicit Tween(float duration) : duration_(duration < 0.f ? 0.f : duration) {}

  // Reads start values from the target (called once, at the first update).
  virtual void OnStart() {}
  // Applies the state at an eased progress (0 at the start, 1 at the end; easings that
  // overshoot may leave [0, 1]). Sequences place their tweens through GotoTime instead.
  virtual void Apply(float easedProgress) = 0;
  // Whether the target still exists (node tweens check their node).
  virtual bool TargetAlive() const;

  // Moves to `time` seconds from the tween's start; completes it when the end is reached.
  // Returns false when the tween stopped silently because its target is gone.
  virtual bool GotoTime(double time);
  void EnsureStarted();
  void Complete();

  float duration_;
  double elapsed_ = 0.0;
  Ease ease_ = kDefaultEase;
  bool unscaled_ = false;
  bool started_ = false;
  bool completed_ = false;
  bool killed_ = false;
  bool hasTarget_ = false;
  Ref<Node> target_;
  int64_t createdFrame_ = -1;
  Sequence* parent_ = nullptr;
  std::function<void()> onComplete_;

  friend class Sequence;
  friend class TweenRunner;
};

using TweenPtr = std::shared_ptr<Tween>;

// Tweens placed on a timeline: Append puts a tween after everything so far, Join runs it
// together with the last appended or joined one (same start), Insert at a given time.
class Sequence : public Tween {
 public:
  Sequence& Append(TweenPtr tween);
  Sequence& Join(TweenPtr tween);
  Sequence& Insert(float atTime, TweenPtr tween);
  Sequence& AppendInterval(float seconds);
  Sequence& AppendCallback(std::function<void()> callback);

  size_t size() const { return items_.size(); }

 protected:
  friend class TweenRunner;
  Sequence() : Tween(0.f) {}

  void Apply(float) override {}
  bool TargetAlive() const override;
  bool GotoTime(double time) override;
  void Add(float start, TweenPtr tween);
  void CompleteAll();

  struct Item {
    float start;
    TweenPtr tween;
  };
  std::vector<Item> items_;  // sorted by start, ties in insertion order
  float lastStart_ = 0.f;
};

using SequencePtr = std::shared_ptr<Sequence>;

// Runs the world's tweens once per frame, after the routines and before LateUpdate.
class TweenRunner : public WorldSystem {
 public:
  static constexpr SystemOrder kSystemOrder = SystemOrder::kTweens;
  explicit TweenRunner(World& world) : world_(world) {}

  // The world's runner, added on first use. Call it at set-up time (before the world steps),
  // not from inside a system's callback.
  static TweenRunner& Of(World& world);

  // World position to `target`.
  TweenPtr Move(Node& node, const Vec3& target, float duration);
  TweenPtr LocalMove(Node& node, const Vec3& target, float duration);
  // World rotation to the Euler angles `euler` (degrees), by the shortest way.
  TweenPtr Rotate(Node& node, const Vec3& euler, float duration);
  TweenPtr LocalRotate(Node& node, const Vec3& euler, float duration);
  // Adds the Euler angles `euler` (degrees, may exceed 360) about the node's own axes; applied
  // as increments, so other tweens of the node's pose compose with it.
  TweenPtr LocalRotateAdd(Node& node, const Vec3& euler, float duration);
  // A float from getter() (read when the tween starts) to `target`, written through setter.
  TweenPtr Float(std::function<float()> getter, std::function<void(float)> setter, float target,
                 float duration);
  SequencePtr CreateSequence();

  // Stops every tween (without completing them).
  void KillAll();
  // Running top-level tweens and sequences.
  size_t activeCount() const;

  void AfterRoutines(World& world) override;

 private:
  template <typename T>
  std::shared_ptr<T> Register(std::shared_ptr<T> tween);

  World& world_;
  std::vector<TweenPtr> tweens_;
};

}  // namespace engine
