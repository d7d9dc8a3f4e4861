/*
 * Moves the audio mixer between two named snapshots as the multiplayer room starts and ends. Start
 * subscribes to the room's two events, whose handlers both go through SetAudioLevels, and
 * OnDestroy drops the subscriptions.
 */
#include "menus/room_audio_mix.h"

#include "menus/menu_system.h"
#include "multiplayer/multiplayer_state.h"
#include "platform/engine/world.h"

namespace gildrave {

// The multiplayer state is asked for once, so it must exist by now; without one the mix is left
// alone.
void RoomAudioMix::Start() {
  MenuSystem* menus = menuSystem.get();
  MultiplayerState* room = menus ? menus->multiplayerState() : nullptr;
  if (!room) return;
  started_ = room->MultiplayerStarted.Subscribe([this] { OnMultiplayerStarted(); });
  ended_ = room->MultiplayerEnded.Subscribe([this] { OnMultiplayerEnded(); });
}

// The handlers capture this, so they must not stay subscribed once the component is gone.
void RoomAudioMix::OnDestroy() {
  started_.Reset();
  ended_.Reset();
}

void RoomAudioMix::SetAudioLevels(const std::string& snapshotName) {
  if (!audioMixer) return;
  world().log().Info("[MenuSystem] Setting audio levels to '{0}'", snapshotName);
  // An unknown name leaves the current mix in place and logs a warning.
  if (engine::AudioMixerSnapshot* s = audioMixer->FindSnapshot(snapshotName))
    s->TransitionTo(1.f);
  else
    world().log().Warning("[MenuSystem] Audio snapshot '{0}' not found on AudioMixer!", snapshotName);
}

void RoomAudioMix::OnMultiplayerStarted() {
  world().log().Info("[MenuSystem] Multiplayer started");
  SetAudioLevels("Multiplayer");
}

void RoomAudioMix::OnMultiplayerEnded() {
  world().log().Info("[MenuSystem] Multiplayer ended");
  SetAudioLevels("Default");
}

}  // namespace gildrave
