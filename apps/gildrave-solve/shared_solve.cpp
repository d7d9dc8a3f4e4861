#include "shared_solve.h"

#include "app/puzzle_stage.h"
#include "app/multiplayer_scene.h"
#include "app/puzzle_container.h"
#include "content/content_settings.h"
#include "content/profile_db.h"
#include "multiplayer/multiplayer_piece_manager.h"
#include "multiplayer/multiplayer_state.h"
#include "multiplayer/puzzle_piece_synchronizer.h"
#include "platform/assets/gltf_import.h"
#include "platform/engine/node.h"
#include "platform/net/realtime_view.h"
#include "platform/os/ids.h"
#include "platform/render/components.h"
#include "platform/web/web_client.h"
#include "puzzle/piece_manager.h"
#include "puzzle/puzzle_piece.h"
#include "puzzle_loader/puzzle_loader.h"
#include "tools/auto_player.h"
#include "tools/solve_session.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <thread>

namespace gildrave {

namespace {

// Each world registers its model under this name and its loader asks for it by the same name, so
// both uses must stay equal.
constexpr const char* kSolveModelTemplate = "SolveModel";
constexpr const char* kSolveCutId = "shared-solve";

// Every line of a player's world on stderr, marked with the player.
class PlayerLogSink : public engine::LogSink {
 public:
  explicit PlayerLogSink(int player) : player_(player) {}
  void Write(engine::LogLevel, std::string_view text) override {
    // A string_view need not end in a zero byte, so the length is passed as the precision.
    std::fprintf(stderr, "[player %d] %.*s\n", player_, static_cast<int>(text.size()), text.data());
  }

 private:
  int player_;
};

// Members are destroyed in reverse order, so the world, declared first, goes last, and the state
// goes before the world whose Realtime it was built on. Event handlers keep a pointer to the
// report, which stays valid because each Player lives on the heap behind a unique_ptr.
struct Player {
  std::unique_ptr<engine::World> world;
  std::shared_ptr<ProfileDB> profile;
  HeadlessHands hands;
  engine::Ref<PuzzleLoader> loader;
  engine::Ref<engine::Realtime> realtime;
  std::unique_ptr<MultiplayerState> state;
  engine::Ref<AutoPlayer> autoPlayer;
  std::vector<engine::Subscription> subscriptions;
  SharedPlayerReport report;
};

std::unique_ptr<Player> MakePlayer(const SharedSolveOptions& o, int k, float maxEdgeLength) {
  auto p = std::make_unique<Player>();
  engine::WorldOptions wo;
  wo.seed = o.seed + static_cast<uint64_t>(k);
  wo.console = !o.verbose;  // warnings and errors on stderr
  wo.workerThreads = std::max(1u, std::thread::hardware_concurrency() / static_cast<unsigned>(o.players));
  wo.app.persistentDataPath = o.dataFolder / ("player" + std::to_string(k));
  p->world = std::make_unique<engine::World>(wo);
  engine::World& w = *p->world;
  if (o.verbose) w.log().AddSink(std::make_shared<PlayerLogSink>(k));
  AddPuzzleServices(w);
  // The host reports the completion (the profile's report goes to the content server).
  if (!w.GetSystem<engine::WebClient>()) w.AddSystem<engine::WebClient>().pollWaitMilliseconds = 0;
  ContentSettings::Of(w).roomServerAddress = o.roomHost + ":" + std::to_string(o.roomPort);
  if (!o.contentUrl.empty()) ContentSettings::Of(w).contentServerUrl = o.contentUrl;
  p->profile = std::make_shared<ProfileDB>(w);
  p->profile->Load();
  w.templates().Register(kSolveModelTemplate, [model = o.model](engine::World& world, engine::Node* parent) {
    return engine::ImportGltf(world, model, parent);
  });
  p->hands = CreateHeadlessHands(w);
  engine::Node* realtimeNode = AddMultiplayerScene(w);
  p->realtime = realtimeNode->GetComponent<engine::Realtime>();
  p->state = std::make_unique<MultiplayerState>(*p->realtime);
  PuzzleLoader* l = CreatePuzzleLoader(w);
  l->modelObject = kSolveModelTemplate;
  l->environmentName = kStudioEnvironment;
  l->cutId = kSolveCutId;
  l->cutDataPath = o.cut.string();
  l->maxEdgeLength = maxEdgeLength;
  l->profileDB = p->profile;
  l->multiplayerPieceManager = realtimeNode->GetComponent<MultiplayerPieceManager>();
  l->multiplayerMode = k == 0 ? MultiplayerMode::Host : MultiplayerMode::Guest;
  AddSpawnPoints(w, *l);
  p->loader = l;
  return p;
}

// Groups of a player's pieces (1 once its puzzle is whole).
int LooseGroups(Player& p) {
  int n = 0;
  for (auto& record : p.loader->pieceManager()->puzzleTree()->pieceInfos) n += record->parentIndex < 0;
  return n;
}

// Tests the condition before the first step, so one that already holds costs no frame. The limit
// is wall-clock time and is looked at between rounds. An exception thrown by the condition passes
// through to the caller. The frame count goes up once per round: three players stepped once make
// one frame.
template <typename F>
bool StepAllUntil(std::vector<std::unique_ptr<Player>>& players, F&& done, double maxSeconds, int64_t* frames = nullptr) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(maxSeconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    for (auto& p : players) p->world->Step(1.f / 90.f);
    if (frames) ++*frames;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace

SharedSolveReport SolveTogether(const SharedSolveOptions& o) {
  if (o.players < 1) throw std::invalid_argument("at least one player");
  // The cut faces and the hands' speed follow the model's size (its own units).
  ModelScale scale;
  {
    engine::WorldOptions wo;
    wo.console = false;
    engine::World probe(wo);
    engine::Node* m = engine::ImportGltf(probe, o.model);
    scale = ScaleForModel(glm::length(engine::RendererBounds(*m, *m).size()));
  }
  std::vector<std::unique_ptr<Player>> players;
  for (int k = 0; k < o.players; ++k) players.push_back(MakePlayer(o, k, o.maxEdgeLength));

  // Everyone meets in the room first (as the shared location would have them follow the host).
  const std::string room = "solve-" + engine::os::NewGuid();
  SharedSolveReport report;
  if (o.gameSessions) {
    // As the menus do: the host creates a game session, the guests type its code.
    players[0]->realtime->StartRoutine(players[0]->state->CreateRoom());
    if (!StepAllUntil(players, [&] { return players[0]->realtime->connected(); }, 30.0))
      throw std::runtime_error("the host could not create a room through " + o.contentUrl);
    report.joinCode = players[0]->state->joinCode();
    for (size_t k = 1; k < players.size(); ++k)
      players[k]->realtime->StartRoutine(players[k]->state->JoinWithRoomCode(report.joinCode));
  } else {
    for (size_t k = 0; k < players.size(); ++k) {
      engine::ConnectOptions options;
      options.mayHost = k == 0;  // the guests never take the host's place, even first back after a restart
      players[k]->realtime->Connect(room, options);
    }
  }
  if (!StepAllUntil(players, [&] {
        for (auto& p : players)
          if (!p->realtime || !p->realtime->connected()) return false;
        return true;
      }, 30.0))
    throw std::runtime_error("the players could not all join room " + room + " at " + o.roomHost + ":" +
                             std::to_string(o.roomPort));

  const auto start = std::chrono::steady_clock::now();
  for (auto& p : players) p->loader->SetEnabled(true);
  auto loaded = [&] {
    for (auto& p : players)
      if (!p->loader || !p->loader->Done()) return false;
    return true;
  };
  if (!StepAllUntil(players, [&] {
        for (auto& p : players)
          if (p->loader && !p->loader->busy() && !p->loader->loadError().empty())
            throw std::runtime_error("loading failed: " + p->loader->loadError());
        return loaded();
      }, 600.0))
    throw std::runtime_error("the pieces were never ready");
  report.slicingMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  PieceManager& hostManager = *players[0]->loader->pieceManager();
  report.pieces = static_cast<int>(hostManager.puzzleTree()->pieceInfos.size());
  // A guest's pieces stay where they were cut until its synchronisers bind them and they jump
  // to the room's poses: its auto player starts once they have.
  auto bound = [&](Player& p) {
    int n = 0;
    for (PuzzlePieceSynchronizer* s : p.world->FindAll<PuzzlePieceSynchronizer>()) n += s->pieceWasFound;
    return n == report.pieces;
  };
  if (!StepAllUntil(players, [&] {
        for (auto& p : players)
          if (!bound(*p)) return false;
        return true;
      }, 60.0))
    throw std::runtime_error("the players' pieces were never all bound to the room's synchronisers");
  for (int i = 0; i < 30; ++i)
    for (auto& p : players) p->world->Step(1.f / 90.f);

  for (auto& p : players) {
    PieceManager& pm = *p->loader->pieceManager();
    for (auto& record : pm.puzzleTree()->pieceInfos)
      if (PuzzlePiece* piece = record->puzzlePiece.get())
        p->subscriptions.push_back(piece->Snapped.Subscribe([r = &p->report](PuzzlePiece* s) {
          // A snap this player decided happens on a piece it owns; the room's arrive on others.
          ++(s->isOwned ? r->snaps : r->remoteSnaps);
        }));
    p->subscriptions.push_back(pm.PuzzleCompleted.Subscribe([r = &p->report](PieceManager*, float) { ++r->completions; }));
    AutoPlayer* a = StartAutoPlayer(p->hands, scale.movementPerFrame);
    a->useDirectGrab = o.directGrab;
    a->randomPieceOrder = true;  // each from its own seed: different pieces
    p->autoPlayer = a;
  }
  const double startGame = players[0]->world->time().time;
  StepAllUntil(players, [&] {
    if (report.frames >= o.maxFrames) return true;
    for (auto& p : players)
      if (p->autoPlayer) return false;
    return true;
  }, 1e9, &report.frames);
  const auto parents = [](Player& p) {
    std::vector<int> table;
    for (auto& record : p.loader->pieceManager()->puzzleTree()->pieceInfos) table.push_back(record->parentIndex);
    return table;
  };
  // The last snaps and poses reach everyone: a player that lost the room (the server restarted)
  // is back in it and has every join that the others made meanwhile, and a group whose root
  // changes once its final animation is over has changed it; or the wait runs out.
  StepAllUntil(players, [&] {
    for (auto& p : players)
      if (!p->realtime->connected() || LooseGroups(*p) != 1 || parents(*p) != parents(*players[0])) return false;
    return true;
  }, 60.0, &report.frames);
  for (int i = 0; i < 90; ++i)
    for (auto& p : players) p->world->Step(1.f / 90.f);
  report.gameSeconds = players[0]->world->time().time - startGame;

  report.completed = true;
  report.sameParents = true;
  report.joins = report.pieces - LooseGroups(*players[0]);
  for (auto& p : players) {
    report.sameParents = report.sameParents && parents(*p) == parents(*players[0]);
    p->report.looseGroups = LooseGroups(*p);
    const engine::RoomTraffic& t = p->realtime->client().traffic();
    p->report.messagesSent = t.messagesSent;
    p->report.bytesSent = t.bytesSent;
    p->report.messagesReceived = t.messagesReceived;
    p->report.bytesReceived = t.bytesReceived;
    report.completed = report.completed && p->report.looseGroups == 1;
    report.players.push_back(p->report);
  }
  for (auto& p : players) {
    p->subscriptions.clear();
    p->state->LeaveRoom();
  }
  return report;
}

}  // namespace gildrave
