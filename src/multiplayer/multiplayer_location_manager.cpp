/*
 * Carries the location both ways between the local navigation and the room's model. Local moves
 * arrive through LocationChanged and are written to the model; remote changes and a newly bound
 * model go through FollowModel, which moves the player only when the two differ.
 */
#include "multiplayer/multiplayer_location_manager.h"

#include "multiplayer/location_navigator.h"
#include "platform/engine/world.h"
#include "platform/net/room_client.h"

namespace gildrave {

void MultiplayerLocationManager::Start() {
  if (LocationNavigator* nav = menuSystem.get())
    locationChanged_ = nav->LocationChanged.Subscribe([this](std::string location) { OnLocationChanged(location); });
}

void MultiplayerLocationManager::OnLocationChanged(const std::string& location) {
  auto* client = world().GetSystem<engine::RoomClient>();
  LocationModel* m = model();
  // Moves made outside a room are dropped here; a fresh model picks up the current location when
  // it is bound.
  if (!client || !client->connected() || !m) return;
  world().log().Info("[MultiplayerLocationManager] Navigation detected, changing model puzzleId value to: {0}", location);
  m->SetPuzzleId(location);
}

void MultiplayerLocationManager::OnRealtimeModelReplaced(engine::RealtimeModel*, engine::RealtimeModel* current) {
  // Stop listening to the old model first, even when no new one follows.
  received_.Reset();
  auto* model = static_cast<LocationModel*>(current);
  if (!model) return;
  LocationNavigator* nav = menuSystem.get();
  if (model->freshModel() && nav) model->SetPuzzleId(nav->GetCurrentTargetLocation());
  // An existing room's location is applied here, since the event reports only later changes. After
  // publishing to a fresh model this finds a match and stops.
  FollowModel(*model);
  received_ = model->puzzleIdReceivedFromNetwork.Subscribe([this](LocationModel& m) {
    world().log().Info("[MultiplayerLocationManager] LocationModel was updated remotely to {0}", m.puzzleId());
    FollowModel(m);
  });
}

void MultiplayerLocationManager::FollowModel(LocationModel& model) {
  LocationNavigator* nav = menuSystem.get();
  if (!nav) return;
  const std::string puzzleId = model.puzzleId();
  // A room whose location was never written has nowhere to go yet.
  if (puzzleId.empty()) return;
  if (nav->GetCurrentTargetLocation() == puzzleId) {
    world().log().Info("[MultiplayerLocationManager] Location already matches");
    return;
  }
  if (puzzleId == LocationNavigator::kMenu) {
    world().log().Info("[MultiplayerLocationManager] Requesting to unload puzzle and go back to menu");
    // ExitPuzzle raises LocationChanged, which writes "menu" back to the model; the value is
    // already that, so nothing is sent.
    nav->ExitPuzzle();
    return;
  }
  world().log().Info("[MultiplayerLocationManager] Trying to join puzzle: {0}", puzzleId);
  nav->JoinPuzzle(puzzleId);
}

}  // namespace gildrave
