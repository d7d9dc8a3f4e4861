// MultiplayerState against the real content server on loopback, with the room client on an
// in-process room server.
#include "multiplayer/multiplayer_state.h"

#include "platform/net/realtime_view.h"
#include "room_server/in_process_room_server.h"
#include "support/content_server_process.h"
#include "support/content_world.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <regex>

namespace gildrave {
namespace {

using testing::ContentServerProcess;
using testing::ContentWorld;
using testing::RawHttpServer;
using testing::TempDir;

// One player: a content world with a room client and the scene's Realtime.
struct Player {
  // Plays host and guest against a content server that hands out game sessions and a room server
  // that both clients share. CreateRoom or JoinWithRoomCode is run to its end on the content
  // world, which leaves a game session and a join code in the state; the room connection then
  // comes up over further steps, and the started and ended counters record the events on the way.
  // LeaveRoom or a dropped client takes the state back to "not connected". The failure cases use
  // the same path with servers that give no usable room.
  explicit Player(const std::string& contentUrl, engine::room::InProcessRoomServer& rooms) : cw(contentUrl) {
    engine::RoomClientSettings s;
    s.transport = rooms.TransportFactory();
    cw.world.AddSystem<engine::RoomClient>(cw.world, s);
    realtime = cw.world.CreateNode("Realtime")->AddComponent<engine::Realtime>();
    state = std::make_unique<MultiplayerState>(*realtime);
    startedSub = state->MultiplayerStarted.Subscribe([this] { ++started; });
    endedSub = state->MultiplayerEnded.Subscribe([this] { ++ended; });
  }
  // Needed after Run, because a finished request leaves the state at "connecting"; the room itself
  // is reached by stepping the world further.
  bool StepUntilConnected() { return cw.StepUntil([&] { return state->Connected(); }, 2000); }

  ContentWorld cw;
  engine::Realtime* realtime = nullptr;
  std::unique_ptr<MultiplayerState> state;
  int started = 0, ended = 0;
  // Declared last and so destroyed first, before the state whose events they listen to. Their
  // callbacks hold this, so a Player has to stay where it was built.
  engine::Subscription startedSub, endedSub;
};

class MultiplayerStateTest : public ::testing::Test {
 protected:
  TempDir root{"mp-root"};
  engine::room::InProcessRoomServer rooms;
};

TEST_F(MultiplayerStateTest, HostAndGuestMeetInTheRoomOfTheJoinCodeAndLeave) {
  ContentServerProcess server(root.path());
  Player host(server.url(), rooms), guest(server.url(), rooms);
  EXPECT_EQ(host.state->StateString(), "not connected");

  host.cw.Run(host.state->CreateRoom());
  EXPECT_EQ(host.cw.log->Count("[MultiplayerState] creating game session from " + server.url() +
                               "/functions/create-game-session"),
            1);
  ASSERT_TRUE(host.state->gameSession.has_value());
  const std::string code = host.state->joinCode();
  // regex_match takes the whole string, so the code is exactly four digits, leading zeros
  // included.
  EXPECT_TRUE(std::regex_match(code, std::regex("[0-9]{4}"))) << code;
  EXPECT_EQ(host.state->StateString(), "connecting");
  ASSERT_TRUE(host.StepUntilConnected());
  EXPECT_EQ(host.state->StateString(), "connected");
  EXPECT_EQ(host.started, 1);

  guest.cw.Run(guest.state->JoinWithRoomCode(code));
  EXPECT_EQ(guest.cw.log->Count("[MultiplayerState] Getting game session from " + server.url() +
                                "/functions/get-game-session-info?joinCode=" + code),
            1);
  ASSERT_TRUE(guest.StepUntilConnected());
  EXPECT_EQ(guest.state->joinCode(), code);
  // The guest was given nothing but the code, so an equal room name shows that the code led to the
  // host's session.
  EXPECT_EQ(guest.realtime->roomName(), host.realtime->roomName());
  EXPECT_EQ(rooms.core().roomCount(), 1u);

  // No step follows before the checks: leaving takes effect within the call, including the ended
  // event.
  guest.state->LeaveRoom();
  EXPECT_EQ(guest.state->StateString(), "not connected");
  EXPECT_EQ(guest.state->joinCode(), "");
  EXPECT_EQ(guest.ended, 1);
  EXPECT_EQ(host.ended, 0);

  // A dropped connection ends the multiplayer session as well.
  ASSERT_TRUE(rooms.DropClient(host.realtime->client().roomName(), 0));
  // The host was the first to connect and is therefore client 0 in the drop above. Unlike leaving,
  // a drop is noticed while the world is stepped.
  host.cw.StepUntil([&] { return host.ended > 0; }, 10);
  EXPECT_EQ(host.ended, 1);
  EXPECT_EQ(host.state->StateString(), "not connected");
  EXPECT_EQ(host.state->joinCode(), code) << "only LeaveRoom clears the code";
}

TEST_F(MultiplayerStateTest, FailedRequestsLogTheirErrorAndConnectNowhere) {
  ContentServerProcess server(root.path());
  // A well-formed session whose roomID is empty: it is parsed and kept, join code included, but
  // there is no room to connect to.
  RawHttpServer noRoom(RawHttpServer::Answer(
      R"({"joinCode":"4321","gameSessionID":"g","roomID":"","timeStamp":"t"})"));
  RawHttpServer notJson(RawHttpServer::Answer("<html>busy</html>"));
  struct Case {
    const char* what;
    std::string url;
    bool join;
    std::string code;
    const char* error;  // nullptr: nothing is logged as an error
    std::string shownCode;
  };
  // The first two cases fail while creating a session, the third while looking one up; the last
  // succeeds as a request and still must not connect.
  const Case cases[] = {
      {"unreachable server", "http://127.0.0.1:9", false, "", "[MultiplayerState] Error picking room code: ", ""},
      {"not a session", notJson.url(), false, "", "[MultiplayerState] Error picking room code: ", ""},
      {"unknown code", server.url(), true, "0000", "[MultiplayerState] Error resolving room code: ", ""},
      {"empty roomID", noRoom.url(), true, "4321", nullptr, "4321"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Player p(c.url, rooms);
    p.cw.Run(c.join ? p.state->JoinWithRoomCode(c.code) : p.state->CreateRoom());
    // Extra frames, so that a connection begun by mistake would have time to show in the state or
    // the started counter.
    p.cw.world.StepFrames(3);
    EXPECT_EQ(p.state->StateString(), "not connected");
    EXPECT_EQ(p.started, 0);
    EXPECT_EQ(p.state->joinCode(), c.shownCode);
    int errors = p.cw.log->CountAt(engine::LogLevel::Error);
    if (c.error) {
      EXPECT_EQ(errors, 1);
      EXPECT_TRUE(p.cw.log->Contains(c.error));
      EXPECT_FALSE(p.state->gameSession.has_value());
    } else {
      EXPECT_EQ(errors, 0);
      ASSERT_TRUE(p.state->gameSession.has_value());
      EXPECT_EQ(p.state->gameSession->gameSessionID, "g");
    }
  }
  // The room server is shared by the four cases, so this one count covers them together.
  EXPECT_EQ(rooms.core().roomCount(), 0u);
}

TEST_F(MultiplayerStateTest, TheJoinCodeIsSentAsOneQueryValue) {
  // Encoding works on bytes, with upper-case hex digits: é is C3 A9 in UTF-8 and gives two
  // escapes, and a space becomes %20, not a plus sign.
  EXPECT_EQ(MultiplayerState::PercentEncode("12 3&x=y/é"), "12%203%26x%3Dy%2F%C3%A9");
  EXPECT_EQ(MultiplayerState::PercentEncode("Az09-._~"), "Az09-._~");
  ContentServerProcess server(root.path());
  Player p(server.url(), rooms);
  // Pasted in unencoded, this text would add a second joinCode parameter. Encoded, & becomes %26
  // and = becomes %3D, so it stays one value.
  p.cw.Run(p.state->JoinWithRoomCode("1&joinCode=2"));
  EXPECT_TRUE(p.cw.log->Contains("get-game-session-info?joinCode=1%26joinCode%3D2"));
  // One value that is no code, not two codes: the server refuses it as malformed.
  EXPECT_TRUE(p.cw.log->Contains("[MultiplayerState] Error resolving room code: "));
}

}  // namespace
}  // namespace gildrave
