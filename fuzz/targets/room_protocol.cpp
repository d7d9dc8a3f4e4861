// Room messages. The input is a run of messages, each 4 bytes (sender connection 1-3, channel, u16
// length) and then the message itself. Each is decoded as a client and as a server message (what
// decodes encodes to bytes that decode again), and fed to the server's rules with three
// connections open; then one connection drops and the seats time out.
#include "fuzz_target.h"
#include "platform/net_protocol/room_messages.h"
#include "room_server/room_server_core.h"

#include <algorithm>

namespace {

class NoOutput : public engine::room::ServerOutput {
 public:
  void Send(engine::room::PeerId, uint8_t, const std::vector<uint8_t>&) override {}
  void Disconnect(engine::room::PeerId) override {}
};

void DecodeBothWays(std::span<const uint8_t> bytes) {
  using namespace engine::room;
  const ClientMessage c = DecodeClientMessage(bytes);
  if (c.ok()) {
    std::visit(
        [&](const auto& m) {
          using M = std::decay_t<decltype(m)>;
          const std::vector<uint8_t> again = std::is_same_v<M, msg::Join> ? Encode(m) : EncodeFrom(c.sender, m);
          FUZZ_CHECK(DecodeClientMessage(again).ok());
        },
        c.body);
  }
  const ServerMessage s = DecodeServerMessage(bytes);
  if (s.ok()) std::visit([](const auto& m) { FUZZ_CHECK(DecodeServerMessage(Encode(m)).ok()); }, s.body);
}

}  // namespace

GILDRAVE_FUZZ_TARGET(room_protocol) {
  using namespace engine::room;
  NoOutput out;
  RoomServerOptions options;
  options.unixNow = [] { return int64_t{1'700'000'000}; };
  options.maxObjectsPerRoom = 64;
  RoomServerCore core(out, options);
  for (PeerId p = 1; p <= 3; ++p) core.OnConnect(p, 0.0);
  double now = 0.0;
  size_t at = 0;
  while (at + 4 <= size) {
    const PeerId peer = 1 + data[at] % 3;
    const uint8_t channel = data[at + 1] % kChannelCount;
    const size_t length = std::min<size_t>(data[at + 2] | (size_t{data[at + 3]} << 8), size - at - 4);
    at += 4;
    const std::span<const uint8_t> bytes(data + at, length);
    DecodeBothWays(bytes);
    core.OnMessage(peer, channel, bytes, now);
    at += length;
    now += 0.001;
  }
  core.OnDisconnect(2, now);
  core.Tick(now + 1.0);
  core.Tick(now + 60.0);
  return 0;
}
