/*
 * Turns each Play call into a voice and mixes the voices into the stereo float buffers that SDL
 * asks for. Play, Stop and Update change the voice list and the master volume, while SDL's audio
 * thread enters through Callback and reads both in Mix, so one mutex guards them. A voice's
 * volume, pan and speed are worked out once, in Play; only the master volume is read anew at each
 * Mix.
 */
#include "platform/audio/audio_source.h"
#include "platform/desktop/sdl_audio_backend.h"
#include "platform/engine/node.h"
#include "platform/render/components.h"
#include "platform/vr/camera_rig.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace engine {

namespace {
// ALSA's library writes its own lines to stderr ("ALSA lib ... Unknown PCM default") while SDL
// looks for a device on a machine without a sound card; the platform says it once in its log
// instead. Standard error is closed for the look-up only.
class QuietStderr {
 public:
  QuietStderr() {
    // Flushed first so that text already buffered still reaches the real stderr, not /dev/null.
    std::fflush(stderr);
    saved_ = dup(2);
    const int null = open("/dev/null", O_WRONLY);
    if (saved_ >= 0 && null >= 0) dup2(null, 2);
    if (null >= 0) close(null);
  }
  ~QuietStderr() {
    if (saved_ < 0) return;
    dup2(saved_, 2);
    close(saved_);
  }

 private:
  int saved_ = -1;
};
}  // namespace

SdlAudioBackend::SdlAudioBackend(bool start) {
  QuietStderr quiet;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return;
  SDL_AudioSpec want{}, have{};
  want.freq = 48000;
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  want.samples = 1024;
  want.callback = &SdlAudioBackend::Callback;
  want.userdata = this;
  // No changes are allowed (the last argument), so SDL converts to the hardware's format itself
  // and Mix can count on stereo floats.
  device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device_ == 0) return;
  rate_ = have.freq;
  if (start) SDL_PauseAudioDevice(device_, 0);
}

SdlAudioBackend::~SdlAudioBackend() {
  // Closing waits for a running callback to finish, so the audio thread is done with this object
  // before its members go.
  if (device_) SDL_CloseAudioDevice(device_);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void SdlAudioBackend::Play(const AudioSource& source, const AudioClip& clip, const AudioPlay& play) {
  if (clip.samples.empty() || clip.channels <= 0 || clip.sampleRate <= 0) return;
  Voice v;
  v.source = &source;
  // Clips are shared immutable values: keep the source's handle, copy only a one-shot's clip.
  v.clip = source.clip.get() == &clip ? source.clip : std::make_shared<const AudioClip>(clip);
  v.volume = play.volume * (source.outputAudioMixerGroup ? source.outputAudioMixerGroup->effectiveVolume() : 1.f);
  // Clip frames to advance per output frame: a 24000 Hz clip at pitch 1 on a 48000 Hz device steps
  // by 0.5.
  v.pitch = play.pitch * static_cast<float>(clip.sampleRate) / static_cast<float>(rate_);
  v.loop = play.loop;
  // Placed sounds: panned by where they are relative to the camera, softer farther away.
  if (play.spatialBlend > 0.f) {
    const Node* camera = CameraRig::MainCameraNode(source.world());
    if (camera) {
      Vec3 local = camera->InverseTransformPoint(play.position);
      float d = glm::length(local);
      float pan = d > 1e-4f ? std::clamp(local.x / d, -1.f, 1.f) : 0.f;
      // Within one unit of the camera nothing is lost; beyond it the level falls as 1/d. At local
      // (3, 0, 4), d is 5, pan 0.6 and attenuation 0.2; a blend of 0.5 then gives pan 0.3 and
      // scales the volume by 0.6.
      float attenuation = 1.f / std::max(1.f, d);
      v.pan = pan * play.spatialBlend;
      v.volume *= 1.f + (attenuation - 1.f) * play.spatialBlend;
    }
  }
  std::lock_guard lock(mutex_);
  voices_.push_back(std::move(v));
}

void SdlAudioBackend::Stop(const AudioSource& source) {
  std::lock_guard lock(mutex_);
  std::erase_if(voices_, [&](const Voice& v) { return v.source == &source; });
}

void SdlAudioBackend::Update(World& world) {
  std::lock_guard lock(mutex_);
  master_ = AudioSystem::Of(world).masterVolume();
}

size_t SdlAudioBackend::voices() const {
  std::lock_guard lock(mutex_);
  return voices_.size();
}

void SdlAudioBackend::Callback(void* self, uint8_t* stream, int bytes) {
  static_cast<SdlAudioBackend*>(self)->Mix(reinterpret_cast<float*>(stream), bytes / static_cast<int>(sizeof(float) * 2));
}

void SdlAudioBackend::Mix(float* out, int frames) {
  std::memset(out, 0, sizeof(float) * 2 * static_cast<size_t>(frames));
  std::lock_guard lock(mutex_);
  for (Voice& v : voices_) {
    const AudioClip& c = *v.clip;
    const size_t count = c.frameCount();
    // Panning only lowers the far side: a pan of 0.6 gives 0.4 left and 1 right, before volume.
    const float left = v.volume * master_ * std::min(1.f, 1.f - v.pan);
    const float right = v.volume * master_ * std::min(1.f, 1.f + v.pan);
    for (int f = 0; f < frames; ++f) {
      size_t i = static_cast<size_t>(v.position);
      if (i >= count) {
        if (!v.loop || count == 0) break;
        // Wrapping keeps the fraction, so 100.5 in a 100-frame clip becomes 0.5 and the loop does
        // not drift.
        v.position = std::fmod(v.position, static_cast<double>(count));
        i = static_cast<size_t>(v.position);
      }
      float l = c.samples[i * c.channels];
      float r = c.channels > 1 ? c.samples[i * c.channels + 1] : l;
      out[2 * f] += l * left;
      out[2 * f + 1] += r * right;
      v.position += v.pitch;
    }
  }
  std::erase_if(voices_, [](const Voice& v) { return !v.loop && v.position >= static_cast<double>(v.clip->frameCount()); });
  for (int i = 0; i < frames * 2; ++i) out[i] = std::clamp(out[i], -1.f, 1.f);
}

}  // namespace engine
