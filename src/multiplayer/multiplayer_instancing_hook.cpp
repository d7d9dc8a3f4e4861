/*
 * Hands the room's create and destroy requests straight to the world, keeping no list of its own;
 * a null instance is ignored.
 */
#include "multiplayer/multiplayer_instancing_hook.h"

#include "platform/engine/node.h"
#include "platform/engine/world.h"

namespace gildrave {

engine::Node* MultiplayerInstancingHook::InstantiateRealtimeObject(const std::string& templateName) {
  return world().Instantiate(templateName, &node());
}

void MultiplayerInstancingHook::DestroyRealtimeObject(engine::Node* instance) {
  if (instance) world().Destroy(instance);
}

}  // namespace gildrave
