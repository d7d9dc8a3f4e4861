#pragma once
// Node animation: clips that move node poses (translation, rotation, scale) over time, and the
// Animator component that plays one clip on the nodes below it. Targets are bound by their path
// of names below the animator's node, so after parts of the hierarchy have been moved away and
// back (a piece borrowing a model part), Rebind finds them again.
#include "platform/engine/component.h"
#include "platform/engine/object.h"
#include "platform/math/math.h"

#include <memory>
#include <string>
#include <vector>

namespace engine {

class Node;

enum class AnimationProperty { Translation, Rotation, Scale };
enum class AnimationInterpolation { Step, Linear, CubicSpline };

// One step of a path below the animator's node: the child's name, and which of the children of
// that name it is (0 for the first).
struct AnimationPathStep {
  std::string name;
  int occurrence = 0;
};

struct AnimationChannel {
  std::vector<AnimationPathStep> target;  // empty: the animator's own node
  AnimationProperty property = AnimationProperty::Translation;
  AnimationInterpolation interpolation = AnimationInterpolation::Linear;
  std::vector<float> times;  // seconds, ascending
  // One value per key (three per key for cubic splines: in-tangent, value, out-tangent).
  // Rotations are quaternions (x, y, z, w); translations and scales use x, y, z.
  std::vector<Vec4> values;

  // The value at time t (clamped to the keys).
  Vec4 Evaluate(float t) const;
};

struct AnimationClip {
  std::string name;
  float duration = 0.f;
  std::vector<AnimationChannel> channels;
};
using AnimationClipPtr = std::shared_ptr<const AnimationClip>;

// The path of `target` below `root` (empty when they are the same node); false when target is
// not below root.
bool PathBelow(const Node& root, const Node& target, std::vector<AnimationPathStep>& path);
// The node at `path` below `root`, or nullptr.
Node* ResolvePath(Node& root, const std::vector<AnimationPathStep>& path);

class Animator : public Component {
 public:
  std::vector<AnimationClipPtr> clips;
  bool playOnStart = true;
  bool loop = true;
  float speed = 1.f;

  // Plays a clip from its start (by index, or by name; false when there is no such clip).
  bool Play(int clip = 0);
  bool Play(const std::string& clipName);
  void Stop() { playing_ = false; }
  // Plays the current clip (the first when none was played) on from its current time; with a
  // negative speed a clip that does not loop stops at its start.
  void Resume();
  bool isPlaying() const { return playing_; }
  int currentClip() const { return current_; }
  float time() const { return time_; }
  // Jumps to a time of the current clip and applies it.
  void SetTime(float seconds);

  // Finds the animated nodes again by their paths (after the hierarchy has changed).
  void Rebind();
  // Applies the current clip at the current time to the bound nodes.
  void Sample();
  // Puts every node that a clip animates back into its rest pose: the local pose it had when
  // the animator first bound its clips (before any of them moved it). Sample brings the clip's
  // pose back.
  void ApplyRestPose();

  void Start() override;
  void Update() override;

 private:
  struct RestPose {
    Ref<Node> node;
    Vec3 position{0.f};
    Quat rotation = QuatIdentity();
    Vec3 scale{1.f};
  };
  void CaptureRestPose();
  std::vector<RestPose> rest_;
  bool restCaptured_ = false;
  std::vector<Ref<Node>> bound_;
  bool bindingsValid_ = false;
  bool playing_ = false;
  int current_ = -1;
  float time_ = 0.f;
};

}  // namespace engine
