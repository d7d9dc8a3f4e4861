/*
 * Builds one World per simulated player, each with its own RoomClient, log sink and hook node, and
 * drives several of them in turn on one thread. A component gets its model through
 * OnRealtimeModelReplaced, where it subscribes the counters that tests read. A test makes its
 * clients, connects them and then steps them until a condition holds, because a world moves on
 * only when it is stepped.
 */
#pragma once
// Worlds with a room client, the networked templates the room tests use, and helpers to step
// several worlds together.
#include "platform/engine/world.h"
#include "platform/net/realtime_avatar.h"
#include "platform/net/realtime_view.h"
#include "room_server/in_process_room_server.h"
#include "support/quiet_world.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace nettest {

using namespace engine;

// A shared location: one string property.
class LocationModel : public RealtimeModel {
 public:
  static constexpr uint16_t PuzzleId = 1;
  std::string puzzleId() const { return GetString(PuzzleId); }
  void SetPuzzleId(const std::string& v) { SetString(PuzzleId, v); }
  Event<LocationModel&> puzzleIdReceivedFromNetwork;

 protected:
  void OnPropertyReceivedFromNetwork(uint16_t id) override {
    if (id == PuzzleId) puzzleIdReceivedFromNetwork(*this);
  }
};

class LocationComponent : public RealtimeComponentOf<LocationModel> {
 public:
  std::string startLocation = "menu";
  std::vector<std::pair<RealtimeModel*, RealtimeModel*>> replacements;
  bool sawFresh = false;
  int received = 0;

 protected:
  // Runs with a null current when the client leaves a room, so the pair is recorded before the
  // null check and a test can see the step from a model to none.
  void OnRealtimeModelReplaced(RealtimeModel* previous, RealtimeModel* current) override {
    replacements.emplace_back(previous, current);
    if (auto* m = static_cast<LocationModel*>(current)) {
      // Only a fresh model is seeded. A client that joins later gets a model that is not fresh,
      // and writing startLocation into it would overwrite what the others already share.
      if (m->freshModel()) {
        sawFresh = true;
        m->SetPuzzleId(startLocation);
      }
      subscription_ = m->puzzleIdReceivedFromNetwork.Subscribe([this](LocationModel&) { ++received; });
    }
  }
  engine::Subscription subscription_;
};

class PieceModel : public RealtimeModel {
 public:
  static constexpr uint16_t PieceIndex = 1, ParentIndex = 2;
  PieceModel() {
    // These defaults are also what a client falls back to when its write is refused and the room
    // holds no value yet, so tests depend on 0 and -1.
    Declare(PieceIndex, int32_t{0});
    Declare(ParentIndex, int32_t{-1});
  }
  int pieceIndex() const { return GetInt(PieceIndex); }
  int parentIndex() const { return GetInt(ParentIndex, -1); }
};

class PieceComponent : public RealtimeComponentOf<PieceModel> {
 public:
  int received = 0;

 protected:
  void OnRealtimeModelReplaced(RealtimeModel*, RealtimeModel* current) override {
    if (current)
      subscription_ = current->propertyReceivedFromNetwork.Subscribe([this](RealtimeModel&, uint16_t) { ++received; });
  }
  engine::Subscription subscription_;
};

// Must run in each world, because a client builds its copies of other clients' objects from its
// own templates.
inline void RegisterTemplates(World& w) {
  w.templates().Register("Piece", [](World& world, Node* parent) {
    Node* n = world.CreateNode("Piece", parent);
    n->AddComponent<RealtimeView>();
    n->AddComponent<PieceComponent>();
    n->AddComponent<RealtimeTransform>();
    return n;
  });
  w.templates().Register("Avatar", [](World& world, Node* parent) {
    Node* n = world.CreateNode("Avatar", parent);
    n->AddComponent<RealtimeView>();
    auto* avatar = n->AddComponent<RealtimeAvatar>();
    n->AddComponent<RealtimeAvatarVoice>();
    for (const char* part : {"Head", "LeftHand", "RightHand"}) {
      Node* p = world.CreateNode(part, n);
      p->AddComponent<RealtimeTransform>();
    }
    avatar->head = n->Find("Head");
    avatar->leftHand = n->Find("LeftHand");
    avatar->rightHand = n->Find("RightHand");
    return n;
  });
}

// The raw pointers point into the World, or to logSink in the case of log. The World sits on the
// heap, so moving a Client keeps them valid.
struct Client {
  std::unique_ptr<World> world;
  RoomClient* client = nullptr;
  Node* hookNode = nullptr;
  LocationComponent* location = nullptr;
  CapturingLogSink* log = nullptr;
  std::shared_ptr<CapturingLogSink> logSink;
};

inline Client MakeClient(RoomClientSettings settings, bool withLocation = true) {
  Client c;
  WorldOptions o = gildrave::testing::QuietWorldOptions(1);
  c.world = std::make_unique<World>(o);
  c.logSink = std::make_shared<CapturingLogSink>();
  c.log = c.logSink.get();
  c.world->log().AddSink(c.logSink);
  c.client = &c.world->AddSystem<RoomClient>(*c.world, settings);
  RegisterTemplates(*c.world);
  c.hookNode = c.world->CreateNode("Networked");
  c.hookNode->AddComponent<RealtimeInstancingHook>();
  if (withLocation) {
    Node* loc = c.world->CreateNode("Location");
    // The same key in each client's world makes the separate Location nodes stand for one shared
    // room object.
    loc->AddComponent<RealtimeView>()->sceneViewKey = "LocationModel";
    c.location = loc->AddComponent<LocationComponent>();
  }
  return c;
}

// Steps every world one frame of 1/90 s until done() holds; false after maxFrames.
template <typename F>
bool StepAllUntil(std::vector<Client*> clients, F&& done, int maxFrames = 200) {
  // done() is asked before each round, so a condition that already holds costs no step, and once
  // more after the last. The default 200 frames are about 2.2 s of world time.
  for (int i = 0; i < maxFrames; ++i) {
    if (done()) return true;
    for (Client* c : clients) c->world->Step(1.f / 90.f);
  }
  return done();
}

inline void StepAll(std::vector<Client*> clients, int frames) {
  for (int i = 0; i < frames; ++i)
    for (Client* c : clients) c->world->Step(1.f / 90.f);
}

// Over a real network: steps the worlds (and, when given, polls a server on this thread) until
// done() holds or the deadline passes.
template <typename F, typename Poll>
bool PollUntil(std::vector<Client*> clients, F&& done, Poll&& poll,
               std::chrono::milliseconds deadline = std::chrono::milliseconds(5000)) {
  // The deadline is real time while the worlds advance 1/90 s a round: with a 1 ms sleep, world
  // time can run up to about eleven times faster than the clock.
  auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    poll();
    for (Client* c : clients) c->world->Step(1.f / 90.f);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

// The first networked instance of a template under a client's hook node.
inline Node* FindInstance(Client& c, const std::string& name) {
  // A node being destroyed can still be in the list, so it is skipped; only direct children are
  // searched.
  for (Node* n : c.hookNode->children())
    if (n->name == name && !n->IsDestroying()) return n;
  return nullptr;
}

inline size_t CountInstances(Client& c, const std::string& name) {
  size_t k = 0;
  for (Node* n : c.hookNode->children())
    if (n->name == name && !n->IsDestroying()) ++k;
  return k;
}

}  // namespace nettest
