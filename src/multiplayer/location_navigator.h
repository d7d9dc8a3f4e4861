#pragma once
// LocationNavigator: what the shared location needs of the game's navigation (the menu system):
// where the player is, a notification when the player goes somewhere, and the two moves that
// follow the room: into a puzzle as a guest, and back to the menu.
#include "platform/engine/component.h"
#include "platform/engine/event.h"

#include <string>

namespace gildrave {

class LocationNavigator : public engine::Component {
 public:
  static constexpr const char* kMenu = "menu";

  // Raised with the new location: a cut id when a puzzle is started as host, "menu" on exit.
  engine::Event<std::string> LocationChanged;
  // The puzzle being loaded or played, else "menu".
  virtual std::string GetCurrentTargetLocation() const = 0;
  // Unloads the running puzzle if any, then loads `puzzleId` as a guest.
  virtual void JoinPuzzle(const std::string& puzzleId) = 0;
  // Unloads the running puzzle and raises LocationChanged("menu").
  virtual void ExitPuzzle() = 0;
};

}  // namespace gildrave
