#pragma once
// A shared solve: N players, each a world of its own with the game's puzzle loader, hands,
// multiplayer scene and auto player, meet in one room of a room server over ENet. The first
// hosts the puzzle, the others follow it as guests; each auto player takes pieces in its own
// order, so ownership passes between them and snaps travel through the room.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace gildrave {

struct SharedSolveOptions {
  std::filesystem::path model, cut;
  int players = 2;
  std::string roomHost = "127.0.0.1";
  uint16_t roomPort = 0;
  std::filesystem::path dataFolder;  // player k's data in dataFolder / "player<k>"
  uint64_t seed = 1;
  int64_t maxFrames = 2000000;
  bool directGrab = false;
  bool verbose = false;
  float maxEdgeLength = 0.1f;  // of the cut faces  // every player's log lines on stderr
  std::string contentUrl;  // where the host reports the completion
  // Meet through the content server's game sessions (the host creates one, the guests join with
  // its code) instead of in a room named here.
  bool gameSessions = false;
};

struct SharedPlayerReport {
  int snaps = 0;        // snaps this player decided (it owned the piece)
  int remoteSnaps = 0;  // snaps that came from the room
  int looseGroups = 0;
  int completions = 0;
  uint64_t messagesSent = 0, bytesSent = 0, messagesReceived = 0, bytesReceived = 0;
};

struct SharedSolveReport {
  std::string joinCode;  // with game sessions
  int pieces = 0;
  int joins = 0;           // joins of the host's puzzle, each counted once however many decided it
  bool completed = false;  // every player ended with one group
  bool sameParents = false;  // every player's parent table is the host's
  double slicingMs = 0.0;
  int64_t frames = 0;
  double gameSeconds = 0.0;
  std::vector<SharedPlayerReport> players;
};

// Throws std::runtime_error when the room cannot be joined or the puzzle not be loaded.
SharedSolveReport SolveTogether(const SharedSolveOptions& options);

}  // namespace gildrave
