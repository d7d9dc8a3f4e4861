/*
 * Turns keyframed channels into local node poses and runs the clock that drives them. Play picks a
 * clip and marks the bindings stale; the next Sample rebinds through Rebind, evaluates each
 * channel at the current time and writes the result to its node. Before the first binding the
 * poses of the animated nodes are saved, so that ApplyRestPose can undo what the clips did.
 * Bindings are found by name paths, so a caller that moves nodes about has to call Rebind itself.
 */
#include "platform/assets/animation.h"

#include "platform/engine/node.h"
#include "platform/engine/world.h"

#include <algorithm>
#include <cmath>

namespace engine {

namespace {

Quat AsQuat(const Vec4& v) { return QuatFromXYZW(v.x, v.y, v.z, v.w); }
Vec4 AsVec4(const Quat& q) { return Vec4(q.x, q.y, q.z, q.w); }

}  // namespace

// Finds the two keys around t and blends them. A channel with no keys or too few values gives a
// neutral result: 1 for scale, otherwise (0, 0, 0, 1), which is the identity rotation and, with w
// dropped, a zero translation.
Vec4 AnimationChannel::Evaluate(float t) const {
  const size_t n = times.size();
  const bool cubic = interpolation == AnimationInterpolation::CubicSpline;
  const size_t stride = cubic ? 3 : 1;
  if (n == 0 || values.size() < n * stride) return property == AnimationProperty::Scale ? Vec4(1.f) : Vec4(0.f, 0.f, 0.f, 1.f);
  auto valueAt = [&](size_t key) { return values[key * stride + (cubic ? 1 : 0)]; };
  if (n == 1 || t <= times.front()) return valueAt(0);
  if (t >= times.back()) return valueAt(n - 1);
  // The end checks above leave t strictly inside the keys, so hi is at least 1 and at most n - 1.
  // With times 0, 1, 3 and t = 2, hi is 2, lo is 1, the span is 2 and u is 0.5.
  const size_t hi = static_cast<size_t>(std::upper_bound(times.begin(), times.end(), t) - times.begin());
  const size_t lo = hi - 1;
  const float span = times[hi] - times[lo];
  const float u = span > 0.f ? (t - times[lo]) / span : 0.f;
  Vec4 out;
  switch (interpolation) {
    case AnimationInterpolation::Step:
      return valueAt(lo);
    case AnimationInterpolation::Linear:
      if (property == AnimationProperty::Rotation) return AsVec4(Slerp(AsQuat(values[lo]), AsQuat(values[hi]), u));
      return values[lo] + (values[hi] - values[lo]) * u;
    case AnimationInterpolation::CubicSpline: {
      // Tangents are per second, so they are scaled by the key distance before the Hermite blend
      // over u in 0..1.
      const Vec4 p0 = values[lo * 3 + 1], m0 = values[lo * 3 + 2] * span;
      const Vec4 p1 = values[hi * 3 + 1], m1 = values[hi * 3] * span;
      const float u2 = u * u, u3 = u2 * u;
      out = p0 * (2 * u3 - 3 * u2 + 1) + m0 * (u3 - 2 * u2 + u) + p1 * (-2 * u3 + 3 * u2) + m1 * (u3 - u2);
      // The blend of two unit quaternions is in general not of unit length.
      if (property == AnimationProperty::Rotation) {
        float len = glm::length(out);
        out = len > 0.f ? out / len : Vec4(0, 0, 0, 1);
      }
      return out;
    }
  }
  return valueAt(lo);
}

// Climbs from target to root, then writes the steps in reverse so they run downwards. Meeting a
// null parent first means target is elsewhere, and path stays empty.
bool PathBelow(const Node& root, const Node& target, std::vector<AnimationPathStep>& path) {
  path.clear();
  std::vector<const Node*> chain;
  for (const Node* n = &target; n != &root; n = n->parent()) {
    if (!n) return false;
    chain.push_back(n);
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const Node* n = *it;
    // Counts earlier siblings of the same name: among children A, B, A the last one becomes the
    // step (A, 1).
    int occurrence = 0;
    for (Node* sibling : n->parent()->children()) {
      if (sibling == n) break;
      if (sibling->name == n->name) ++occurrence;
    }
    path.push_back({n->name, occurrence});
  }
  return true;
}

Node* ResolvePath(Node& root, const std::vector<AnimationPathStep>& path) {
  Node* n = &root;
  for (const AnimationPathStep& step : path) {
    Node* next = nullptr;
    int seen = 0;
    for (Node* child : n->children())
      if (child->name == step.name && seen++ == step.occurrence) {
        next = child;
        break;
      }
    if (!next) return nullptr;
    n = next;
  }
  return n;
}

bool Animator::Play(int clip) {
  if (clip < 0 || clip >= static_cast<int>(clips.size()) || !clips[static_cast<size_t>(clip)]) return false;
  current_ = clip;
  time_ = 0.f;
  playing_ = true;
  // The bound nodes belong to the previous clip's channels; Sample must rebind before it writes.
  bindingsValid_ = false;
  Sample();
  return true;
}

bool Animator::Play(const std::string& clipName) {
  for (size_t i = 0; i < clips.size(); ++i)
    if (clips[i] && clips[i]->name == clipName) return Play(static_cast<int>(i));
  return false;
}

void Animator::Resume() {
  if (current_ < 0 && !Play(0)) return;
  playing_ = true;
}

void Animator::SetTime(float seconds) {
  time_ = seconds;
  Sample();
}

// Covers the channels of all clips, not just the current one, and has to run before any clip has
// moved a node. A node driven by several channels is saved once.
void Animator::CaptureRestPose() {
  restCaptured_ = true;
  std::vector<const Node*> seen;
  for (const AnimationClipPtr& clip : clips) {
    if (!clip) continue;
    for (const AnimationChannel& ch : clip->channels) {
      Node* n = ResolvePath(node(), ch.target);
      if (!n || std::find(seen.begin(), seen.end(), n) != seen.end()) continue;
      seen.push_back(n);
      rest_.push_back({Ref<Node>(n), n->localPosition(), n->localRotation(), n->localScale()});
    }
  }
}

void Animator::ApplyRestPose() {
  if (!restCaptured_) CaptureRestPose();
  for (const RestPose& r : rest_)
    if (Node* n = r.node.get()) {
      n->SetLocalPosition(r.position);
      n->SetLocalRotation(r.rotation);
      n->SetLocalScale(r.scale);
    }
}

void Animator::Rebind() {
  if (!restCaptured_) CaptureRestPose();
  bound_.clear();
  bindingsValid_ = true;
  if (current_ < 0 || current_ >= static_cast<int>(clips.size())) return;
  // One entry per channel, null where the path leads nowhere, so that the indexes of bound_ match
  // the clip's channels.
  for (const AnimationChannel& ch : clips[static_cast<size_t>(current_)]->channels)
    bound_.emplace_back(ResolvePath(node(), ch.target));
}

void Animator::Sample() {
  if (current_ < 0 || current_ >= static_cast<int>(clips.size())) return;
  if (!bindingsValid_) Rebind();
  const AnimationClip& clip = *clips[static_cast<size_t>(current_)];
  for (size_t i = 0; i < clip.channels.size() && i < bound_.size(); ++i) {
    Node* target = bound_[i].get();
    if (!target) continue;
    const AnimationChannel& ch = clip.channels[i];
    const Vec4 v = ch.Evaluate(time_);
    switch (ch.property) {
      case AnimationProperty::Translation:
        target->SetLocalPosition(Vec3(v));
        break;
      case AnimationProperty::Rotation:
        target->SetLocalRotation(Normalized(AsQuat(v)));
        break;
      case AnimationProperty::Scale:
        target->SetLocalScale(Vec3(v));
        break;
    }
  }
}

void Animator::Start() {
  if (playOnStart && !playing_ && !clips.empty()) Play(0);
}

void Animator::Update() {
  if (!playing_ || current_ < 0) return;
  const float duration = clips[static_cast<size_t>(current_)]->duration;
  time_ += world().time().deltaTime * speed;
  if (duration > 0.f) {
    if (loop) {
      // fmod keeps the sign, so backward play needs the extra step: with a duration of 2, a time
      // of 2.5 becomes 0.5 and -0.25 becomes 1.75.
      time_ = std::fmod(time_, duration);
      if (time_ < 0.f) time_ += duration;
    } else if (time_ >= duration) {
      time_ = duration;
      playing_ = false;
    } else if (time_ <= 0.f && speed < 0.f) {
      time_ = 0.f;
      playing_ = false;
    }
  }
  // Sampled even on the frame that stops the clip, so the nodes end exactly on its last or first
  // pose.
  Sample();
}

}  // namespace engine
