#pragma once
// MultiplayerPieceManager: on the networking client's object. The puzzle loader sets pieceManager
// and multiplayerMode and enables it when a puzzle starts, and disables it when the puzzle is
// unloaded. As host it waits for the room and the pieces, then creates one networked
// PuzzlePieceSynchronizer per piece (in the puzzle tree's piece order) and owns their models;
// disabled, it destroys them for every client. Guests create nothing: their synchronisers come
// from the room. When the host comes back to its room after a lost connection it takes the
// room's synchronisers back, or, in a fresh room (the room server was restarted), creates them
// again with the pieces' current poses and snaps.
#include "multiplayer/multiplayer_mode.h"
#include "platform/engine/component.h"
#include "platform/engine/event.h"
#include "platform/engine/object.h"
#include "platform/engine/routine.h"

#include <cstdint>
#include <string>
#include <vector>

namespace engine {
class Node;
class Realtime;
}  // namespace engine

namespace gildrave {

class PieceManager;
class PuzzlePieceSynchronizer;

class MultiplayerPieceManager : public engine::Component {
 public:
  // The template name of the synchroniser object, the default of the game's scene.
  static constexpr const char* kSynchronizerTemplate = "PuzzlePieceSynchronizer";

  engine::Ref<engine::Realtime> _realtime;
  MultiplayerMode multiplayerMode = MultiplayerMode::None;
  std::string _PuzzlePieceSynchronizer = kSynchronizerTemplate;
  engine::Ref<PieceManager> pieceManager;
  std::vector<engine::Ref<engine::Node>> synchronizers;

  void OnEnable() override;
  void OnDisable() override;
  // After every synchroniser's frame: each group that this client and the room agree on takes
  // the room's shared parent table (SharedParentTable), so every client ends with one table.
  void LateUpdate() override;

  // Whether the room's snaps (the synchronisers' parentIndex) already hold pieces a and b in one
  // group.
  bool RoomJoins(int32_t a, int32_t b);

 private:
  engine::Routine CreateSynchronizers();
  void OnRoomJoinedAgain();
  engine::RoutineId creation_ = 0;
  bool created_ = false;  // the synchronisers were made for this puzzle
  // Takes the room's table (room: each piece's synchroniser's parentIndex) into the groups that
  // agree with it, and publishes the joins of a ring's root.
  void ApplySharedParents(PieceManager& pm, const std::vector<int32_t>& room,
                          const std::vector<PuzzlePieceSynchronizer*>& synchronizerOf);
  // The room's groups (union-find over the synchronisers' joins), gathered once a frame.
  int32_t RoomGroup(int32_t piece);
  std::vector<int32_t> roomGroups_;
  int64_t roomGroupsFrame_ = -1;
  engine::Subscription joined_;
};

}  // namespace gildrave
