// bench_rooms: pose relay through the room server over loopback ENet.
// 8 clients per room each send a batch of 5 poses per tick at 90 Hz; every other client of the
// room records the time from send to receipt. Scenarios, each in one server process: 1 room;
// 50 rooms on one server thread; 50 rooms over 4 shards (threads). Prints p50/p99 latency, server CPU per player-second and the share
// of poses delivered.
//   bench_rooms [seconds per scenario (default 10)]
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
#include <memory>
#include <thread>
#include <vector>

using namespace engine::room;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kClientsPerRoom = 8;
constexpr int kPosesPerTick = 5;
constexpr double kTickHz = 90.0;
constexpr int kRing = 1024;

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
};

struct Shared {
  // Send times by (room, client number, sequence mod kRing).
  std::vector<std::atomic<int64_t>> sendTimes;
  explicit Shared(int rooms) : sendTimes(static_cast<size_t>(rooms) * kClientsPerRoom * kRing) {}
  std::atomic<int64_t>& At(int room, int number, uint16_t seq) {
    return sendTimes[(static_cast<size_t>(room) * kClientsPerRoom + number) * kRing + seq % kRing];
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
      } else if (type == MessageType::PoseRelay && measuring) {
        uint16_t sender = rd.U16();
        uint16_t seq = rd.U16();
        uint8_t n = rd.U8();
        if (rd.ok() && sender < kClientsPerRoom) {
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

void CreateObjects(BenchClient& c) {
  for (int k = 1; k <= kPosesPerTick; ++k) {
    ObjectState o;
    o.id = InstanceIdBase(static_cast<uint16_t>(c.number)) | static_cast<uint32_t>(k);
    o.templateName = "BenchPiece";
    o.flags = kOwnedByCreator;
    o.slots.resize(2);
    Writer w = BeginFrom(MessageType::CreateObject, static_cast<uint16_t>(c.number));
    w.Object(o);
    Send(c, kReliableChannel, w.bytes());
  }
}

void SendTick(BenchClient& c, Shared& shared, int tick) {
  Writer w = BeginFrom(MessageType::PoseBatch, static_cast<uint16_t>(c.number));
  uint16_t seq = ++c.seq;
  w.U16(seq);
  w.U8(kPosesPerTick);
  for (int k = 1; k <= kPosesPerTick; ++k) {
    w.U32(InstanceIdBase(static_cast<uint16_t>(c.number)) | static_cast<uint32_t>(k));
    w.U16(1);
    float t = static_cast<float>(tick) / 90.f;
    w.Pose(NetPose{t, 1.f + k, 0.1f * c.number, 0, 0, 0, 1});
  }
  shared.At(c.room, c.number, seq).store(NowNs(), std::memory_order_release);
  Send(c, kPoseChannel, w.bytes());
  enet_host_flush(c.host);
}

struct Result {
  double p50Ms = 0, p99Ms = 0, cpuMsPerPlayerSecond = 0, delivered = 0;
};

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

Result RunScenario(int rooms, double seconds, int clientThreads, unsigned shards) {
  EnetServerOptions so;
  so.port = 0;
  so.maxClients = static_cast<size_t>(rooms * kClientsPerRoom + 8) * shards;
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
  for (auto& c : clients) {
    CreateObjects(c);
    enet_host_flush(c.host);
  }
  auto settle = Clock::now() + std::chrono::milliseconds(300);
  while (Clock::now() < settle)
    for (auto& c : clients) Service(c, shared, false);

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
  double expected = static_cast<double>(ticksSent.load()) * kPosesPerTick * rooms * kClientsPerRoom *
                    (kClientsPerRoom - 1);
  res.delivered = expected > 0 ? static_cast<double>(received) / expected : 0;
  res.cpuMsPerPlayerSecond = (cpu1 - cpu0) * 1000.0 / (total * seconds);
  if (joined != total) std::printf("  (only %d of %d clients joined)\n", joined, total);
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
  std::printf("bench_rooms: %d clients per room, %d poses per tick at %.0f Hz, %.0f s per "
              "scenario, %u cores\n",
              kClientsPerRoom, kPosesPerTick, kTickHz, seconds, cores);
  struct Scenario {
    int rooms;
    int threads;
    unsigned shards;
  } scenarios[] = {{1, kClientsPerRoom, 1},
                   {50, std::clamp(static_cast<int>(cores) / 2, 1, 6), 1},
                   {50, std::clamp(static_cast<int>(cores) / 2, 1, 6), 4}};
  for (auto s : scenarios) {
    Result r = RunScenario(s.rooms, seconds, s.threads, s.shards);
    std::printf("rooms=%d players=%d shards=%u: p50 %.3f ms, p99 %.3f ms, server CPU %.2f ms per "
                "player-second, delivered %.2f%%\n",
                s.rooms, s.rooms * kClientsPerRoom, s.shards, r.p50Ms, r.p99Ms, r.cpuMsPerPlayerSecond,
                r.delivered * 100.0);
    std::fflush(stdout);
  }
  return 0;
}
