// gildrave-room-server: hosts the real-time rooms of the game on ENet.
//   gildrave-room-server --listen 127.0.0.1:PORT [--max-clients N] [--ticket-secret-file FILE]
//                        [--directory URL] [--server-id ID] [--threads N]
//                        [--max-connections-per-address N] [--max-queued-bytes N]
//                        [--max-room-state-bytes N] [--max-objects-per-client N]
//                        [--join-timeout SECONDS] [--join-code-renewal SECONDS]
//                        [--heartbeat SECONDS]
// While a room has players, every heartbeat moves its join codes' expiry to now + the renewal
// (default an hour), so that newcomers can join a long game; an empty room is released, its
// codes free again.
// --threads N spreads rooms over N single-threaded shards (the others on free ports; joins are
// redirected to the room's shard).
// PORT 0 picks a free port; the line "listening on HOST:PORT" tells which.
#include "platform/net_protocol/room_ticket.h"
#include "platform/os/command_line.h"
#include "room_server/enet_room_server.h"
#include "room_server/room_directory.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

// Atomic because a signal handler sets it while the shards' threads read it to end their loops.
std::atomic<bool> gStop{false};
void OnSignal(int) { gStop = true; }

constexpr const char* kUsage =
    "usage: gildrave-room-server --listen HOST:PORT [--max-clients N] [--ticket-secret-file FILE] "
    "[--directory URL] [--server-id ID] [--threads N] [--max-connections-per-address N] "
    "[--max-queued-bytes N] [--max-room-state-bytes N] [--max-objects-per-client N] "
    "[--join-timeout SECONDS] [--join-code-renewal SECONDS] [--heartbeat SECONDS]\n";

// What --help prints: the usage line, then every option with what it does and its default.
constexpr const char* kOptions =
    "  --listen HOST:PORT     where the ENet server listens (required; port 0: a free port, the\n"
    "                         line \"listening on HOST:PORT\" tells which)\n"
    "  --max-clients N        players connected at once, 1 to 4095 (default 256)\n"
    "  --ticket-secret-file FILE  secret shared with the content servers: a join needs a room\n"
    "                         ticket signed with it (without it, anyone who knows a room name joins)\n"
    "  --directory URL        where rooms and their join codes are kept: sqlite:PATH, sqlite::memory:\n"
    "                         (default) or postgresql://... (the directory a fleet shares)\n"
    "  --server-id ID         this server's name in the directory (default: its address)\n"
    "  --threads N            room shards, each on one thread and its own port, 1 to 64 (default 1);\n"
    "                         joins are redirected to the room's shard\n"
    "  --max-connections-per-address N  connections from one address (default 16)\n"
    "  --max-queued-bytes N   bytes queued for one slow player before it is dropped (default 8 MiB)\n"
    "  --max-room-state-bytes N  shared state one room may hold (default 4 MiB)\n"
    "  --max-objects-per-client N  networked objects one player may create (default 4096)\n"
    "  --join-timeout SECONDS a connection that has not joined a room by then is closed (default 5)\n"
    "  --join-code-renewal SECONDS  how far ahead a played room's join codes stay valid, 15 s to\n"
    "                         7 days (default 3600)\n"
    "  --heartbeat SECONDS    how often played rooms renew their codes, 0.1 to 5 (default 5)\n"
    "  --help                 this text\n";

// Status 2 marks a bad command line; an exception while starting or running returns 1.
int Usage(const char* why) {
  std::fprintf(stderr, "gildrave-room-server: %s\n%s", why, kUsage);
  return 2;
}

// Wall-clock time, since other processes read these seconds in the directory; a shard's Now()
// counts from that shard's own start.
int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace engine::room;
  EnetServerOptions options;
  std::string listen, secretFile, directoryUrl = "sqlite::memory:", serverId;
  unsigned threads = 1;
  double codeRenewalSeconds = 3600;
  double heartbeatSeconds = 5;
  // "--flag value" and "--flag=value" alike.
  const std::vector<std::string> args = engine::os::SplitFlagValues(argc, argv);
  for (size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i];
    if (a == "--help" || a == "-h") {
      std::printf("%s%s", kUsage, kOptions);
      return 0;
    }
    // Steps i past the value it takes, and is called only once the flag's name has matched. At the
    // end of the list it returns null, so the branch is not entered and the flag falls to the last
    // else, which says its value may be missing.
    auto value = [&]() -> const char* { return i + 1 < args.size() ? args[++i].c_str() : nullptr; };
    const char* v = nullptr;
    if (a == "--listen" && (v = value())) {
      listen = v;
    } else if (a == "--max-clients" && (v = value())) {
      char* end = nullptr;
      long n = std::strtol(v, &end, 10);
      // *end catches trailing text: "12x" stops at the x. An empty value parses as 0 and an
      // overflowing one as the largest long, so the range check catches both. 4095 is ENet's own
      // limit on peers per host.
      if (!end || *end || n < 1 || n > 4095) return Usage("--max-clients must be 1 to 4095");
      options.maxClients = static_cast<size_t>(n);
    } else if (a == "--ticket-secret-file" && (v = value())) {
      secretFile = v;
    } else if (a == "--directory" && (v = value())) {
      directoryUrl = v;
    } else if (a == "--threads" && (v = value())) {
      char* end = nullptr;
      long n = std::strtol(v, &end, 10);
      if (!end || *end || n < 1 || n > 64) return Usage("--threads must be 1 to 64");
      threads = static_cast<unsigned>(n);
    } else if ((a == "--max-connections-per-address" || a == "--max-queued-bytes" ||
                a == "--max-room-state-bytes" || a == "--max-objects-per-client") && (v = value())) {
      char* end = nullptr;
      long long n = std::strtoll(v, &end, 10);
      if (!end || *end || n < 1 || n > (1ll << 40)) return Usage((a + " must be a positive number").c_str());
      size_t bound = static_cast<size_t>(n);
      // The last else stands for the one name left, so a flag added to the condition above needs
      // its own branch before it.
      if (a == "--max-connections-per-address") options.maxConnectionsPerAddress = bound;
      else if (a == "--max-queued-bytes") options.maxQueuedBytesPerPeer = bound;
      else if (a == "--max-room-state-bytes") options.room.maxStateBytesPerRoom = bound;
      else options.room.maxObjectsPerClient = bound;
    } else if (a == "--heartbeat" && (v = value())) {
      char* end = nullptr;
      heartbeatSeconds = std::strtod(v, &end);
      // Written as !(x >= 0.1) because strtod accepts "nan", for which x < 0.1 would be false and
      // let it through.
      if (!end || *end || !(heartbeatSeconds >= 0.1) || heartbeatSeconds > 5)
        return Usage("--heartbeat must be 0.1 to 5 seconds");
    } else if (a == "--join-code-renewal" && (v = value())) {
      char* end = nullptr;
      codeRenewalSeconds = std::strtod(v, &end);
      // The shortest renewal is three of the longest heartbeats, 15 s against 5 s, so a code
      // outlasts a missed beat.
      if (!end || *end || !(codeRenewalSeconds >= 15) || codeRenewalSeconds > 86400 * 7)
        return Usage("--join-code-renewal must be 15 s to 7 days");
    } else if (a == "--join-timeout" && (v = value())) {
      char* end = nullptr;
      double seconds = std::strtod(v, &end);
      if (!end || *end || !(seconds > 0) || seconds > 3600) return Usage("--join-timeout must be 0 to 3600 seconds");
      options.room.joinTimeoutSeconds = seconds;
    } else if (a == "--server-id" && (v = value())) {
      serverId = v;
    } else {
      return Usage((a.rfind("--", 0) == 0 ? "unknown flag " + a + " (or its value is missing)"
                                          : "unexpected argument " + a).c_str());
    }
  }
  size_t colon = listen.rfind(':');
  if (listen.empty() || colon == std::string::npos || colon == 0)
    return Usage("--listen HOST:PORT is required");
  options.host = listen.substr(0, colon);
  {
    char* end = nullptr;
    long port = std::strtol(listen.c_str() + colon + 1, &end, 10);
    if (!end || *end || port < 0 || port > 65535) return Usage("bad port in --listen");
    options.port = static_cast<uint16_t>(port);
  }

  try {
    if (!secretFile.empty()) {
      // Has to be set before the server is built, which copies the options into each shard.
      options.room.ticketSecret = ReadTicketSecretFile(secretFile);
      std::printf("[RoomServer] room tickets required (secret from %s)\n", secretFile.c_str());
    } else {
      std::printf(
          "[RoomServer] WARNING: no --ticket-secret-file: rooms are open to anyone who knows a "
          "room name (local development only)\n");
    }
    auto directory = OpenRoomDirectory(directoryUrl);
    // One directory object serves every shard's thread and the heartbeat, so calls to it take
    // turns; a slow one holds up rooms opening or closing on other shards.
    std::mutex directoryMutex;
    ShardedRoomServer server(options, threads);
    // Asks the server for the port, because with port 0 it is known only after binding; the
    // default server id is made from it too.
    std::string address = options.host + ":" + std::to_string(server.port());
    if (serverId.empty()) serverId = address;
    std::atomic<int> rooms{0};
    std::set<std::string> openRooms;  // under directoryMutex
    // The directory is bookkeeping for other servers: a failure of it (the database gone) is
    // reported and the rooms go on; it must never take a shard's thread down.
    auto withDirectory = [&](const char* what, const std::string& room, auto&& call) {
      try {
        std::lock_guard lock(directoryMutex);
        call();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "[RoomServer] room directory %s failed for '%s': %s\n", what, room.c_str(), e.what());
      }
    };
    for (size_t i = 0; i < server.shardCount(); ++i) {
      RoomServerCore& core = server.shard(i).core();
      core.roomOpened = [&](const std::string& room) {
        ++rooms;
        withDirectory("claim", room, [&] {
          // Inserted before the claim, so that if ClaimRoom throws, the heartbeat still tries to
          // renew the room's codes.
          openRooms.insert(room);
          directory->ClaimRoom(room, serverId);
        });
      };
      core.roomClosed = [&](const std::string& room) {
        --rooms;
        withDirectory("release", room, [&] {
          // Erased first, so that even if the release fails this server no longer renews the
          // room's codes.
          openRooms.erase(room);
          directory->ReleaseRoom(room);
        });
      };
      // Each shard reports what it refused, from its own thread, when that changed.
      server.shard(i).afterPoll = [i, last = 0.0, lastRefused = uint64_t{0}](
                                      EnetRoomServer& shard) mutable {
        // `last` and `lastRefused` live in the lambda, one pair per shard, so they need no lock.
        // Totals of 3, 3 and 5 at three successive checks print the first and third time.
        double now = shard.Now();
        if (now - last < 60.0) return;
        last = now;
        uint64_t refused = shard.core().refusedTotal();
        if (refused == lastRefused) return;
        lastRefused = refused;
        std::string counts;
        for (auto& [reason, n] : shard.core().refusals())
          counts += " " + reason + "=" + std::to_string(n);
        std::printf("[RoomServer] shard %zu refused messages:%s\n", i, counts.c_str());
        std::fflush(stdout);
      };
    }

    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::printf("[RoomServer] listening on %s (%zu client slots, %zu shards)\n", address.c_str(),
                options.maxClients, server.shardCount());
    // Output to a pipe is buffered, so without the flush a program waiting for this line to learn
    // the port could wait indefinitely.
    std::fflush(stdout);

    // Comes after the callbacks are set, since the threads read them without a lock. The first
    // shard stays on this thread, polled below so that the heartbeat can run between its rounds.
    server.StartOtherShards(gStop);
    // Far in the past, so the first pass sends a heartbeat at once instead of waiting one
    // interval.
    double lastBeat = -1e9;
    EnetRoomServer& front = server.shard(0);
    while (!gStop) {
      // The 5 ms bound keeps the stop flag and the heartbeat checked when no traffic comes.
      front.Poll(5);
      double now = front.Now();
      if (now - lastBeat >= heartbeatSeconds) {
        lastBeat = now;
        RoomServerRecord rec{serverId, address, static_cast<int>(options.maxClients),
                             rooms.load(), 0, UnixNow()};
        // One failure ends the whole beat: if Heartbeat throws, no codes are renewed until the
        // next one. With the defaults that costs 5 s of 3600.
        withDirectory("heartbeat", "", [&] {
          directory->Heartbeat(rec);
          // Each beat sets the expiry afresh rather than adding to the old one: at time 1000 with
          // a renewal of 15.5, the sum 1015.5 is cut to 1015.
          const auto expiry = static_cast<int64_t>(UnixNow() + codeRenewalSeconds);
          for (const std::string& room : openRooms) directory->RenewJoinCodes(room, expiry);
        });
      }
    }
    // gStop is set by now, so each thread ends after its current round. Joining before the removal
    // keeps a shard from claiming a room once the server's record is gone.
    server.JoinOtherShards();
    withDirectory("removal", "", [&] { directory->RemoveServer(serverId); });
    std::printf("[RoomServer] stopped\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[RoomServer] %s\n", e.what());
    return 1;
  }
  return 0;
}
