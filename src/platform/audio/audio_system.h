#pragma once
// AudioSystem: the world's audio service: the master volume, the mixers whose snapshot
// transitions it advances (on real time, at the start of each frame), and the backend that
// plays sounds. The default backend is NullAudioBackend, which records every play with its
// place and time so that tests can assert on what was heard.
#include "platform/audio/audio_clip.h"
#include "platform/audio/audio_mixer.h"
#include "platform/engine/world.h"
#include "platform/math/math.h"

#include <memory>
#include <string>
#include <vector>

namespace engine {

class AudioSource;

// One sound started by a source.
struct AudioPlay {
  int64_t frame = 0;
  double time = 0.0;          // game time
  double unscaledTime = 0.0;  // real time
  std::string source;         // the source's node name
  std::string clip;
  Vec3 position{0.f};         // the source's world position when it started
  float volume = 1.f;         // the source's volume times the one-shot scale
  float effectiveVolume = 1.f;  // also times the group and master volumes
  float pitch = 1.f;
  float spatialBlend = 1.f;
  std::string group;          // path of the output group, empty without one
  bool oneShot = false;
  bool loop = false;
};

class AudioBackend {
 public:
  virtual ~AudioBackend() = default;
  virtual void Play(const AudioSource& source, const AudioClip& clip, const AudioPlay& play) = 0;
  virtual void Stop(const AudioSource& source) = 0;
  // Once per frame (positions and volumes of playing sources may have changed).
  virtual void Update(World&) {}
};

class NullAudioBackend : public AudioBackend {
 public:
  void Play(const AudioSource&, const AudioClip&, const AudioPlay& play) override {
    plays.push_back(play);
  }
  void Stop(const AudioSource&) override { ++stops; }

  std::vector<AudioPlay> plays;
  int stops = 0;
};

class AudioSystem : public WorldSystem {
 public:
  static constexpr SystemOrder kSystemOrder = SystemOrder::kAudio;
  explicit AudioSystem(World& world);

  // The world's audio system, added on first use (call it at set-up time).
  static AudioSystem& Of(World& world);

  float masterVolume() const { return masterVolume_; }
  void SetMasterVolume(float volume);

  // A new mixer whose transitions this system advances; RegisterMixer adds one made elsewhere
  // (an environment's own copy). Mixers are held weakly.
  AudioMixerPtr CreateMixer(const std::string& name);
  void RegisterMixer(const AudioMixerPtr& mixer);

  AudioBackend& backend() { return *backend_; }
  void SetBackend(std::unique_ptr<AudioBackend> backend);
  // The recording backend, when it is the one in use (tests).
  NullAudioBackend* nullBackend() { return dynamic_cast<NullAudioBackend*>(backend_.get()); }

  void BeginFrame(World& world) override;

 private:
  World& world_;
  float masterVolume_ = 1.f;
  std::vector<std::weak_ptr<AudioMixer>> mixers_;
  std::unique_ptr<AudioBackend> backend_;
};

}  // namespace engine
