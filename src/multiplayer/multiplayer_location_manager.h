#pragma once
// MultiplayerLocationManager: keeps every player of a room at the same place. Bound by the room
// client to the room's LocationModel (on a scene view), it writes the local player's navigation
// into the model while connected, and follows the model when another player changed it: into the
// same puzzle as a guest, or back to the menu. The first client of a room publishes its own
// location; later ones adopt the room's.
#include "multiplayer/location_model.h"
#include "platform/engine/event.h"
#include "platform/engine/object.h"
#include "platform/net/realtime_view.h"

#include <string>

namespace gildrave {

class LocationNavigator;

class MultiplayerLocationManager : public engine::RealtimeComponentOf<LocationModel> {
 public:
  engine::Ref<LocationNavigator> menuSystem;

  void Start() override;

 protected:
  void OnRealtimeModelReplaced(engine::RealtimeModel* previous, engine::RealtimeModel* current) override;

 private:
  void OnLocationChanged(const std::string& location);
  void FollowModel(LocationModel& model);

  engine::Subscription locationChanged_;
  engine::Subscription received_;
};

}  // namespace gildrave
