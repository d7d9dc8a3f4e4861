#pragma once
// EnetRoomServer: the room server on ENet. Channel 0 is reliable (joins, snapshots, properties,
// ownership, creation), channel 1 unreliable and sequenced (poses). Configured for real time: no
// throttling of unreliable packets, 4 MB socket buffers, as many peer slots as maxClients,
// bounded packet sizes. Single-threaded: Poll (or Run) on one thread.
#include "room_server/room_server_core.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <unordered_map>

struct _ENetHost;
struct _ENetPeer;

namespace engine::room {

struct EnetServerOptions {
  std::string host = "127.0.0.1";
  uint16_t port = 0;  // 0: any free port (see port())
  // ENet's peer slots: the connections the server holds at once, joined or not.
  size_t maxClients = 256;
  // Connections from one address (IP) at once; more are refused as they arrive.
  size_t maxConnectionsPerAddress = 16;
  // Data queued for a peer and not yet acknowledged by it; a peer past it is dropped (a client
  // that stops reading must not make the server hold the room for it).
  size_t maxQueuedBytesPerPeer = 8u << 20;
  // A peer that stops answering is dropped (and its seat reserved) after about this long.
  uint32_t peerTimeoutMinimumMs = 3000, peerTimeoutMaximumMs = 10000;
  RoomServerOptions room;
};

class EnetRoomServer : private ServerOutput {
 public:
  // Binds the address; throws std::runtime_error when it cannot.
  explicit EnetRoomServer(EnetServerOptions options);
  ~EnetRoomServer() override;

  uint16_t port() const { return port_; }
  // One round: waits up to timeoutMs for traffic, handles what arrived, sends what is queued.
  void Poll(int timeoutMs);
  // Polls until stop is set.
  void Run(const std::atomic<bool>& stop);
  // Called on the server's thread after every poll (heartbeats, summaries).
  std::function<void(EnetRoomServer&)> afterPoll;
  RoomServerCore& core() { return *core_; }
  // Bytes queued for a peer, unsent or unacknowledged (ENet's lists, walked).
  size_t QueuedBytes(PeerId peer) const;
  // Connections that ENet holds (every state).
  size_t enetPeerCount() const;
  // Seconds on the server's monotonic clock.
  double Now() const;

 private:
  void Send(PeerId peer, uint8_t channel, const std::vector<uint8_t>& bytes) override;
  void SendMany(const std::vector<PeerId>& peers, uint8_t channel,
                const std::vector<uint8_t>& bytes) override;
  void Disconnect(PeerId peer) override;
  void Drop(PeerId peer) override;
  // Drops peers whose queues are past the bound (walked at most ten times a second; between
  // walks the bytes sent since count on top of the last walk).
  void EnforceQueueBound(double now, bool force);
  void Queued(PeerId peer, size_t bytes);
  void Forget(PeerId peer, _ENetPeer* enetPeer);
  // Forgets a known peer and hands its ENet peer back to be ended (nullptr when unknown).
  _ENetPeer* Release(PeerId peer);

  EnetServerOptions options_;
  _ENetHost* host_ = nullptr;
  uint16_t port_ = 0;
  std::unique_ptr<RoomServerCore> core_;
  std::unordered_map<PeerId, _ENetPeer*> peers_;
  std::unordered_map<PeerId, size_t> queued_;         // estimate since the last walk
  std::unordered_map<uint32_t, size_t> perAddress_;   // connections per IPv4 address
  double lastQueueWalk_ = -1e9;
  PeerId nextPeer_ = 1;
  double start_ = 0;
};

// Rooms spread over several single-threaded EnetRoomServers of one process (shards), one thread
// each. The first listens on the configured port and redirects each join to the shard that the
// room name hashes to; the others listen on free ports of the same host.
class ShardedRoomServer {
 public:
  ShardedRoomServer(EnetServerOptions options, unsigned shards);
  ~ShardedRoomServer();
  uint16_t port() const { return shards_.front()->port(); }
  // Runs the first shard on this thread and the others on their own until stop is set.
  void Run(const std::atomic<bool>& stop);
  // The same in two halves, for a caller that polls the first shard itself.
  void StartOtherShards(const std::atomic<bool>& stop);
  void JoinOtherShards();
  size_t shardCount() const { return shards_.size(); }
  EnetRoomServer& shard(size_t i) { return *shards_[i]; }
  // Which shard a room lives on (FNV-1a of the name).
  static size_t ShardOf(const std::string& room, size_t shards);

 private:
  std::vector<std::unique_ptr<EnetRoomServer>> shards_;
  std::vector<std::thread> threads_;
};

// ENet needs one process-wide initialisation; every user calls this first (idempotent).
void EnsureEnetInitialised();

}  // namespace engine::room
