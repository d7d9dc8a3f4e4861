#pragma once
// What the menus show of the room connection: whether the player is in a room, the state as
// text ("connected", "connecting" or "not connected") and the room's join code. The menu system
// answers it from its MultiplayerState; the menus only read it.
#include <string>

namespace gildrave {

class RoomStatus {
 public:
  virtual ~RoomStatus() = default;
  virtual bool Connected() const = 0;
  virtual std::string StateString() const = 0;
  virtual std::string joinCode() const = 0;
};

}  // namespace gildrave
