#pragma once
// How a puzzle is played: alone, as the host that started it in a room, or as a guest that
// followed the room into it. Set by the menu actions, read by the puzzle loader, the menu system
// and the multiplayer piece manager.
#include <cstdint>
#include <string_view>

namespace gildrave {

enum class MultiplayerMode : int32_t { None = 0, Host = 1, Guest = 2 };

// "None", "Host" or "Guest".
constexpr std::string_view ToString(MultiplayerMode mode) {
  switch (mode) {
    case MultiplayerMode::Host: return "Host";
    case MultiplayerMode::Guest: return "Guest";
    default: return "None";
  }
}

}  // namespace gildrave
