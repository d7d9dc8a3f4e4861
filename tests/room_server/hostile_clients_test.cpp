// Hostile clients against the real ENet room server on loopback: a host's world plays (its
// location and ten host-owned pieces), raw protocol peers attack it, and every attack is refused
// and answered or bounded, the host's room is left as it was and the server's state stays within
// its settings.
#include "platform/net/net_test_world.h"

#include "platform/net_protocol/room_messages.h"
#include "room_server/enet_room_server.h"

#include <enet/enet.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace {

using namespace nettest;
using namespace engine::room;
using namespace std::chrono_literals;

constexpr int kPieces = 10;

// A raw protocol client: an ENet host of its own (bound to the given loopback address), which
// sends whatever it is told and decodes what comes back.
class RawPeer {
 public:
  RawPeer(uint16_t port, const char* bindIp = "127.0.0.1") {
    ENetAddress local{};
    enet_address_set_host_ip(&local, bindIp);
    local.port = 0;
    host_ = enet_host_create(&local, 1, kChannelCount, 0, 0);
    ENetAddress server{};
    enet_address_set_host_ip(&server, "127.0.0.1");
    server.port = port;
    peer_ = enet_host_connect(host_, &server, kChannelCount, 0);
    enet_peer_timeout(peer_, 32, 5000, 10000);
  }
  ~RawPeer() {
    if (host_) enet_host_destroy(host_);
  }
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  void Send(std::vector<uint8_t> bytes, uint8_t channel = kReliableChannel) {
    ENetPacket* p = enet_packet_create(bytes.data(), bytes.size(), channel == kReliableChannel ? ENET_PACKET_FLAG_RELIABLE : 0);
    if (enet_peer_send(peer_, channel, p) != 0) enet_packet_destroy(p);
  }
  void Join(const std::string& room, const std::string& hostKey = "") {
    Send(Encode(msg::Join{kProtocolVersion, room, "", hostKey}));
  }
  // Services the connection (a peer that is never pumped acknowledges nothing).
  void Pump() {
    ENetEvent ev;
    while (enet_host_service(host_, &ev, 0) > 0) {
      if (ev.type == ENET_EVENT_TYPE_CONNECT) connected = true;
      if (ev.type == ENET_EVENT_TYPE_DISCONNECT) closed = true;
      if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
        ServerMessage m = DecodeServerMessage(std::span<const uint8_t>(ev.packet->data, ev.packet->dataLength));
        if (m.ok()) {
          ++received[m.type];
          if (auto* a = std::get_if<msg::JoinAccepted>(&m.body)) seat = a->client;
          if (auto* r = std::get_if<msg::PropertyRefused>(&m.body)) lastRefusedValue = r->hasValue ? r->value : PropertyValue{};
        }
        enet_packet_destroy(ev.packet);
      }
    }
  }
  int count(MessageType t) const {
    auto it = received.find(t);
    return it == received.end() ? 0 : it->second;
  }

  bool connected = false, closed = false;
  uint16_t seat = kNoSender;
  std::map<MessageType, int> received;
  PropertyValue lastRefusedValue;

 private:
  ENetHost* host_ = nullptr;
  ENetPeer* peer_ = nullptr;
};

// The resident set of this process (the server runs in it), in bytes.
size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

class HostileClients : public ::testing::Test {
 public:
  void SetUp() override {
    EnsureEnetInitialised();
    EnetServerOptions o;
    o.maxClients = 32;
    o.maxConnectionsPerAddress = 8;
    o.maxQueuedBytesPerPeer = 256 * 1024;
    o.peerTimeoutMinimumMs = 5000;
    o.peerTimeoutMaximumMs = 10000;
    o.room.maxStateBytesPerRoom = 512 * 1024;
    o.room.maxObjectsPerClient = 64;
    o.room.joinTimeoutSeconds = 1.0;
    o.room.hostTemplates = {"Piece"};
    server = std::make_unique<EnetRoomServer>(o);
    options = o;

    RoomClientSettings s;
    s.port = server->port();
    s.hostTemplates = {"Piece"};
    host = MakeClient(s);
    host.client->Connect("room-1");
    ASSERT_TRUE(Until([&] { return host.client->connected() && host.location->model(); }));
    host.location->model()->SetPuzzleId("cut-3");
    InstantiateOptions pieces;
    pieces.hostObject = true;
    for (int i = 0; i < kPieces; ++i)
      host.client->Instantiate("Piece", pieces)->GetComponent<PieceComponent>()->model()->SetInt(PieceModel::PieceIndex, i);
    ASSERT_TRUE(Until([&] { return server->core().objectCount("room-1") == kPieces + 1; }));
    for (Node* n : host.hookNode->children()) pieceIds.push_back(n->GetComponent<RealtimeView>()->objectId());
    locationId = host.location->realtimeView()->objectId();
    stateAfterSetUp = server->core().stateBytes("room-1");
  }

  // Polls the server, the host's world and the raw peers (all but the silent ones).
  template <typename F>
  bool Until(F&& done, std::chrono::milliseconds deadline = 5000ms) {
    return PollUntil({&host}, done, [&] {
      server->Poll(0);
      for (RawPeer* p : peers)
        if (p) p->Pump();
    }, deadline);
  }
  void Run(std::chrono::milliseconds d) { Until([] { return false; }, d); }

  RawPeer& Peer(const char* ip = "127.0.0.1") {
    owned.push_back(std::make_unique<RawPeer>(server->port(), ip));
    peers.push_back(owned.back().get());
    return *owned.back();
  }
  RawPeer& JoinedGuest() {
    RawPeer& p = Peer();
    EXPECT_TRUE(Until([&] { return p.connected; }));
    p.Join("room-1");
    EXPECT_TRUE(Until([&] { return p.count(MessageType::SnapshotDone) == 1; }));
    return p;
  }

  // The host's game as it was: every piece and the location, unchanged and still its own.
  void ExpectHostUnaffected() {
    EXPECT_TRUE(host.client->connected());
    EXPECT_EQ(host.location->model()->puzzleId(), "cut-3");
    EXPECT_EQ(CountInstances(host, "Piece"), static_cast<size_t>(kPieces));
    EXPECT_EQ(server->core().hostSeat("room-1"), 0);
    for (uint32_t id : pieceIds) {
      RealtimeView* v = host.client->FindView(id);
      ASSERT_TRUE(v) << id;
      EXPECT_TRUE(v->isOwnedLocally());
      EXPECT_FALSE(v->node().GetComponent<PieceComponent>()->model()->preventOwnershipTakeover());
    }
    EXPECT_LE(server->core().stateBytes("room-1"), options.room.maxStateBytesPerRoom);
  }

  std::unique_ptr<EnetRoomServer> server;
  EnetServerOptions options;
  Client host;
  std::vector<uint32_t> pieceIds;
  uint32_t locationId = 0;
  size_t stateAfterSetUp = 0;
  std::vector<std::unique_ptr<RawPeer>> owned;
  std::vector<RawPeer*> peers;
};

struct Attack {
  const char* name;
  // What the attacker does; then what must hold besides the host's game being unaffected.
  std::function<void(HostileClients&)> run;
};

void SetString(RawPeer& p, uint32_t object, uint16_t slot, const std::string& v) {
  p.Send(EncodeFrom(p.seat, msg::SetProperty{object, slot, 1, v}));
}

ObjectState Fake(uint16_t seat, uint32_t counter, const std::string& templateName, uint8_t flags) {
  ObjectState o;
  o.id = InstanceIdBase(seat) | counter;
  o.templateName = templateName;
  o.flags = flags;
  o.slots.resize(3);
  return o;
}

const std::vector<Attack>& Attacks() {
  static const std::vector<Attack> attacks = {
      {"DestroysTheHostsPieces", [](HostileClients& t) {
         RawPeer& g = t.JoinedGuest();
         for (uint32_t id : t.pieceIds) g.Send(EncodeFrom(g.seat, msg::DestroyObject{id}));
         g.Send(EncodeFrom(g.seat, msg::DestroyObject{t.locationId}));
         // Each refused destruction gives the object back to the one that asked.
         ASSERT_TRUE(t.Until([&] { return g.count(MessageType::ObjectCreated) == 2 * (kPieces + 1); }));
         EXPECT_EQ(t.server->core().refused("not_host"), static_cast<uint64_t>(kPieces));
         EXPECT_EQ(t.server->core().objectCount("room-1"), static_cast<size_t>(kPieces + 1));
       }},
      {"TakesAndLocksPiecesAndTheLocation", [](HostileClients& t) {
         RawPeer& g = t.JoinedGuest();
         for (uint32_t id : t.pieceIds) {
           g.Send(EncodeFrom(g.seat, msg::RequestOwnership{id, 0, 0}));   // the view: the host's
           g.Send(EncodeFrom(g.seat, msg::RequestOwnership{id, 1, kNobody}));  // the model: the game
           g.Send(EncodeFrom(g.seat, msg::SetLock{id, 1, true}));
         }
         g.Send(EncodeFrom(g.seat, msg::RequestOwnership{t.locationId, 1, kNobody}));
         g.Send(EncodeFrom(g.seat, msg::SetLock{t.locationId, 1, true}));
         ASSERT_TRUE(t.Until([&] { return g.count(MessageType::OwnershipRefused) >= kPieces + 1; }));
         t.Run(200ms);
         EXPECT_EQ(t.server->core().refused("host_object"), static_cast<uint64_t>(2 * kPieces + 1));
         // The host takes its models back: nothing was locked.
         for (uint32_t id : t.pieceIds) t.host.client->FindView(id)->node().GetComponent<PieceComponent>()->model()->RequestOwnership();
         ASSERT_TRUE(t.Until([&] {
           for (uint32_t id : t.pieceIds)
             if (!t.host.client->FindView(id)->node().GetComponent<PieceComponent>()->model()->isOwnedLocally()) return false;
           return true;
         }));
         t.host.location->model()->SetPuzzleId("cut-4");
         ASSERT_TRUE(t.Until([&] { return g.count(MessageType::PropertyChanged) >= 1; }));
         t.host.location->model()->SetPuzzleId("cut-3");
         t.Run(100ms);
       }},
      {"MovesTheRoomToAnotherPuzzle", [](HostileClients& t) {
         RawPeer& g = t.JoinedGuest();
         SetString(g, t.locationId, 1, "cut-evil");
         ASSERT_TRUE(t.Until([&] { return g.count(MessageType::PropertyRefused) == 1; }));
         EXPECT_EQ(g.lastRefusedValue, PropertyValue{std::string("cut-3")});
         EXPECT_EQ(t.server->core().refused("host_object"), 1u);
         // Back to the menu is a guest's to ask for; the host follows and publishes again.
         SetString(g, t.locationId, 1, "menu");
         ASSERT_TRUE(t.Until([&] { return t.host.location->model()->puzzleId() == "menu"; }));
         t.host.location->model()->SetPuzzleId("cut-3");
         t.Run(100ms);
       }},
      {"MakesFakeSynchronisers", [](HostileClients& t) {
         RawPeer& g = t.JoinedGuest();
         uint32_t n = 0;
         for (uint8_t flags : {uint8_t{0}, uint8_t{kHostObject}, uint8_t{kOwnedByCreator}, uint8_t{kOwnedByCreator | kHostObject}})
           g.Send(EncodeFrom(g.seat, msg::CreateObject{Fake(g.seat, ++n, "Piece", flags)}));
         g.Send(EncodeFrom(g.seat, msg::CreateObject{Fake(g.seat, ++n, "Other", 0)}));  // a view nobody holds
         g.Send(EncodeFrom(g.seat, msg::CreateObject{Fake(0, 77, "Other", kOwnedByCreator)}));  // the host's ids
         // Every refused creation is answered: the sender destroys its copy.
         ASSERT_TRUE(t.Until([&] { return g.count(MessageType::ObjectDestroyed) == 6; }));
         EXPECT_EQ(t.server->core().refused("not_host"), 5u);
         EXPECT_EQ(t.server->core().refused("bad_object_id"), 1u);
         EXPECT_EQ(t.server->core().objectCount("room-1"), static_cast<size_t>(kPieces + 1));
       }},
      {"FillsTheRoomsState", [](HostileClients& t) {
         RawPeer& g = t.JoinedGuest();
         // Its own objects, each with as many 4 KB properties as one message carries.
         for (uint32_t n = 1; n <= 200; ++n) {
           ObjectState o = Fake(g.seat, n, "Thing", kOwnedByCreator);
           for (uint16_t p = 0; p < 3; ++p) o.slots[0].properties[p] = std::string(4000, 'x');
           g.Send(EncodeFrom(g.seat, msg::CreateObject{o}));
         }
         ASSERT_TRUE(t.Until([&] { return g.count(MessageType::ObjectDestroyed) > 0 && g.received.size() > 0; }));
         t.Run(300ms);
         EXPECT_GT(t.server->core().refused("state_full") + t.server->core().refused("too_many_objects"), 0u);
         EXPECT_EQ(g.count(MessageType::ObjectDestroyed),
                   static_cast<int>(t.server->core().refused("state_full") + t.server->core().refused("too_many_objects")));
         // Growing a kept object is refused the same way, with the room's value.
         for (uint32_t n = 1; n <= 200; ++n) SetString(g, InstanceIdBase(g.seat) | n, 0, std::string(4000, 'y'));
         t.Run(300ms);
         EXPECT_GT(g.count(MessageType::PropertyRefused), 0);
       }},
      {"JoinsAndNeverAcknowledges", [](HostileClients& t) {
         std::vector<RawPeer*> silent;
         for (int i = 0; i < 4; ++i) silent.push_back(&t.JoinedGuest());
         for (RawPeer*& p : t.peers)
           if (std::find(silent.begin(), silent.end(), p) != silent.end()) p = nullptr;  // stop reading
         // The host keeps changing what everyone must get: each silent peer's queue grows.
         for (int i = 0; i < 200; ++i) {
           t.host.location->model()->SetPuzzleId("cut-" + std::to_string(i) + std::string(3000, 'z'));
           t.Run(2ms);
         }
         ASSERT_TRUE(t.Until([&] { return t.server->core().refused("queue_full") == 4; }));
         t.host.location->model()->SetPuzzleId("cut-3");
         t.Run(100ms);
         EXPECT_EQ(t.server->core().stateBytes("room-1"), t.stateAfterSetUp);  // the count is exact
       }},
      {"ConnectsAndIdles", [](HostileClients& t) {
         // One address holds at most its share of the slots; the rest of them stay for others.
         std::vector<RawPeer*> idle;
         for (int i = 0; i < 12; ++i) idle.push_back(&t.Peer("127.0.0.2"));
         t.Run(300ms);
         EXPECT_EQ(t.server->core().refused("too_many_connections"), 4u);
         RawPeer& player = t.JoinedGuest();
         EXPECT_NE(player.seat, kNoSender);
         // Who never joins is gone after the join deadline, and its slot is free at once.
         ASSERT_TRUE(t.Until([&] { return t.server->core().refused("join_timeout") == 8; }));
         EXPECT_EQ(t.server->enetPeerCount(), 2u);  // the host and the player
       }},
      {"FloodsBeforeJoining", [](HostileClients& t) {
         RawPeer& p = t.Peer();
         ASSERT_TRUE(t.Until([&] { return p.connected; }));
         for (int i = 0; i < 100; ++i) p.Send(EncodeFrom(0, msg::SetProperty{t.locationId, 1, 1, std::string("x")}));
         ASSERT_TRUE(t.Until([&] { return p.closed; }));
         EXPECT_EQ(t.server->core().refused("pre_join_flood"), 1u);
       }},
      {"JoinsOverAndOver", [](HostileClients& t) {
         RawPeer& g = t.JoinedGuest();
         g.Send(EncodeFrom(g.seat, msg::Leave{}));
         for (int i = 0; i < 4; ++i) g.Join("room-1");
         t.Run(300ms);
         // The room's state went to it once.
         EXPECT_EQ(g.count(MessageType::SnapshotDone), 1);
         EXPECT_EQ(g.count(MessageType::JoinRefused), 4);
       }},
  };
  return attacks;
}

class HostileCase : public HostileClients, public ::testing::WithParamInterface<size_t> {};

TEST_P(HostileCase, IsRefusedOrBoundedAndTheHostPlaysOn) {
  const size_t before = ResidentBytes();
  Attacks()[GetParam()].run(*this);
  ExpectHostUnaffected();
  for (RawPeer* p : peers)
    if (p) p->Pump();
  const size_t grown = ResidentBytes() > before ? ResidentBytes() - before : 0;
  // The server's memory is bounded by its settings: the room's state, and each peer's queue.
  EXPECT_LE(grown, options.room.maxStateBytesPerRoom * 8 + options.maxQueuedBytesPerPeer * 8 + (32u << 20));
  std::printf("[hostile] %s: room state %zu bytes, process grew %zu KB\n", Attacks()[GetParam()].name,
              server->core().stateBytes("room-1"), grown / 1024);
}

INSTANTIATE_TEST_SUITE_P(Attacks, HostileCase, ::testing::Range<size_t>(0, Attacks().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) { return std::string(Attacks()[info.param].name); });

}  // namespace
