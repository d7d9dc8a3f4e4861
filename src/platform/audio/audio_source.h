#pragma once
// AudioSource: a component that plays clips from its node's position into a mixer group.
// Playback goes through the world's AudioSystem backend (the null backend records it); a world
// without an AudioSystem plays nothing. Whether a source is still playing follows from the
// clip's length and pitch on real time.
#include "platform/audio/audio_clip.h"
#include "platform/audio/audio_mixer.h"
#include "platform/engine/component.h"
#include "platform/math/math.h"

#include <memory>
#include <vector>

namespace engine {

class AudioSource : public Component {
 public:
  AudioClipPtr clip;
  float volume = 1.f;  // linear gain, 0 to 1
  float pitch = 1.f;   // playback rate; 2 plays a clip in half its length
  bool loop = false;
  // 0 = heard everywhere alike, 1 = placed at the node's world position.
  float spatialBlend = 1.f;
  // The mixer group the source plays into (none: straight to the master output).
  std::shared_ptr<AudioMixerGroup> outputAudioMixerGroup;

  // Plays `clip` from the start (restarting it if it plays). A disabled or inactive source logs
  // a warning and plays nothing; a source without a clip plays nothing.
  void Play();
  // Plays `oneShot` once over whatever the source plays, at volume * volumeScale.
  void PlayOneShot(AudioClipPtr oneShot, float volumeScale = 1.f);
  // Stops the clip and every one-shot.
  void Stop();
  bool isPlaying() const;

  // Where the sound comes from: the node's world position.
  Vec3 position() const;
  // volume x the group's effective volume x the master volume.
  float effectiveVolume(float volumeScale = 1.f) const;

  void OnDisable() override;

 private:
  bool BeginPlay(const AudioClipPtr& c, float volumeScale, bool oneShot);
  double EndTime(const AudioClip& c, bool looping) const;

  double clipEnd_ = -1.0;  // real time at which the clip ends (infinity while looping)
  std::vector<double> oneShotEnds_;
};

}  // namespace engine
