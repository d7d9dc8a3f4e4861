/*
 * Connects room clients to a RoomServerCore by direct calls, without a network. A client's Send
 * runs the core's handler at once, stamped with the server's clock; what the core sends back waits
 * in the link's inbox until the client polls. Polling also drives the server, whose clock advances
 * and ticks there. The server holds its links weakly, so a link lives as long as its client keeps
 * it.
 */
#include "room_server/in_process_room_server.h"

#include <algorithm>

namespace engine::room {

namespace {
class InProcessTransport : public RoomTransport {
 public:
  explicit InProcessTransport(std::shared_ptr<InProcessLink> link) : link_(std::move(link)) {}
  ~InProcessTransport() override { link_->Close(); }
  void Send(uint8_t channel, std::vector<uint8_t> bytes) override {
    link_->Send(channel, std::move(bytes));
  }
  std::vector<LinkEvent> Poll(double now) override { return link_->Poll(now); }
  void Close() override { link_->Close(); }

 private:
  std::shared_ptr<InProcessLink> link_;
};
}  // namespace

std::unique_ptr<RoomTransport> InProcessRoomServer::MakeTransport() {
  return std::make_unique<InProcessTransport>(Connect());
}

RoomTransportFactory InProcessRoomServer::TransportFactory() {
  return [this](const RoomEndpoint&) { return MakeTransport(); };
}

void InProcessLink::Send(uint8_t channel, std::vector<uint8_t> bytes) {
  if (!open_ || !server_ || !server_->core_) return;
  server_->core_->OnMessage(peer_, channel, bytes, server_->now_);
}

std::vector<LinkEvent> InProcessLink::Poll(double now) {
  // Each client's clock started with its own world: the link counts the client's time from its
  // first poll on, so that a world that ran longer than the others (or than the join timeout)
  // before it connected does not move the server's clock ahead at a stroke.
  if (!clockOffset_) clockOffset_ = (server_ ? server_->now_ : 0.0) - now;
  // Runs before the inbox is emptied, so messages from this Tick are in the same batch. With the
  // server at 10 and a first poll at 250 the offset is -240, and a poll at 250.5 moves the server
  // to 10.5.
  if (server_) server_->AdvanceTo(now + *clockOffset_);
  std::vector<LinkEvent> out(std::make_move_iterator(inbox_.begin()),
                             std::make_move_iterator(inbox_.end()));
  inbox_.clear();
  return out;
}

void InProcessLink::Close() {
  if (!open_) return;
  // Cleared before the core is told, so a callback into Send or Disconnect for this peer does
  // nothing.
  open_ = false;
  if (server_ && server_->core_) server_->core_->OnDisconnect(peer_, server_->now_);
}

InProcessRoomServer::InProcessRoomServer(RoomServerOptions options)
    : options_(std::move(options)), core_(std::make_unique<RoomServerCore>(static_cast<ServerOutput&>(*this), options_)) {}

InProcessRoomServer::~InProcessRoomServer() {
  for (auto& w : links_)
    if (auto l = w.lock()) l->server_ = nullptr;
}

std::shared_ptr<InProcessLink> InProcessRoomServer::Connect() {
  auto link = std::make_shared<InProcessLink>();
  link->server_ = this;
  if (!core_) {
    link->inbox_.push_back({LinkEvent::Disconnected, 0, {}});
    return link;
  }
  link->peer_ = nextPeer_++;
  link->open_ = true;
  std::erase_if(links_, [](auto& w) { return w.expired(); });
  // Listed before OnConnect, since Send finds a link only through links_.
  links_.push_back(link);
  core_->OnConnect(link->peer_, now_);
  link->inbox_.push_back({LinkEvent::Connected, 0, {}});
  return link;
}

void InProcessRoomServer::Drop(InProcessLink& link) {
  if (!link.open_) return;
  // Close tells the core; the Disconnected event then queues behind messages not yet polled.
  link.Close();
  link.inbox_.push_back({LinkEvent::Disconnected, 0, {}});
}

bool InProcessRoomServer::DropClient(const std::string& room, uint16_t clientNumber) {
  if (!core_) return false;
  InProcessLink* l = Find(core_->PeerOf(room, clientNumber));
  if (!l) return false;
  Drop(*l);
  return true;
}

void InProcessRoomServer::Shutdown() {
  core_.reset();
  for (auto& w : links_)
    if (auto l = w.lock(); l && l->open_) {
      l->open_ = false;
      l->inbox_.push_back({LinkEvent::Disconnected, 0, {}});
    }
  links_.clear();
}

void InProcessRoomServer::AdvanceTo(double t) {
  // Several links may drive the clock; one that lags behind neither turns it back nor causes a
  // Tick.
  if (t <= now_) return;
  now_ = t;
  if (core_) core_->Tick(now_);
}

InProcessLink* InProcessRoomServer::Find(PeerId peer) {
  for (auto& w : links_)
    if (auto l = w.lock(); l && l->peer_ == peer) return l.get();
  return nullptr;
}

void InProcessRoomServer::Send(PeerId peer, uint8_t channel, const std::vector<uint8_t>& bytes) {
  if (InProcessLink* l = Find(peer); l && l->open_)
    l->inbox_.push_back({LinkEvent::Message, channel, bytes});
}

void InProcessRoomServer::Disconnect(PeerId peer) {
  if (InProcessLink* l = Find(peer); l && l->open_) {
    // The core asked for this cut, so it gets no OnDisconnect; a later Close finds the link closed
    // and does nothing.
    l->open_ = false;
    l->inbox_.push_back({LinkEvent::Disconnected, 0, {}});
  }
}

}  // namespace engine::room
