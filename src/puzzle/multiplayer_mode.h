#pragma once
// How a puzzle is played: alone, as the host of a room (the player started it), or as a guest
// (the player followed the room into it). Set by the menu actions, read by the puzzle loader, the
// menu system and the multiplayer piece manager.
#include <cstdint>

namespace gildrave {

enum class MultiplayerMode : int32_t { None = 0, Host = 1, Guest = 2 };

inline const char* ToString(MultiplayerMode m) {
  switch (m) {
    case MultiplayerMode::Host: return "Host";
    case MultiplayerMode::Guest: return "Guest";
    default: return "None";
  }
}

}  // namespace gildrave
