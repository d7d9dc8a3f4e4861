#pragma once
// The instancing hook of the game's networking client: every networked object of the room
// (piece synchronisers, avatars) is created as a child of this hook's node and destroyed with it
// when the room removes it.
#include "platform/net/realtime_view.h"

namespace gildrave {

class MultiplayerInstancingHook : public engine::RealtimeInstancingHook {
 public:
  engine::Node* InstantiateRealtimeObject(const std::string& templateName) override;
  void DestroyRealtimeObject(engine::Node* instance) override;
};

}  // namespace gildrave
