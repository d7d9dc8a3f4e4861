#pragma once
// The multiplayer part of the game's scene: the room client (connected to the room server of the
// content settings), the networked templates (one synchroniser per piece, the avatar of a player)
// and the object of the networking client, which carries Realtime, the instancing hook under
// which every networked object hangs, the multiplayer piece manager (disabled until a puzzle
// starts) and the avatar manager.
#include "platform/engine/world.h"
#include "platform/net/room_client.h"

#include <string>

namespace engine {
class Node;
}

namespace gildrave {

class ContentSettings;

inline constexpr const char* kPuzzlePieceSynchronizerTemplate = "PuzzlePieceSynchronizer";
inline constexpr const char* kAvatarTemplate = "Avatar";
inline constexpr const char* kRealtimeNodeName = "Realtime";

// The room client settings of the content settings' room server (ENet), limited to the game's
// networked templates.
engine::RoomClientSettings RoomClientSettingsFrom(const ContentSettings& settings);

// Registers the synchroniser and avatar templates (once).
void RegisterMultiplayerTemplates(engine::World& world);

// Adds what the scene needs for rooms: the room client (unless the world has one: tests hand in
// their own transport), the templates and the networking client's object, which it returns.
engine::Node* AddMultiplayerScene(engine::World& world);

}  // namespace gildrave
