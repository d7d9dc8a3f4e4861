/*
 * Carries a room core's messages over ENet and can spread rooms over several such servers, each on
 * a thread. Poll turns ENet events into OnConnect, OnMessage and OnDisconnect calls and then ticks
 * the core, which answers through Send, SendMany, Disconnect and Drop. A connection is tied to its
 * id both ways, by the number stored in the ENet peer's data and by peers_, and Release cuts both
 * ties before the connection is ended. Each server has its own host, core and maps, so shards
 * share no room state.
 */
#include "room_server/enet_room_server.h"

#include <enet/enet.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace engine::room {

namespace {
constexpr int kSocketBufferBytes = 4 * 1024 * 1024;
constexpr size_t kMaxEnetPacketBytes = 256 * 1024;

double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

// call_once leaves the flag unset when the function throws, so the next caller tries again after a
// failed start.
void EnsureEnetInitialised() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (enet_initialize() != 0) throw std::runtime_error("ENet failed to initialise");
    std::atexit(enet_deinitialize);
  });
}

EnetRoomServer::EnetRoomServer(EnetServerOptions options) : options_(std::move(options)) {
  EnsureEnetInitialised();
  ENetAddress address{};
  if (enet_address_set_host_ip(&address, options_.host.c_str()) != 0 &&
      enet_address_set_host(&address, options_.host.c_str()) != 0)
    throw std::runtime_error("cannot resolve listen address " + options_.host);
  address.port = options_.port;
  host_ = enet_host_create(&address, options_.maxClients, kChannelCount, 0, 0);
  if (!host_)
    throw std::runtime_error("cannot listen on " + options_.host + ":" +
                             std::to_string(options_.port));
  enet_socket_set_option(host_->socket, ENET_SOCKOPT_RCVBUF, kSocketBufferBytes);
  enet_socket_set_option(host_->socket, ENET_SOCKOPT_SNDBUF, kSocketBufferBytes);
  host_->maximumPacketSize = kMaxEnetPacketBytes;
  host_->maximumWaitingData = 4 * kMaxEnetPacketBytes;
  ENetAddress bound{};
  enet_socket_get_address(host_->socket, &bound);
  port_ = bound.port;
  start_ = Seconds();
  // The cast is made here because ServerOutput is a private base, which make_unique could not
  // convert to.
  core_ = std::make_unique<RoomServerCore>(static_cast<ServerOutput&>(*this), options_.room);
}

EnetRoomServer::~EnetRoomServer() {
  // The core holds this object as its output, so it goes while the host is still there to send
  // through.
  core_.reset();
  if (host_) enet_host_destroy(host_);
}

double EnetRoomServer::Now() const { return Seconds() - start_; }

void EnetRoomServer::Poll(int timeoutMs) {
  ENetEvent ev;
  int r = enet_host_service(host_, &ev, static_cast<enet_uint32>(timeoutMs));
  double now = Now();
  while (r > 0) {
    switch (ev.type) {
      case ENET_EVENT_TYPE_CONNECT: {
        // A refused peer is neither counted nor given an id, and enet_peer_disconnect_now raises
        // no event, so nothing has to be undone later. With the default bound of 16, the 17th
        // connection from an address ends here.
        if (perAddress_[ev.peer->address.host] >= options_.maxConnectionsPerAddress) {
          core_->CountRefusal("too_many_connections");
          ev.peer->data = nullptr;
          enet_peer_disconnect_now(ev.peer, 0);  // the slot is free at once
          break;
        }
        ++perAddress_[ev.peer->address.host];
        PeerId id = nextPeer_++;
        // Ids start at 1, so null data, read back as id 0, marks a peer that the core is not to
        // hear about.
        ev.peer->data = reinterpret_cast<void*>(static_cast<uintptr_t>(id));
        peers_[id] = ev.peer;
        // Unreliable poses must never be held back by ENet's congestion throttle.
        enet_peer_throttle_configure(ev.peer, ENET_PEER_PACKET_THROTTLE_INTERVAL, 0, 0);
        // With both steps zero, lag cannot move the throttle from where it is put, here the full
        // scale, at which ENet drops no unreliable packet.
        ev.peer->packetThrottle = ENET_PEER_PACKET_THROTTLE_SCALE;
        enet_peer_timeout(ev.peer, 32, options_.peerTimeoutMinimumMs, options_.peerTimeoutMaximumMs);
        core_->OnConnect(id, now);
        break;
      }
      case ENET_EVENT_TYPE_RECEIVE: {
        auto id = static_cast<PeerId>(reinterpret_cast<uintptr_t>(ev.peer->data));
        core_->OnMessage(id, ev.channelID,
                         std::span<const uint8_t>(ev.packet->data, ev.packet->dataLength), now);
        enet_packet_destroy(ev.packet);
        break;
      }
      case ENET_EVENT_TYPE_DISCONNECT: {
        auto id = static_cast<PeerId>(reinterpret_cast<uintptr_t>(ev.peer->data));
        if (id) {
          Forget(id, ev.peer);
          core_->OnDisconnect(id, now);
        }
        ev.peer->data = nullptr;
        break;
      }
      default: break;
    }
    r = enet_host_check_events(host_, &ev);
  }
  core_->Tick(now);
  // After the tick, so that what it queued is measured, and before the flush, so that nothing more
  // is sent to a dropped peer.
  EnforceQueueBound(now, false);
  enet_host_flush(host_);
  if (afterPoll) afterPoll(*this);
}

void EnetRoomServer::Run(const std::atomic<bool>& stop) {
  while (!stop.load(std::memory_order_relaxed)) Poll(1);
}

void EnetRoomServer::Send(PeerId peer, uint8_t channel, const std::vector<uint8_t>& bytes) {
  auto it = peers_.find(peer);
  if (it == peers_.end()) return;
  Queued(peer, bytes.size());
  ENetPacket* p = enet_packet_create(
      bytes.data(), bytes.size(),
      channel == kReliableChannel ? ENET_PACKET_FLAG_RELIABLE : 0);
  if (enet_peer_send(it->second, channel, p) != 0) enet_packet_destroy(p);
}

void EnetRoomServer::SendMany(const std::vector<PeerId>& peers, uint8_t channel,
                              const std::vector<uint8_t>& bytes) {
  // One packet for all: ENet counts its references and frees it after the last send.
  ENetPacket* p = enet_packet_create(bytes.data(), bytes.size(),
                                     channel == kReliableChannel ? ENET_PACKET_FLAG_RELIABLE : 0);
  for (PeerId id : peers)
    if (auto it = peers_.find(id); it != peers_.end()) {
      Queued(id, bytes.size());
      enet_peer_send(it->second, channel, p);
    }
  // No send took a reference (empty list, unknown ids or failed sends), so ENet will not free the
  // packet.
  if (p->referenceCount == 0) enet_packet_destroy(p);
}

void EnetRoomServer::Forget(PeerId peer, _ENetPeer* enetPeer) {
  peers_.erase(peer);
  queued_.erase(peer);
  auto a = perAddress_.find(enetPeer->address.host);
  if (a != perAddress_.end() && --a->second == 0) perAddress_.erase(a);
}

// With a bound of 8 MiB, 7 MiB at the last walk plus 2 MiB sent since makes 9 MiB, so the next
// Poll walks the queues without waiting out the 0.1 s. Only the walk's own figure drops a peer, as
// acknowledgements may have brought it back under.
void EnetRoomServer::Queued(PeerId peer, size_t bytes) {
  size_t& q = queued_[peer];
  q += bytes;
  // Far past the bound since the last walk: look now (a snapshot to a peer that reads nothing).
  if (q > options_.maxQueuedBytesPerPeer) lastQueueWalk_ = -1e9;
}

size_t EnetRoomServer::QueuedBytes(PeerId peer) const {
  auto it = peers_.find(peer);
  if (it == peers_.end()) return 0;
  size_t n = 0;
  ENetPeer* p = it->second;
  // The list node is the first member of ENetOutgoingCommand, which the cast below relies on. A
  // packet sent in fragments has one command per piece, so the lengths add up to its size.
  for (ENetList* list : {&p->outgoingCommands, &p->sentReliableCommands, &p->sentUnreliableCommands})
    for (ENetListIterator c = enet_list_begin(list); c != enet_list_end(list); c = enet_list_next(c))
      n += reinterpret_cast<ENetOutgoingCommand*>(c)->fragmentLength;
  return n;
}

size_t EnetRoomServer::enetPeerCount() const {
  size_t n = 0;
  for (size_t i = 0; i < host_->peerCount; ++i)
    if (host_->peers[i].state != ENET_PEER_STATE_DISCONNECTED) ++n;
  return n;
}

void EnetRoomServer::EnforceQueueBound(double now, bool force) {
  if (!force && now - lastQueueWalk_ < 0.1) return;
  lastQueueWalk_ = now;
  // Collected first, because Release erases from peers_, which would break the loop over it.
  std::vector<PeerId> over;
  for (auto& [id, peer] : peers_) {
    size_t q = QueuedBytes(id);
    queued_[id] = q;
    if (q > options_.maxQueuedBytesPerPeer) over.push_back(id);
  }
  for (PeerId id : over) {
    core_->CountRefusal("queue_full");
    enet_peer_reset(Release(id));  // what was queued for it goes now
    // enet_peer_reset raises no event, so the core is told here.
    core_->OnDisconnect(id, now);
  }
}

void EnetRoomServer::Disconnect(PeerId peer) {
  if (ENetPeer* p = Release(peer)) enet_peer_disconnect_later(p, 0);
}

void EnetRoomServer::Drop(PeerId peer) {
  if (ENetPeer* p = Release(peer)) enet_peer_disconnect_now(p, 0);  // the slot is free again at once
}

ENetPeer* EnetRoomServer::Release(PeerId peer) {
  auto it = peers_.find(peer);
  if (it == peers_.end()) return nullptr;
  ENetPeer* p = it->second;
  // ENet may still report this peer's disconnect; null data keeps Poll from passing it to the
  // core.
  p->data = nullptr;
  Forget(peer, p);
  return p;
}

size_t ShardedRoomServer::ShardOf(const std::string& room, size_t shards) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : room) h = (h ^ c) * 1099511628211ull;
  return shards ? static_cast<size_t>(h % shards) : 0;
}

ShardedRoomServer::ShardedRoomServer(EnetServerOptions options, unsigned shards) {
  if (shards < 1) shards = 1;
  EnetServerOptions rest = options;
  rest.port = 0;
  // The first shard keeps the full client count, since clients arrive there before any redirect.
  // 256 clients on 4 shards give each of the others 256 / 4 + 1 = 65 slots.
  rest.maxClients = std::max<size_t>(1, options.maxClients / shards + 1);
  std::vector<uint16_t> ports(shards, 0);
  // The other shards are built first because the redirect needs their ports; `rest` was copied
  // before that redirect is set, so they do not get it.
  for (unsigned i = 1; i < shards; ++i) {
    shards_.push_back(std::make_unique<EnetRoomServer>(rest));
    ports[i] = shards_.back()->port();
  }
  if (shards > 1)
    options.room.redirect = [ports](const std::string& room) -> std::optional<uint16_t> {
      size_t s = ShardOf(room, ports.size());
      if (s == 0) return std::nullopt;
      return ports[s];
    };
  shards_.insert(shards_.begin(), std::make_unique<EnetRoomServer>(options));
}

ShardedRoomServer::~ShardedRoomServer() { JoinOtherShards(); }

void ShardedRoomServer::StartOtherShards(const std::atomic<bool>& stop) {
  for (size_t i = 1; i < shards_.size(); ++i)
    threads_.emplace_back([this, i, &stop] { shards_[i]->Run(stop); });
}

void ShardedRoomServer::JoinOtherShards() {
  // Blocks until the stop flag is set, since the threads poll until then; a second call finds no
  // threads.
  for (auto& t : threads_) t.join();
  threads_.clear();
}

void ShardedRoomServer::Run(const std::atomic<bool>& stop) {
  StartOtherShards(stop);
  shards_[0]->Run(stop);
  JoinOtherShards();
}

}  // namespace engine::room
