#pragma once
// MultiplayerState: the way into a shared room. The host asks the content server's game-session
// function for a session (a join code to show to friends and the room to connect to); a guest
// types the join code and asks for the same session's room. Either way the room client of the
// scene then connects to that room. The state reports the connection and raises
// MultiplayerStarted / MultiplayerEnded when the client enters and leaves a room. It holds no
// puzzle state. Created by the menu system with the scene's Realtime; lives as long as it.
//
// The game never makes room names itself: the server alone maps join codes to rooms.
#include "platform/engine/event.h"
#include "platform/engine/object.h"
#include "platform/engine/routine.h"
#include "store/json_record.h"

#include <optional>
#include <string>
#include <string_view>

namespace engine {
class Realtime;
}

namespace gildrave {

// The answer of both session functions (keys in this order, all strings).
struct GameSessionJson {
  std::string joinCode;       // what players type to join (four digits)
  std::string gameSessionID;  // the server's id of the session; kept, not used
  std::string roomID;         // the room to connect to
  std::string timeStamp;      // the server's time of the session; kept, not used
  void Fields(FieldVisitor& v) {
    v.Field("joinCode", joinCode);
    v.Field("gameSessionID", gameSessionID);
    v.Field("roomID", roomID);
    v.Field("timeStamp", timeStamp);
  }
};

class MultiplayerState {
 public:
  // Subscribes to the client's room notifications; the addresses come from the content settings
  // of the client's world.
  explicit MultiplayerState(engine::Realtime& realtime);
  ~MultiplayerState();
  MultiplayerState(const MultiplayerState&) = delete;
  MultiplayerState& operator=(const MultiplayerState&) = delete;

  // Host side: creates a game session and connects to its room.
  engine::Routine CreateRoom();
  // Guest side: looks the session of a join code up and connects to its room.
  engine::Routine JoinWithRoomCode(std::string roomCode);
  // Clears the join code and leaves the room.
  void LeaveRoom();

  bool Connected() const;
  // "connected", "connecting" or "not connected".
  std::string StateString() const;
  const std::string& joinCode() const { return _joinCode; }

  engine::Event<> MultiplayerStarted;
  engine::Event<> MultiplayerEnded;

  engine::Ref<engine::Realtime> realtimeInstance;
  // The last session answer received.
  std::optional<GameSessionJson> gameSession;
  std::string createGameSessionUrl;
  std::string getGameSessionUrl;  // the join code is appended

  // A string as a URL query value: every byte but A-Z a-z 0-9 - . _ ~ as %XX.
  static std::string PercentEncode(std::string_view value);

 private:
  // Fetches one session answer and connects to its room (as the host that may open it, or as a
  // guest); errorPrefix names the failure.
  engine::Routine RequestSessionAndConnect(std::string url, const char* errorPrefix, bool host);

  std::string _joinCode;
  bool host_ = false;           // this player created the session
  bool renewedTicket_ = false;  // a fresh ticket was asked for since the last connection
  engine::Subscription started_, ended_, refused_;
};

}  // namespace gildrave
