#pragma once
// AudioMixer: a named tree of groups that audio sources play into, with named snapshots (a
// volume per group) that the mix moves to over a given time. Volumes are linear gains, 0 to 1;
// a group's effective volume is its own times its parents'. A mixer is an asset shared by the
// sources that use it (environment bundles carry their own copies); an AudioSystem advances the
// transitions of the mixers it knows (see AudioSystem::CreateMixer) on real time.
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace engine {

class AudioMixer;

class AudioMixerGroup {
 public:
  const std::string& name() const { return name_; }
  // "Master/Effects/Snaps".
  std::string path() const;
  // The mixer this group belongs to (empty when the mixer is gone).
  std::shared_ptr<AudioMixer> mixer() const { return mixer_.lock(); }
  AudioMixerGroup* parent() const { return parent_; }
  float volume() const { return volume_; }
  void SetVolume(float volume);
  // Own volume times every parent's.
  float effectiveVolume() const;

 private:
  friend class AudioMixer;
  std::string name_;
  std::weak_ptr<AudioMixer> mixer_;
  AudioMixerGroup* parent_ = nullptr;
  float volume_ = 1.f;
};

class AudioMixerSnapshot {
 public:
  const std::string& name() const { return name_; }
  // Volume this snapshot gives the group (groups not set keep 1).
  void SetGroupVolume(const std::string& groupName, float volume);
  float GroupVolume(const std::string& groupName) const;
  // Moves the mix to this snapshot over `seconds` (0 or less: at once).
  void TransitionTo(float seconds);

 private:
  friend class AudioMixer;
  std::string name_;
  std::weak_ptr<AudioMixer> mixer_;
  std::map<std::string, float> volumes_;
};

class AudioMixer : public std::enable_shared_from_this<AudioMixer> {
 public:
  // A mixer with its root group "Master".
  static std::shared_ptr<AudioMixer> Create(std::string name);

  const std::string& name() const { return name_; }
  AudioMixerGroup& master() { return *groups_.front(); }
  // Adds a group under `parent` (the master group when null).
  AudioMixerGroup& AddGroup(const std::string& name, AudioMixerGroup* parent = nullptr);
  AudioMixerSnapshot& AddSnapshot(const std::string& name);

  // Groups whose name is `subPath`, or whose path ends with "/" + subPath or equals it
  // ("Effects", "Master/Effects"); in tree order. Empty text matches nothing.
  std::vector<std::shared_ptr<AudioMixerGroup>> FindMatchingGroups(const std::string& subPath) const;
  AudioMixerSnapshot* FindSnapshot(const std::string& name) const;
  const std::vector<std::shared_ptr<AudioMixerGroup>>& groups() const { return groups_; }

  // The snapshot the mix is at or moving to (none before the first transition).
  const AudioMixerSnapshot* targetSnapshot() const { return target_; }
  bool isTransitioning() const { return transitioning_; }
  // Advances a running transition by `seconds` of real time.
  void Advance(float seconds);

 private:
  friend class AudioMixerSnapshot;
  AudioMixer() = default;
  void StartTransition(const AudioMixerSnapshot& to, float seconds);

  std::string name_;
  std::vector<std::shared_ptr<AudioMixerGroup>> groups_;
  std::vector<std::unique_ptr<AudioMixerSnapshot>> snapshots_;
  const AudioMixerSnapshot* target_ = nullptr;
  std::vector<float> from_;  // group volumes when the transition began
  float transitionLength_ = 0.f;
  float transitionElapsed_ = 0.f;
  bool transitioning_ = false;
};

using AudioMixerPtr = std::shared_ptr<AudioMixer>;

}  // namespace engine
