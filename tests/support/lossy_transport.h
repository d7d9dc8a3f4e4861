#pragma once
// A room transport wrapper that loses messages as a network would: a filter decides, message by
// message and in each direction, what is dropped. Wraps any transport factory (the in-process
// server's in tests).
#include "platform/net_protocol/room_transport.h"

#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace gildrave::testing {

class LossyTransport : public engine::room::RoomTransport {
 public:
  // (outgoing, channel, bytes) -> drop it.
  using Filter = std::function<bool(bool outgoing, uint8_t channel, const std::vector<uint8_t>& bytes)>;

  LossyTransport(std::unique_ptr<engine::room::RoomTransport> inner, Filter filter)
      : inner_(std::move(inner)), filter_(std::move(filter)) {}
  void Send(uint8_t channel, std::vector<uint8_t> bytes) override {
    if (!filter_(true, channel, bytes)) inner_->Send(channel, std::move(bytes));
  }
  std::vector<engine::room::LinkEvent> Poll(double now) override {
    auto events = inner_->Poll(now);
    std::erase_if(events, [&](const engine::room::LinkEvent& e) {
      return e.kind == engine::room::LinkEvent::Message && filter_(false, e.channel, e.bytes);
    });
    return events;
  }
  void Flush() override { inner_->Flush(); }
  void Close() override { inner_->Close(); }

  static engine::room::RoomTransportFactory Wrap(engine::room::RoomTransportFactory inner, Filter filter) {
    return [inner = std::move(inner), filter = std::move(filter)](const engine::room::RoomEndpoint& e) {
      return std::make_unique<LossyTransport>(inner(e), filter);
    };
  }
  // Loses that share of the datagrams of the unreliable channel (ENet resends reliable ones), in
  // both directions, from a seeded generator.
  static Filter DatagramLoss(double share, uint32_t seed) {
    auto rng = std::make_shared<std::mt19937>(seed);
    return [rng, share](bool, uint8_t channel, const std::vector<uint8_t>&) {
      return channel != 0 && std::uniform_real_distribution<double>(0, 1)(*rng) < share;
    };
  }

 private:
  std::unique_ptr<engine::room::RoomTransport> inner_;
  Filter filter_;
};

}  // namespace gildrave::testing
