/*
 * Ties mixers and the sound backend to the world's frame. BeginFrame drops mixers that no longer
 * exist, advances the rest, and updates the backend last so that it sees this frame's volumes.
 */
#include "platform/audio/audio_system.h"

#include <algorithm>

namespace engine {

AudioSystem::AudioSystem(World& world)
    : world_(world), backend_(std::make_unique<NullAudioBackend>()) {}

AudioSystem& AudioSystem::Of(World& world) {
  if (auto* s = world.GetSystem<AudioSystem>()) return *s;
  return world.AddSystem<AudioSystem>(world);
}

void AudioSystem::SetMasterVolume(float volume) { masterVolume_ = std::clamp(volume, 0.f, 1.f); }

AudioMixerPtr AudioSystem::CreateMixer(const std::string& name) {
  auto mixer = AudioMixer::Create(name);
  RegisterMixer(mixer);
  return mixer;
}

void AudioSystem::RegisterMixer(const AudioMixerPtr& mixer) {
  if (!mixer) return;
  // A mixer listed twice would advance twice per frame and fade at double speed.
  for (auto& m : mixers_)
    if (m.lock() == mixer) return;
  mixers_.push_back(mixer);
}

void AudioSystem::SetBackend(std::unique_ptr<AudioBackend> backend) {
  // Null is ignored, so backend() has an object to return.
  if (backend) backend_ = std::move(backend);
}

void AudioSystem::BeginFrame(World& world) {
  std::erase_if(mixers_, [](const std::weak_ptr<AudioMixer>& m) { return m.expired(); });
  const float dt = world.time().unscaledDeltaTime;
  for (auto& m : mixers_)
    if (auto mixer = m.lock()) mixer->Advance(dt);
  backend_->Update(world_);
}

}  // namespace engine
