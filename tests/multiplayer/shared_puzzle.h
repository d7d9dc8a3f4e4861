#pragma once
// Players of one shared puzzle in one process: each a headless puzzle world (the unit box cut
// into four pieces) with a room client on a shared in-process room server and the game's
// multiplayer scene, set up as the puzzle loader does (host or guest).
#include "app/multiplayer_scene.h"
#include "app/puzzle_container.h"
#include "multiplayer/multiplayer_piece_manager.h"
#include "multiplayer/puzzle_piece_synchronizer.h"
#include "platform/engine/node.h"
#include "platform/net/realtime_view.h"
#include "puzzle/piece_manager.h"
#include "puzzle/puzzle_piece.h"
#include "room_server/in_process_room_server.h"
#include "slicing/cut_data.h"
#include "store/db_util.h"
#include "support/lossy_transport.h"
#include "support/step_until.h"
#include "support/temp_dir.h"
#include "support/test_models.h"

#include <memory>
#include <string>
#include <vector>

namespace gildrave::testing {

inline SlicerInfo Slab(const std::string& name, engine::Vec3 position, engine::Vec3 scale) {
  SlicerInfo s;
  s.name = name;
  SlicerVolumeInfo v;
  v.type = "box";
  v.position = position;
  v.scale = scale;
  s.volumes.push_back(v);
  return s;
}

// The cut of every player: three slabs off the unit box and the rest, four pieces.
inline std::filesystem::path WriteSlabCut(const std::filesystem::path& dir) {
  CutData cut;
  cut.id = "slabs";
  cut.slicers = {Slab("Left", {-0.5f, 0, 0}, {0.4f, 2, 2}), Slab("Right", {0.5f, 0, 0}, {0.4f, 2, 2}),
                 Slab("Top", {0, 0.5f, 0}, {0.5f, 0.4f, 2})};
  auto path = dir / "slabs.json";
  DBUtil::Write(cut, path);
  return path;
}

struct SharedPlayer {
  SharedPlayer(engine::room::RoomTransportFactory transport, const std::filesystem::path& cut,
               MultiplayerMode mode, uint64_t seed, float interval = 0.f) {
    HeadlessPuzzle::Options o;
    o.model = kBoxModel;
    o.cutDataPath = cut.string();
    o.seed = seed;
    o.workerThreads = 2;
    o.enableEndAnimation = false;  // it flies the model to each player's own camera
    puzzle = std::make_unique<HeadlessPuzzle>(o);
    puzzle->pieceManager().interval = interval;  // before the first frame: a slow cut
    engine::World& w = world();
    w.log().AddSink(log);
    engine::RoomClientSettings s;
    s.transport = std::move(transport);
    s.networkedTemplates = {kPuzzlePieceSynchronizerTemplate, kAvatarTemplate};
    w.AddSystem<engine::RoomClient>(w, s);
    realtimeNode = AddMultiplayerScene(w);
    realtime = realtimeNode->GetComponent<engine::Realtime>();
    pieces = realtimeNode->GetComponent<MultiplayerPieceManager>();
    pieces->pieceManager = &puzzle->pieceManager();
    pieces->multiplayerMode = mode;
    pieces->SetEnabled(true);
  }

  engine::World& world() { return puzzle->world(); }
  PieceManager& manager() { return puzzle->pieceManager(); }
  PuzzlePiece* Piece(int index) {
    PieceInfo* info = manager().GetPieceInfoByIndex(index);
    return info ? info->puzzlePiece.get() : nullptr;
  }
  std::vector<PuzzlePieceSynchronizer*> Synchronizers() {
    std::vector<PuzzlePieceSynchronizer*> out;
    for (engine::Node* n : realtimeNode->children())
      if (!n->IsDestroying())
        if (auto* s = n->GetComponent<PuzzlePieceSynchronizer>()) out.push_back(s);
    return out;
  }
  PuzzlePieceSynchronizer* SynchronizerOf(int index) {
    for (auto* s : Synchronizers())
      if (s->model() && s->pieceIndex() == index) return s;
    return nullptr;
  }
  int LooseGroups() {
    int n = 0;
    for (auto& r : manager().puzzleTree()->pieceInfos) n += r->parentIndex < 0;
    return n;
  }

  std::shared_ptr<engine::CapturingLogSink> log = std::make_shared<engine::CapturingLogSink>();
  std::unique_ptr<HeadlessPuzzle> puzzle;
  engine::Node* realtimeNode = nullptr;
  engine::Realtime* realtime = nullptr;
  MultiplayerPieceManager* pieces = nullptr;
};

inline void StepPlayers(const std::vector<SharedPlayer*>& players, int frames) {
  for (int i = 0; i < frames; ++i) {
    for (SharedPlayer* p : players) p->world().Step(1.f / 90.f);
    std::this_thread::yield();
  }
}

// Steps every player's world one 90 Hz frame until done() holds (false after maxFrames and 30
// seconds: the pieces are cut on worker threads, in real time).
template <typename F>
bool StepPlayersUntil(const std::vector<SharedPlayer*>& players, F&& done, int maxFrames = 3000) {
  return StepUntilWithin([&] { StepPlayers(players, 1); }, done, maxFrames);
}

}  // namespace gildrave::testing
