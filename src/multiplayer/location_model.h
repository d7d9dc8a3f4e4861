#pragma once
// LocationModel: the room's shared location, where every player of the room is: "menu" or the id
// of the puzzle (cut) being played. One reliable string property; setting it to its current value
// sends nothing. puzzleIdReceivedFromNetwork is raised when a message from the room changed it,
// never for local changes.
#include "platform/engine/event.h"
#include "platform/net/realtime_model.h"

#include <cstdint>
#include <string>

namespace gildrave {

class LocationModel : public engine::RealtimeModel {
 public:
  static constexpr uint16_t PuzzleId = 1;

  // The location; empty while the room has none.
  std::string puzzleId() const { return GetString(PuzzleId); }
  void SetPuzzleId(const std::string& value) { SetString(PuzzleId, value); }

  engine::Event<LocationModel&> puzzleIdReceivedFromNetwork;

 protected:
  void OnPropertyReceivedFromNetwork(uint16_t id) override {
    if (id == PuzzleId) puzzleIdReceivedFromNetwork.Invoke(*this);
  }
};

}  // namespace gildrave
