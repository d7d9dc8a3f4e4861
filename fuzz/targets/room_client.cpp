// Room messages as a game's room client receives them from a server that may send anything. The
// input is a run of messages, each 3 bytes (channel, u16 length) and then the message; the client
// connects, gets one message a frame, and disconnects. Its world has a networked template and a
// scene object, so that creations, properties, poses and ownership reach real components.
#include "fuzz_target.h"
#include "platform/engine/world.h"
#include "platform/net/realtime_view.h"
#include "platform/net/room_client.h"

#include <deque>

namespace {

using namespace engine;

class ScriptedTransport : public room::RoomTransport {
 public:
  explicit ScriptedTransport(std::deque<room::LinkEvent> events) : events_(std::move(events)) {}
  void Send(uint8_t, std::vector<uint8_t>) override {}
  std::vector<room::LinkEvent> Poll(double) override {
    std::vector<room::LinkEvent> out;
    if (!events_.empty()) {
      out.push_back(std::move(events_.front()));
      events_.pop_front();
    }
    return out;
  }
  void Close() override {}

 private:
  std::deque<room::LinkEvent> events_;
};

}  // namespace

GILDRAVE_FUZZ_TARGET(room_client) {
  std::deque<room::LinkEvent> events;
  events.push_back({room::LinkEvent::Connected, 0, {}});
  for (size_t at = 0; at + 3 <= size;) {
    const uint8_t channel = data[at] % room::kChannelCount;
    const size_t length = std::min<size_t>(data[at + 1] | (size_t{data[at + 2]} << 8), size - at - 3);
    at += 3;
    events.push_back({room::LinkEvent::Message, channel, std::vector<uint8_t>(data + at, data + at + length)});
    at += length;
  }
  const size_t frames = events.size() + 3;

  WorldOptions o;
  o.console = false;
  o.workerThreads = 1;
  World world(o);
  LogScope scope(world.log());
  RoomClientSettings settings;
  settings.transport = [&events](const room::RoomEndpoint&) { return std::make_unique<ScriptedTransport>(std::move(events)); };
  settings.networkedTemplates = {"Piece"};
  RoomClient& client = world.AddSystem<RoomClient>(world, settings);
  world.templates().Register("Piece", [](World& w, Node* parent) {
    Node* n = w.CreateNode("Piece", parent);
    n->AddComponent<RealtimeView>();
    n->AddComponent<RealtimeTransform>();
    return n;
  });
  Node* scene = world.CreateNode("Location");
  scene->AddComponent<RealtimeView>()->sceneViewKey = "LocationModel";
  scene->AddComponent<RealtimeTransform>();
  client.Connect("fuzz-room");
  for (size_t i = 0; i < frames; ++i) world.Step(1.f / 90.f);
  client.Disconnect();
  world.Step(1.f / 90.f);
  return 0;
}
