// bench_rooms: pose relay through the room server over loopback ENet.
// Relay scenarios: 8 clients per room each send a batch of 5 poses per tick at 90 Hz; every
// other client of the room records the time from send to receipt; 1 room; 50 rooms on one server
// thread; 50 rooms over 4 shards (threads).
// Puzzle scenarios: a shared puzzle of 200 piece synchronisers (view, transform and piece model,
// with their piece and parent indices) created by the host; 4 players each take one piece over
// (ownership request) and move it at 90 Hz; 1 room, and 50 rooms on one server thread.
// Prints p50/p99 latency, server CPU per player-second, the share of poses delivered and, for
// the puzzle, the bytes per second each client sends and receives on the wire (ENet's counts).
//   bench_rooms [seconds per scenario (default 10)] [puzzle]
// "puzzle": the puzzle scenarios only (bench/rooms/rooms_with_loss.sh runs them where 10% of
// the datagrams are lost).
#include "platform/net_protocol/room_messages.h"
#include "platform/net_protocol/room_protocol.h"
#include "room_server/enet_room_server.h"

#include <enet/enet.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <memory>
#include <thread>
#include <vector>

using namespace engine::room;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kTickHz = 90.0;
constexpr int kRing = 1024;
constexpr int kMaxClientsPerRoom = 8;

// What one scenario's rooms hold and send.
struct Config {
  int clientsPerRoom = 8;
  int posesPerTick = 5;  // objects each client owns and moves
  // The puzzle: client 0 creates this many unowned synchronisers; each client takes one over.
  int puzzlePieces = 0;
};

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

struct BenchClient {
  ENetHost* host = nullptr;
  ENetPeer* peer = nullptr;
  int room = 0;
  int number = -1;  // client number in its room
  bool joined = false;
  bool connected = false;
  uint16_t seq = 0;
  std::vector<int64_t> latenciesNs;
  uint64_t posesReceived = 0;
  int owned = 0;  // slots granted to this client
  std::vector<uint32_t> moving;  // the objects whose poses it sends (slot 1)
};

struct Shared {
  // Send times by (room, client number, sequence mod kRing).
  std::vector<std::atomic<int64_t>> sendTimes;
  explicit Shared(int rooms) : sendTimes(static_cast<size_t>(rooms) * kMaxClientsPerRoom * kRing) {}
  std::atomic<int64_t>& At(int room, int number, uint16_t seq) {
    return sendTimes[(static_cast<size_t>(room) * kMaxClientsPerRoom + number) * kRing + seq % kRing];
  }
};

void Send(BenchClient& c, uint8_t channel, std::vector<uint8_t>& bytes) {
  ENetPacket* p = enet_packet_create(bytes.data(), bytes.size(),
                                     channel == kReliableChannel ? ENET_PACKET_FLAG_RELIABLE : 0);
  enet_peer_send(c.peer, channel, p);
}

void Service(BenchClient& c, Shared& shared, bool measuring) {
  ENetEvent ev;
  int r = enet_host_service(c.host, &ev, 0);
  while (r > 0) {
    if (ev.type == ENET_EVENT_TYPE_CONNECT) {
      c.connected = true;
      enet_peer_throttle_configure(c.peer, ENET_PEER_PACKET_THROTTLE_INTERVAL, 0, 0);
      c.peer->packetThrottle = ENET_PEER_PACKET_THROTTLE_SCALE;
      Writer w = Begin(MessageType::Join);
      w.U16(kProtocolVersion);
      w.Str("bench-room-" + std::to_string(c.room));
      w.Str("");
      // A host key of its own: the room's first joiner (client 0) is its host.
      w.Str("bench-key-" + std::to_string(reinterpret_cast<uintptr_t>(&c)));
      Send(c, kReliableChannel, w.bytes());
    } else if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
      int64_t now = NowNs();
      Reader rd(std::span<const uint8_t>(ev.packet->data, ev.packet->dataLength));
      auto type = static_cast<MessageType>(rd.U8());
      if (type == MessageType::JoinRedirect) {
        // The room lives on another shard: connect there and join again.
        ENetAddress to = c.peer->address;
        to.port = rd.U16();
        enet_packet_destroy(ev.packet);
        enet_peer_reset(c.peer);
        c.connected = false;
        c.peer = enet_host_connect(c.host, &to, kChannelCount, 0);
        return;
      } else if (type == MessageType::JoinAccepted) {
        c.number = rd.U16();
      } else if (type == MessageType::SnapshotDone) {
        c.joined = true;
      } else if (type == MessageType::OwnerChanged) {
        rd.U32();
        rd.U16();
        if (rd.I32() == c.number) ++c.owned;
      } else if (type == MessageType::PoseRelay && measuring) {
        uint16_t sender = rd.U16();
        uint16_t seq = rd.U16();
        uint8_t n = rd.U8();
        if (rd.ok() && sender < kMaxClientsPerRoom) {
          int64_t sent = shared.At(c.room, sender, seq).load(std::memory_order_acquire);
          if (sent > 0) c.latenciesNs.push_back(now - sent);
          c.posesReceived += n;
        }
      }
      enet_packet_destroy(ev.packet);
    }
    r = enet_host_check_events(c.host, &ev);
  }
}

// The relay: each client creates the objects it moves, owned by itself.
void CreateObjects(BenchClient& c, const Config& cfg) {
  for (int k = 1; k <= cfg.posesPerTick; ++k) {
    ObjectState o;
    o.id = InstanceIdBase(static_cast<uint16_t>(c.number)) | static_cast<uint32_t>(k);
    o.templateName = "BenchPiece";
    o.flags = kOwnedByCreator;
    o.slots.resize(2);
    std::vector<uint8_t> create = EncodeFrom(static_cast<uint16_t>(c.number), msg::CreateObject{o});
    Send(c, kReliableChannel, create);
    c.moving.push_back(o.id);
  }
}

// The puzzle: the host creates the synchronisers as the game does (the host's objects: their
// views are the host's, their other models anyone's; each with its piece and parent index), then
// owns the piece models.
void CreatePuzzle(BenchClient& host, const Config& cfg) {
  for (int k = 1; k <= cfg.puzzlePieces; ++k) {
    ObjectState o;
    o.id = InstanceIdBase(static_cast<uint16_t>(host.number)) | static_cast<uint32_t>(k);
    o.templateName = "PuzzlePieceSynchronizer";
    o.flags = kHostObject;
    o.slots.resize(3);  // the view, the transform synchroniser, the piece model
    o.slots[1].hasPose = true;
    o.slots[2].properties = {{1, int32_t{k - 1}}, {2, int32_t{-1}}};
    std::vector<uint8_t> create = EncodeFrom(static_cast<uint16_t>(host.number), msg::CreateObject{o});
    Send(host, kReliableChannel, create);
    std::vector<uint8_t> own = EncodeFrom(static_cast<uint16_t>(host.number), msg::RequestOwnership{o.id, 2, kNobody});
    Send(host, kReliableChannel, own);
  }
}

// A player takes its piece over: the transform synchroniser, as a grab does.
void TakePiece(BenchClient& c, int piece) {
  uint32_t id = InstanceIdBase(0) | static_cast<uint32_t>(piece);
  std::vector<uint8_t> own = EncodeFrom(static_cast<uint16_t>(c.number), msg::RequestOwnership{id, 1, kNobody});
  Send(c, kReliableChannel, own);
  c.moving.push_back(id);
}

void SendTick(BenchClient& c, Shared& shared, int tick) {
  msg::PoseBatch batch;
  batch.sequence = ++c.seq;
  for (uint32_t id : c.moving) {
    float t = static_cast<float>(tick) / 90.f;
    batch.poses.push_back({id, 1, NetPose{t, 1.f + static_cast<float>(id & 7), 0.1f * c.number, 0, 0, 0, 1}});
  }
  std::vector<uint8_t> bytes = EncodeFrom(static_cast<uint16_t>(c.number), batch);
  shared.At(c.room, c.number, batch.sequence).store(NowNs(), std::memory_order_release);
  Send(c, kPoseChannel, bytes);
  enet_host_flush(c.host);
}

struct Result {
  double p50Ms = 0, p99Ms = 0, cpuMsPerPlayerSecond = 0, delivered = 0;
  double sentBytesPerClientSecond = 0, receivedBytesPerClientSecond = 0;
};

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

Result RunScenario(const Config& cfg, int rooms, double seconds, int clientThreads, unsigned shards) {
  const int kClientsPerRoom = cfg.clientsPerRoom;
  EnetServerOptions so;
  so.port = 0;
  so.maxClients = static_cast<size_t>(rooms * kClientsPerRoom + 8) * shards;
  so.maxConnectionsPerAddress = so.maxClients;  // every bench client is on loopback
  auto server = std::make_unique<ShardedRoomServer>(so, shards);
  // Each shard's thread notes its own CPU time after every poll.
  std::vector<std::atomic<double>> cpu(shards);
  for (unsigned i = 0; i < shards; ++i)
    server->shard(i).afterPoll = [&cpu, i](EnetRoomServer&) {
      cpu[i].store(ThreadCpuSeconds(), std::memory_order_relaxed);
    };
  auto cpuNow = [&] {
    double sum = 0;
    for (auto& c : cpu) sum += c.load(std::memory_order_relaxed);
    return sum;
  };
  std::atomic<bool> stop{false};
  std::thread serverThread([&] {
    pthread_setname_np(pthread_self(), "room-server");
    server->Run(stop);
  });

  Shared shared(rooms);
  int total = rooms * kClientsPerRoom;
  std::vector<BenchClient> clients(static_cast<size_t>(total));
  ENetAddress address{};
  enet_address_set_host_ip(&address, "127.0.0.1");
  address.port = server->port();
  for (int i = 0; i < total; ++i) {
    BenchClient& c = clients[static_cast<size_t>(i)];
    c.room = i / kClientsPerRoom;
    c.host = enet_host_create(nullptr, 1, kChannelCount, 0, 0);
    enet_socket_set_option(c.host->socket, ENET_SOCKOPT_RCVBUF, 4 * 1024 * 1024);
    enet_socket_set_option(c.host->socket, ENET_SOCKOPT_SNDBUF, 4 * 1024 * 1024);
    c.peer = enet_host_connect(c.host, &address, kChannelCount, 0);
    c.latenciesNs.reserve(static_cast<size_t>(seconds * kTickHz * (kClientsPerRoom - 1) + 64));
  }
  // Join everyone (bounded), then create the objects whose poses they send.
  auto joinDeadline = Clock::now() + std::chrono::seconds(20);
  for (bool all = false; !all && Clock::now() < joinDeadline;) {
    all = true;
    for (auto& c : clients) {
      Service(c, shared, false);
      all = all && c.joined;
    }
  }
  if (cfg.puzzlePieces > 0) {
    for (auto& c : clients)
      if (c.number == 0) {
        CreatePuzzle(c, cfg);
        enet_host_flush(c.host);
      }
    auto created = Clock::now() + std::chrono::milliseconds(300);
    while (Clock::now() < created)
      for (auto& c : clients) Service(c, shared, false);
    for (auto& c : clients) {
      TakePiece(c, 1 + c.number * 7);  // different pieces, spread over the puzzle
      enet_host_flush(c.host);
    }
  } else {
    for (auto& c : clients) {
      CreateObjects(c, cfg);
      enet_host_flush(c.host);
    }
  }
  auto settle = Clock::now() + std::chrono::milliseconds(300);
  while (Clock::now() < settle)
    for (auto& c : clients) Service(c, shared, false);
  std::vector<std::pair<uint32_t, uint32_t>> bytes0;
  for (auto& c : clients) bytes0.emplace_back(c.host->totalSentData, c.host->totalReceivedData);

  std::atomic<int> ticksSent{0};
  double cpu0 = cpuNow();
  auto start = Clock::now();
  auto end = start + std::chrono::duration<double>(seconds);
  int ticks = static_cast<int>(seconds * kTickHz);
  std::vector<std::thread> threads;
  for (int t = 0; t < clientThreads; ++t)
    threads.emplace_back([&, t] {
      int next = 0;
      auto drainUntil = end + std::chrono::milliseconds(200);
      for (;;) {
        auto now = Clock::now();
        if (now >= drainUntil) break;
        if (next < ticks && now >= start + std::chrono::duration<double>(next / kTickHz)) {
          for (size_t i = static_cast<size_t>(t); i < clients.size(); i += static_cast<size_t>(clientThreads))
            if (clients[i].joined) SendTick(clients[i], shared, next);
          ++next;
          if (t == 0) ticksSent = next;
        }
        for (size_t i = static_cast<size_t>(t); i < clients.size(); i += static_cast<size_t>(clientThreads))
          Service(clients[i], shared, true);
      }
    });
  for (auto& th : threads) th.join();
  double cpu1 = cpuNow();
  uint64_t sentBytes = 0, receivedBytes = 0;
  for (size_t i = 0; i < clients.size(); ++i) {
    sentBytes += clients[i].host->totalSentData - bytes0[i].first;
    receivedBytes += clients[i].host->totalReceivedData - bytes0[i].second;
  }
  stop = true;
  serverThread.join();

  Result res;
  std::vector<int64_t> all;
  uint64_t received = 0;
  int joined = 0;
  for (auto& c : clients) {
    all.insert(all.end(), c.latenciesNs.begin(), c.latenciesNs.end());
    received += c.posesReceived;
    joined += c.joined ? 1 : 0;
  }
  std::sort(all.begin(), all.end());
  auto pct = [&](double p) {
    return all.empty() ? 0.0 : static_cast<double>(all[static_cast<size_t>(p * (all.size() - 1))]) * 1e-6;
  };
  res.p50Ms = pct(0.50);
  res.p99Ms = pct(0.99);
  const int posesPerTick = cfg.puzzlePieces > 0 ? 1 : cfg.posesPerTick;
  double expected = static_cast<double>(ticksSent.load()) * posesPerTick * rooms * kClientsPerRoom *
                    (kClientsPerRoom - 1);
  res.delivered = expected > 0 ? static_cast<double>(received) / expected : 0;
  res.cpuMsPerPlayerSecond = (cpu1 - cpu0) * 1000.0 / (total * seconds);
  res.sentBytesPerClientSecond = static_cast<double>(sentBytes) / (total * seconds);
  res.receivedBytesPerClientSecond = static_cast<double>(receivedBytes) / (total * seconds);
  if (joined != total) std::printf("  (only %d of %d clients joined)\n", joined, total);
  // A bench whose messages the server refuses measures nothing: say so.
  std::map<std::string, uint64_t> refused;
  for (size_t i = 0; i < server->shardCount(); ++i)
    for (auto& [reason, n] : server->shard(i).core().refusals()) refused[reason] += n;
  for (auto& [reason, n] : refused)
    std::printf("  (the server refused %llu messages: %s)\n", static_cast<unsigned long long>(n), reason.c_str());
  for (auto& c : clients) {
    enet_peer_reset(c.peer);
    enet_host_destroy(c.host);
  }
  server.reset();
  return res;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  if (!(seconds > 0) || seconds > 120) seconds = 10.0;
  EnsureEnetInitialised();
  unsigned cores = std::thread::hardware_concurrency();
  std::printf("bench_rooms: 90 Hz, %.0f s per scenario, %u cores\n", seconds, cores);
  const Config relay{8, 5, 0}, puzzle{4, 1, 200};
  struct Scenario {
    const char* name;
    Config cfg;
    int rooms;
    int threads;
    unsigned shards;
  } scenarios[] = {{"relay", relay, 1, 8, 1},
                   {"relay", relay, 50, std::clamp(static_cast<int>(cores) / 2, 1, 6), 1},
                   {"relay", relay, 50, std::clamp(static_cast<int>(cores) / 2, 1, 6), 4},
                   {"puzzle", puzzle, 1, 4, 1},
                   {"puzzle", puzzle, 50, std::clamp(static_cast<int>(cores) / 2, 1, 6), 1}};
  const bool puzzleOnly = argc > 2 && std::string(argv[2]) == "puzzle";
  for (const Scenario& s : scenarios) {
    if (puzzleOnly && s.cfg.puzzlePieces == 0) continue;
    Result r = RunScenario(s.cfg, s.rooms, seconds, s.threads, s.shards);
    std::printf("%s rooms=%d players=%d shards=%u: p50 %.3f ms, p99 %.3f ms, server CPU %.2f ms per "
                "player-second, delivered %.2f%%, per client %.0f B/s sent, %.0f B/s received\n",
                s.name, s.rooms, s.rooms * s.cfg.clientsPerRoom, s.shards, r.p50Ms, r.p99Ms, r.cpuMsPerPlayerSecond,
                r.delivered * 100.0, r.sentBytesPerClientSecond, r.receivedBytesPerClientSecond);
    std::fflush(stdout);
  }
  return 0;
}
