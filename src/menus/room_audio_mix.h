#pragma once
// RoomAudioMix: the audio mix follows the room. When the menu system's multiplayer state starts
// a room the mixer goes to its "Multiplayer" snapshot, and back to "Default" when the room ends.
// It sits beside the menu system, which owns the multiplayer state.
#include "platform/audio/audio_mixer.h"
#include "platform/engine/component.h"
#include "platform/engine/event.h"
#include "platform/engine/object.h"

#include <string>

namespace gildrave {

class MenuSystem;

class RoomAudioMix : public engine::Component {
 public:
  // ---- scene values
  engine::AudioMixerPtr audioMixer;  // may be empty
  engine::Ref<MenuSystem> menuSystem;

  void SetAudioLevels(const std::string& snapshotName);
  void OnMultiplayerStarted();
  void OnMultiplayerEnded();

  void Start() override;
  void OnDestroy() override;

 private:
  engine::Subscription started_, ended_;
};

}  // namespace gildrave
