/*
 * Turns a session answer from the content server into a room connection. Creating a room and
 * joining by code differ in their URL and in whether the client may host; both run through one
 * request routine that stores the session and its join code, then connects. The constructor's
 * subscriptions pass the client's connects and disconnects on as events, and use the stored code
 * to ask again when a ticket is refused.
 */
#include "multiplayer/multiplayer_state.h"

#include "content/content_settings.h"
#include "content/json_download.h"
#include "platform/net/realtime_view.h"

namespace gildrave {

MultiplayerState::MultiplayerState(engine::Realtime& realtime) : realtimeInstance(&realtime) {
  std::string base = ContentSettings::Of(realtime.world()).contentServerUrl;
  createGameSessionUrl = base + "/functions/create-game-session";
  getGameSessionUrl = base + "/functions/get-game-session-info?joinCode=";
  started_ = realtime.didConnectToRoom.Subscribe([this](engine::Realtime&) {
    // A successful connection allows one more renewal, so a later refusal in this stay can be
    // answered too.
    renewedTicket_ = false;
    MultiplayerStarted();
  });
  // Back after the room's ticket expired: the join code is looked up again for a fresh one
  // (once per stay in the room, so a server that refuses every ticket is not asked for ever).
  refused_ = realtime.client().ticketRefused.Subscribe([this] {
    engine::Realtime* r = realtimeInstance.get();
    // An empty code means no session was fetched or the player has left, so there is nothing to
    // look up.
    if (!r || _joinCode.empty() || renewedTicket_) return;
    renewedTicket_ = true;
    r->world().log().Info("[MultiplayerState] The room's ticket was refused: looking the room code up again");
    r->StartRoutine(RequestSessionAndConnect(getGameSessionUrl + PercentEncode(_joinCode),
                                             "[MultiplayerState] Error resolving room code: {0}", host_));
  });
  ended_ = realtime.didDisconnectFromRoom.Subscribe([this](engine::Realtime&) { MultiplayerEnded(); });
}

MultiplayerState::~MultiplayerState() = default;

engine::Routine MultiplayerState::CreateRoom() {
  engine::Realtime* r = realtimeInstance.get();
  if (!r) co_return;
  r->world().log().Info("[MultiplayerState] creating game session from {0}", createGameSessionUrl);
  // Remembered beyond this call: a renewal after a refused ticket goes through the lookup URL but
  // must still connect with the host's right.
  host_ = true;
  co_await RequestSessionAndConnect(createGameSessionUrl, "[MultiplayerState] Error picking room code: {0}", true);
}

engine::Routine MultiplayerState::JoinWithRoomCode(std::string roomCode) {
  engine::Realtime* r = realtimeInstance.get();
  if (!r) co_return;
  std::string url = getGameSessionUrl + PercentEncode(roomCode);
  r->world().log().Info("[MultiplayerState] Getting game session from {0}", url);
  host_ = false;
  co_await RequestSessionAndConnect(url, "[MultiplayerState] Error resolving room code: {0}", false);
}

engine::Routine MultiplayerState::RequestSessionAndConnect(std::string url, const char* errorPrefix, bool host) {
  engine::World& world = realtimeInstance->world();
  JsonDownload download(world, url);
  std::string roomName;
  try {
    co_await engine::WaitFor(download.Start());
    std::string text = download.GetResponseText();
    GameSessionJson session;
    // Thrown so that an unreadable answer ends in the same handler as a failed download, with the
    // previous session and join code untouched.
    if (!FromJsonText(text, session)) throw JsonError("the answer holds no game session");
    gameSession = session;
    _joinCode = session.joinCode;
    roomName = session.roomID;
  } catch (const std::exception& e) {
    world.log().Error(fmt::runtime(errorPrefix), e.what());
  }
  download.Dispose();
  // Read again because the client may have gone during the wait. The room name is still empty
  // after any failure, which then ends here without connecting.
  engine::Realtime* r = realtimeInstance.get();
  engine::ConnectOptions options;
  options.mayHost = host;  // a guest never takes the host's place, even first back in the room
  if (r && !roomName.empty()) r->Connect(roomName, options);
}

void MultiplayerState::LeaveRoom() {
  // Cleared before disconnecting, so a ticket refusal arriving afterwards does not bring the
  // player back.
  _joinCode.clear();
  if (engine::Realtime* r = realtimeInstance.get()) r->Disconnect();
}

bool MultiplayerState::Connected() const {
  engine::Realtime* r = realtimeInstance.get();
  return r && r->connected();
}

std::string MultiplayerState::StateString() const {
  engine::Realtime* r = realtimeInstance.get();
  if (r && r->connected()) return "connected";
  if (r && r->connecting()) return "connecting";
  return "not connected";
}

std::string MultiplayerState::PercentEncode(std::string_view value) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so bytes from 128 up give valid table indexes: a space (0x20) becomes %20, and byte
  // 0xC3 becomes %C3.
  for (unsigned char c : value) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

}  // namespace gildrave
