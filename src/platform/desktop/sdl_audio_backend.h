#pragma once
// SdlAudioBackend: plays the sources' clips through an SDL audio device (48 kHz stereo float).
// Each play is a voice mixed in the device's thread; the master volume is applied as the mix
// runs, so a fade of the master volume is heard on sounds that are already playing. Sounds are
// panned and attenuated from the main camera's point of view by their spatial blend.
#include "platform/audio/audio_system.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace engine {

class SdlAudioBackend : public AudioBackend {
 public:
  // Opens the default output device; ok() tells whether there is one. Without `start` the device
  // stays paused and nothing mixes but calls of Mix (tests).
  explicit SdlAudioBackend(bool start = true);
  ~SdlAudioBackend() override;
  bool ok() const { return device_ != 0; }

  void Play(const AudioSource& source, const AudioClip& clip, const AudioPlay& play) override;
  void Stop(const AudioSource& source) override;
  void Update(World& world) override;
  // Voices playing now.
  size_t voices() const;
  // Mixes the next `frames` stereo frames of every voice into `out` (what the device's thread
  // calls); voices that end are let go.
  void Mix(float* out, int frames);
  int sampleRate() const { return rate_; }

 private:
  struct Voice {
    const void* source = nullptr;
    std::shared_ptr<const AudioClip> clip;
    double position = 0.0;  // in clip frames
    float volume = 1.f;
    float pitch = 1.f;
    float pan = 0.f;  // -1 left .. 1 right
    bool loop = false;
  };
  static void Callback(void* self, uint8_t* stream, int bytes);

  uint32_t device_ = 0;
  int rate_ = 48000;
  mutable std::mutex mutex_;
  std::vector<Voice> voices_;
  float master_ = 1.f;
};

}  // namespace engine
