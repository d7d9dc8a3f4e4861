/*
 * Keeps a mixer's groups and snapshots and fades group volumes from one mix to another. A
 * snapshot's TransitionTo calls StartTransition on its mixer, which records the current volumes
 * and applies the first step; later Advance calls move each group towards the snapshot's value.
 * Snapshots refer to groups by name, so groups that share a name share a target.
 */
#include "platform/audio/audio_mixer.h"

#include <algorithm>
#include <stdexcept>

namespace engine {

std::string AudioMixerGroup::path() const {
  return parent_ ? parent_->path() + "/" + name_ : name_;
}

void AudioMixerGroup::SetVolume(float volume) { volume_ = std::clamp(volume, 0.f, 1.f); }

// Walks up to the root: 0.5 in a group under a parent at 0.8 and a master at 1 gives 0.4.
float AudioMixerGroup::effectiveVolume() const {
  float v = volume_;
  for (const AudioMixerGroup* g = parent_; g; g = g->parent_) v *= g->volume_;
  return v;
}

void AudioMixerSnapshot::SetGroupVolume(const std::string& groupName, float volume) {
  volumes_[groupName] = std::clamp(volume, 0.f, 1.f);
}

float AudioMixerSnapshot::GroupVolume(const std::string& groupName) const {
  auto it = volumes_.find(groupName);
  return it == volumes_.end() ? 1.f : it->second;
}

void AudioMixerSnapshot::TransitionTo(float seconds) {
  if (auto mixer = mixer_.lock()) mixer->StartTransition(*this, seconds);
}

std::shared_ptr<AudioMixer> AudioMixer::Create(std::string name) {
  // The constructor is private, so make_shared cannot reach it.
  std::shared_ptr<AudioMixer> mixer(new AudioMixer());
  mixer->name_ = std::move(name);
  auto master = std::make_shared<AudioMixerGroup>();
  master->name_ = "Master";
  master->mixer_ = mixer;
  // The master must go in first: master() and AddGroup take the front group as the root.
  mixer->groups_.push_back(std::move(master));
  return mixer;
}

AudioMixerGroup& AudioMixer::AddGroup(const std::string& name, AudioMixerGroup* parent) {
  if (name.empty()) throw std::invalid_argument("AudioMixer: a group needs a name");
  if (parent && parent->mixer().get() != this)
    throw std::invalid_argument("AudioMixer: the parent group belongs to another mixer");
  auto group = std::make_shared<AudioMixerGroup>();
  group->name_ = name;
  // A weak pointer, since the mixer owns the group and a strong one back would keep both alive for
  // good.
  group->mixer_ = weak_from_this();
  group->parent_ = parent ? parent : groups_.front().get();
  groups_.push_back(group);
  return *group;
}

AudioMixerSnapshot& AudioMixer::AddSnapshot(const std::string& name) {
  if (FindSnapshot(name)) throw std::invalid_argument("AudioMixer: snapshot exists: " + name);
  auto snapshot = std::make_unique<AudioMixerSnapshot>();
  snapshot->name_ = name;
  snapshot->mixer_ = weak_from_this();
  // Each snapshot has its own allocation, so returned references and target_ stay valid when the
  // vector grows.
  snapshots_.push_back(std::move(snapshot));
  return *snapshots_.back();
}

std::vector<std::shared_ptr<AudioMixerGroup>> AudioMixer::FindMatchingGroups(
    const std::string& subPath) const {
  std::vector<std::shared_ptr<AudioMixerGroup>> out;
  if (subPath.empty()) return out;
  for (const auto& g : groups_) {
    const std::string p = g->path();
    // The slash test keeps matches to whole names: "Snaps" does not find "Master/BigSnaps". The
    // strict size test comes first so that the index of the slash cannot wrap.
    const bool suffix = p.size() > subPath.size() &&
                        p.compare(p.size() - subPath.size(), subPath.size(), subPath) == 0 &&
                        p[p.size() - subPath.size() - 1] == '/';
    if (g->name() == subPath || p == subPath || suffix) out.push_back(g);
  }
  return out;
}

AudioMixerSnapshot* AudioMixer::FindSnapshot(const std::string& name) const {
  for (const auto& s : snapshots_)
    if (s->name() == name) return s.get();
  return nullptr;
}

void AudioMixer::StartTransition(const AudioMixerSnapshot& to, float seconds) {
  target_ = &to;
  from_.clear();
  // Starting from the current volumes lets a new transition take over a running one without a
  // jump.
  for (const auto& g : groups_) from_.push_back(g->volume());
  transitionLength_ = std::max(0.f, seconds);
  transitionElapsed_ = 0.f;
  transitioning_ = true;
  // Applies a zero-length transition at once, without waiting for the next frame.
  Advance(0.f);
}

void AudioMixer::Advance(float seconds) {
  if (!transitioning_) return;
  transitionElapsed_ += std::max(0.f, seconds);
  float t = transitionLength_ > 0.f ? transitionElapsed_ / transitionLength_ : 1.f;
  // Frame deltas do not sum exactly to round lengths: within a millionth counts as the end.
  if (t >= 1.f - 1e-6f) t = 1.f;
  for (size_t i = 0; i < groups_.size(); ++i) {
    const float to = target_->GroupVolume(groups_[i]->name());
    // Entries pair with groups by index, which holds because groups are only appended; one added
    // since the start has no entry.
    const float from = i < from_.size() ? from_[i] : groups_[i]->volume();
    // Fading from 1 to 0.2 over 2 seconds gives 0.8 after half a second. The end takes the target
    // itself, free of rounding.
    groups_[i]->SetVolume(t >= 1.f ? to : from + (to - from) * t);
  }
  if (t >= 1.f) transitioning_ = false;
}

}  // namespace engine
