#pragma once
// The room client's side of a connection to a room server, whatever carries it: an ENet peer
// (src/platform/net) or an in-process link to a server object (services/room_server). A client
// gets its transport from a factory, so the platform layer never links a server.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace engine::room {

// What a transport hands the client on each poll.
struct LinkEvent {
  enum Kind { Connected, Message, Disconnected } kind = Message;
  uint8_t channel = 0;
  std::vector<uint8_t> bytes;
};

// A client's connection (in-process link or ENet peer).
class RoomTransport {
 public:
  virtual ~RoomTransport() = default;
  virtual void Send(uint8_t channel, std::vector<uint8_t> bytes) = 0;
  // What arrived since the last poll; `now` is the client's clock in seconds.
  virtual std::vector<LinkEvent> Poll(double now) = 0;
  virtual void Flush() {}
  // Orderly close (flushes what is queued).
  virtual void Close() = 0;
};

// Where a transport connects: the configured room server, or the shard a join was redirected to.
struct RoomEndpoint {
  std::string host = "127.0.0.1";
  uint16_t port = 0;
};

using RoomTransportFactory = std::function<std::unique_ptr<RoomTransport>(const RoomEndpoint&)>;

}  // namespace engine::room
