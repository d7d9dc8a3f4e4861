// The room client's ENet transport.
#include "platform/net/room_client.h"

#include <enet/enet.h>

#include <cstdlib>
#include <mutex>
#include <stdexcept>

namespace engine {

using namespace room;

namespace {

// How long a closing connection waits for what it queued last to be acknowledged.
constexpr enet_uint32 kCloseWaitMs = 200;

// Runs ENet's global setup once per process, whichever transport comes first. A throw leaves the
// once_flag unset, so the next transport tries again; the exit handler is registered only after
// success.
void InitialiseEnet() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (enet_initialize() != 0) throw std::runtime_error("ENet failed to initialise");
    std::atexit(enet_deinitialize);
  });
}

// A null peer_ means there is no connection and none under way: Send and Close then do nothing,
// and Poll only hands out what pending_ still holds. While peer_ is set, connected_ tells a
// finished handshake from one still running.
class EnetTransport : public RoomTransport {
 public:
  EnetTransport(const RoomClientSettings& s, const RoomEndpoint& endpoint) {
    InitialiseEnet();
    host_ = enet_host_create(nullptr, 1, kChannelCount, 0, 0);
    if (!host_) throw std::runtime_error("cannot create an ENet client host");
    enet_socket_set_option(host_->socket, ENET_SOCKOPT_RCVBUF, 4 * 1024 * 1024);
    enet_socket_set_option(host_->socket, ENET_SOCKOPT_SNDBUF, 4 * 1024 * 1024);
    ENetAddress address{};
    // A numeric address is tried first; only when that fails is the host looked up as a name,
    // which can block.
    if (enet_address_set_host_ip(&address, endpoint.host.c_str()) != 0 &&
        enet_address_set_host(&address, endpoint.host.c_str()) != 0) {
      // An address or peer failure does not throw. It waits here for the first Poll, so the caller
      // sees it like any other lost connection.
      pending_.push_back({LinkEvent::Disconnected, 0, {}});
      return;
    }
    address.port = endpoint.port;
    peer_ = enet_host_connect(host_, &address, kChannelCount, 0);
    if (!peer_) {
      pending_.push_back({LinkEvent::Disconnected, 0, {}});
      return;
    }
    enet_peer_timeout(peer_, 32, s.timeoutMinimumMs, s.timeoutMaximumMs);
    connectTimeoutMs_ = s.connectTimeoutMs;
    connectStarted_ = enet_time_get();
  }
  // Close comes first because the peer lives in the host's memory.
  ~EnetTransport() override {
    Close();
    if (host_) enet_host_destroy(host_);
  }

  void Send(uint8_t channel, std::vector<uint8_t> bytes) override {
    if (!peer_ || !connected_) return;
    ENetPacket* p = enet_packet_create(bytes.data(), bytes.size(),
                                       channel == kReliableChannel ? ENET_PACKET_FLAG_RELIABLE : 0);
    // ENet takes over the packet only when the send succeeds; otherwise it is still ours to free.
    if (enet_peer_send(peer_, channel, p) != 0) enet_packet_destroy(p);
  }

  std::vector<LinkEvent> Poll(double) override {
    std::vector<LinkEvent> out(pending_.begin(), pending_.end());
    pending_.clear();
    if (!host_ || !peer_) return out;
    ENetEvent ev;
    // One service call with a zero timeout does the socket work without blocking; the loop then
    // only drains events already queued.
    int r = enet_host_service(host_, &ev, 0);
    while (r > 0) {
      switch (ev.type) {
        case ENET_EVENT_TYPE_CONNECT:
          connected_ = true;
          // With acceleration and deceleration at 0 and the throttle at full scale, ENet does not
          // start dropping unreliable packets when the round trip time rises.
          enet_peer_throttle_configure(peer_, ENET_PEER_PACKET_THROTTLE_INTERVAL, 0, 0);
          peer_->packetThrottle = ENET_PEER_PACKET_THROTTLE_SCALE;
          out.push_back({LinkEvent::Connected, 0, {}});
          break;
        case ENET_EVENT_TYPE_RECEIVE:
          out.push_back({LinkEvent::Message, ev.channelID,
                         std::vector<uint8_t>(ev.packet->data,
                                              ev.packet->data + ev.packet->dataLength)});
          enet_packet_destroy(ev.packet);
          break;
        case ENET_EVENT_TYPE_DISCONNECT:
          peer_ = nullptr;
          connected_ = false;
          out.push_back({LinkEvent::Disconnected, 0, {}});
          return out;
        default: break;
      }
      r = enet_host_check_events(host_, &ev);
    }
    // The unsigned difference stays right when the clock wraps. Started at 1000 with a timeout of
    // 5000, the attempt ends at the first Poll after 6000. The reset raises no event, so one is
    // added by hand.
    if (!connected_ && peer_ && enet_time_get() - connectStarted_ > connectTimeoutMs_) {
      enet_peer_reset(peer_);
      peer_ = nullptr;
      out.push_back({LinkEvent::Disconnected, 0, {}});
    }
    return out;
  }

  void Flush() override {
    if (host_) enet_host_flush(host_);
  }

  void Close() override {
    if (!peer_) return;
    if (connected_) {
      // What is queued (a Leave) must reach the server before the disconnect does: ENet drops
      // a peer's undelivered packets when the disconnect arrives with them. So wait, briefly,
      // for the server to acknowledge it.
      enet_host_flush(host_);
      const enet_uint32 until = enet_time_get() + kCloseWaitMs;
      ENetEvent ev;
      // The signed difference keeps the deadline right across a clock wrap: 16 ms before it, until
      // becomes 184 and the difference is still -200.
      while ((peer_->reliableDataInTransit > 0 || !enet_list_empty(&peer_->outgoingCommands)) &&
             static_cast<int32_t>(enet_time_get() - until) < 0) {
        if (enet_host_service(host_, &ev, 5) > 0 && ev.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(ev.packet);
        if (peer_->state != ENET_PEER_STATE_CONNECTED) break;
      }
      // Sends the disconnect at once and queues no local event, so closing from this side never
      // shows up as Disconnected in Poll.
      enet_peer_disconnect_now(peer_, 0);
    } else {
      enet_peer_reset(peer_);
    }
    peer_ = nullptr;
    connected_ = false;
  }

 private:
  ENetHost* host_ = nullptr;
  ENetPeer* peer_ = nullptr;
  bool connected_ = false;
  enet_uint32 connectStarted_ = 0;
  enet_uint32 connectTimeoutMs_ = 5000;
  std::vector<LinkEvent> pending_;
};

}  // namespace

std::unique_ptr<RoomTransport> MakeEnetTransport(const RoomClientSettings& settings,
                                                 const RoomEndpoint& endpoint) {
  return std::make_unique<EnetTransport>(settings, endpoint);
}

}  // namespace engine
