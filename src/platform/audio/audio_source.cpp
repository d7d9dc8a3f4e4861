/*
 * Starts and stops sounds through the audio system's backend and works out from end times whether
 * they still play. Play and PlayOneShot both go through BeginPlay, which checks the source and
 * describes the sound to the backend; only when it succeeds do they store an end time. isPlaying
 * compares those times with unscaled time, so the backend is not asked.
 */
#include "platform/audio/audio_source.h"

#include "platform/audio/audio_system.h"
#include "platform/engine/node.h"
#include "platform/engine/world.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace engine {

void AudioSource::OnDisable() { Stop(); }

Vec3 AudioSource::position() const { return node().position(); }

float AudioSource::effectiveVolume(float volumeScale) const {
  // The scaled volume is clamped before group and master apply: 0.8 scaled by 2 counts as 1.
  float v = std::clamp(volume * volumeScale, 0.f, 1.f);
  if (outputAudioMixerGroup) v *= outputAudioMixerGroup->effectiveVolume();
  if (auto* audio = world().GetSystem<AudioSystem>()) v *= audio->masterVolume();
  return v;
}

double AudioSource::EndTime(const AudioClip& c, bool looping) const {
  const double now = world().time().unscaledTime;
  // The sign of the pitch does not affect the length, and a pitch of zero never ends. A 3-second
  // clip at pitch 2 started at 10 ends at 11.5.
  const double rate = std::fabs(pitch);
  if (looping || rate <= 0.0) return std::numeric_limits<double>::infinity();
  return now + c.duration / rate;
}

bool AudioSource::BeginPlay(const AudioClipPtr& c, float volumeScale, bool oneShot) {
  if (!isActiveAndEnabled()) {
    world().log().Warning("Can not play a disabled audio source ({0})", node().name);
    return false;
  }
  if (!c) return false;
  // No audio system, no output (a system is never added from inside a frame).
  AudioSystem* audio = world().GetSystem<AudioSystem>();
  if (!audio) return false;
  const Time& t = world().time();
  AudioPlay play;
  play.frame = t.frameCount;
  play.time = t.time;
  play.unscaledTime = t.unscaledTime;
  play.source = node().name;
  play.clip = c->name;
  play.position = position();
  play.volume = std::clamp(volume * volumeScale, 0.f, 1.f);
  play.effectiveVolume = effectiveVolume(volumeScale);
  play.pitch = pitch;
  play.spatialBlend = spatialBlend;
  play.group = outputAudioMixerGroup ? outputAudioMixerGroup->path() : std::string();
  play.oneShot = oneShot;
  play.loop = loop && !oneShot;
  audio->backend().Play(*this, *c, play);
  return true;
}

void AudioSource::Play() {
  // Success means the clip is not null, so it can be dereferenced; a refused play leaves the
  // earlier end time alone.
  if (BeginPlay(clip, 1.f, false)) clipEnd_ = EndTime(*clip, loop);
}

void AudioSource::PlayOneShot(AudioClipPtr oneShot, float volumeScale) {
  if (!BeginPlay(oneShot, volumeScale, true)) return;
  const double now = world().time().unscaledTime;
  // Drops finished one-shots here, so the list does not grow with every sound played.
  std::erase_if(oneShotEnds_, [now](double end) { return end <= now; });
  oneShotEnds_.push_back(EndTime(*oneShot, false));
}

void AudioSource::Stop() {
  // Must be read before the end times are cleared, or the backend would not be told to stop.
  const bool wasPlaying = isPlaying();
  clipEnd_ = -1.0;
  oneShotEnds_.clear();
  if (wasPlaying)
    if (auto* audio = world().GetSystem<AudioSystem>()) audio->backend().Stop(*this);
}

bool AudioSource::isPlaying() const {
  const double now = world().time().unscaledTime;
  if (clipEnd_ > now) return true;
  return std::any_of(oneShotEnds_.begin(), oneShotEnds_.end(),
                     [now](double end) { return end > now; });
}

}  // namespace engine
