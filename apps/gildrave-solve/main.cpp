// gildrave-solve: cuts a model with a cut file headless, lets the auto player solve the puzzle
// through the real hands and prints one JSON object with what happened on stdout (progress on
// stderr, one line per snap). Exit status 0 only when the puzzle was completed.
//
//   gildrave-solve MODEL.glb CUT.json [--seed N] [--max-frames N] [--max-edge-length L]
//                  [--direct-grab] [--ordered]
//   gildrave-solve MODEL.glb CUT.json --players N [--room-server HOST:PORT] [--data DIR]
//
// With --players, N auto players (1 to 4) in N worlds solve the puzzle together in one room of
// the room server (one is started on a free loopback port when no address is given); the JSON
// object then also holds each player's snaps and room traffic.
//
// The model is cut exactly as the game and gildrave-slice cut it (the cut's edge limit, else the
// default). Models come in their own units; the auto player's hand speed follows the model's
// size (ScaleForModel).
#include "app/puzzle_container.h"
#include "content/content_settings.h"
#include "room_server/enet_room_server.h"
#include "shared_solve.h"
#include "platform/os/command_line.h"
#include "platform/os/ids.h"
#include "puzzle/piece_manager.h"
#include "platform/render/components.h"
#include "puzzle_core/sliceable_proxy.h"
#include "slicing/cut_data.h"
#include "store/db_util.h"
#include "tools/solve_session.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace fs = std::filesystem;
using namespace gildrave;

namespace {

struct Args {
  fs::path model;
  fs::path cut;
  uint64_t seed = 1;
  int64_t maxFrames = 2000000;
  bool directGrab = false;
  bool ordered = false;
  float maxEdgeLength = 0.f;  // 0: the cut's, else the default
  bool verbose = false;
  bool gameSessions = false;
  int players = 0;  // 0: one player without a room
  std::string roomServer;
  fs::path data;
  std::string contentUrl = "http://127.0.0.1:9";  // completion reports go nowhere by default
};

// The arguments, or the exit status when the program ends here (help, bad arguments).
std::variant<Args, int> Parse(int argc, char** argv) {
  Args a;
  std::string seed, maxFrames, maxEdge, players, data;
  std::vector<std::string> files;
  engine::os::CommandLine cl("gildrave-solve", "MODEL.glb CUT.json [options]");
  cl.Option("--seed", seed, "N", "random seed of the layout and the auto player (default 1)")
      .Option("--max-frames", maxFrames, "N", "frames the auto player may take (default 2000000)")
      .Option("--max-edge-length", maxEdge, "L", "longest edge of the cut faces (default: the cut's, else 0.1)")
      .Switch("--direct-grab", a.directGrab, "grab by direct calls instead of the grip")
      .Switch("--ordered", a.ordered, "try the pieces in name order instead of at random")
      .Option("--players", players, "N", "N auto players (1 to 4) solve it together in one room")
      .Option("--room-server", a.roomServer, "HOST:PORT", "the room server (default: one started here)")
      .Option("--data", data, "DIR", "keep the players' data folders in DIR (default: a temporary one)")
      .Switch("--verbose", a.verbose, "with --players: every player's log lines on stderr")
      .Option("--content-url", a.contentUrl, "URL", "the content server: where the host reports the completion")
      .Switch("--game-sessions", a.gameSessions, "meet through the content server's game sessions (join code)")
      .Positionals(files, 2, 2);
  if (auto status = cl.Parse(argc, argv)) return *status;
  int64_t n = 0;
  if (!seed.empty()) {
    if (!engine::os::ParseInteger(seed, n, 0, INT64_MAX)) return cl.Fail("--seed takes a number of 0 or more");
    a.seed = static_cast<uint64_t>(n);
  }
  if (!maxFrames.empty()) {
    if (!engine::os::ParseInteger(maxFrames, n, 0, INT64_MAX)) return cl.Fail("--max-frames takes a number of 0 or more");
    a.maxFrames = n;
  }
  if (!maxEdge.empty()) {
    double edge = 0.0;
    if (!engine::os::ParseFinite(maxEdge, edge) || !(edge > 0.0) || edge > 1e30)
      return cl.Fail("--max-edge-length needs a positive length");
    a.maxEdgeLength = static_cast<float>(edge);
  }
  if (!players.empty()) {
    if (!engine::os::ParseInteger(players, n, 1, 4)) return cl.Fail("--players takes 1 to 4");
    a.players = static_cast<int>(n);
  }
  std::string host;
  uint16_t port = 0;
  if (!a.roomServer.empty() && !ContentSettings::SplitHostPort(a.roomServer, host, port))
    return cl.Fail("--room-server takes HOST:PORT");
  if ((!a.roomServer.empty() || !data.empty() || a.gameSessions) && a.players == 0)
    return cl.Fail("--room-server and --data go with --players");
  a.data = data;
  a.model = files[0];
  a.cut = files[1];
  return a;
}

// N players in one room: the usual line plus "players", "perPlayer" and "room". "snaps" counts
// each join of the puzzle once; "decided" counts the players' decisions (two players that join
// the same pair at once each decide it), "sameParents" whether every world ended with the host's
// parent table.
int RunTogether(const Args& args, const fs::path& data) {
  SharedSolveOptions o;
  o.model = args.model;
  o.cut = args.cut;
  o.players = args.players;
  o.dataFolder = args.data.empty() ? data : args.data;
  o.seed = args.seed;
  o.maxFrames = args.maxFrames;
  o.directGrab = args.directGrab;
  o.contentUrl = args.contentUrl;
  o.gameSessions = args.gameSessions;
  o.verbose = args.verbose;
  const CutData cut = DBUtil::Read<CutData>(args.cut);
  o.maxEdgeLength = args.maxEdgeLength > 0.f ? args.maxEdgeLength : cut.EdgeLimitFor(kDefaultMaxEdgeLength);
  std::unique_ptr<engine::room::EnetRoomServer> server;
  std::atomic<bool> stop{false};
  std::thread serverThread;
  if (args.roomServer.empty()) {
    engine::room::EnetServerOptions so;
    so.host = "127.0.0.1";
    server = std::make_unique<engine::room::EnetRoomServer>(so);
    o.roomHost = so.host;
    o.roomPort = server->port();
    serverThread = std::thread([&] { server->Run(stop); });
    std::fprintf(stderr, "room server on 127.0.0.1:%u\n", static_cast<unsigned>(o.roomPort));
  } else {
    ContentSettings::SplitHostPort(args.roomServer, o.roomHost, o.roomPort);
  }
  struct StopServer {
    std::atomic<bool>& stop;
    std::thread& thread;
    ~StopServer() {
      stop = true;
      if (thread.joinable()) thread.join();
    }
  } stopServer{stop, serverThread};

  // A puzzle that cannot be loaded, cut or shared ends the run as an unsolved one would.
  SharedSolveReport r;
  try {
    r = SolveTogether(o);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gildrave-solve: %s\n", e.what());
    return 1;
  }
  std::string perPlayer;
  uint64_t sent = 0, received = 0;
  int decided = 0;
  for (size_t k = 0; k < r.players.size(); ++k) {
    const SharedPlayerReport& p = r.players[k];
    decided += p.snaps;
    sent += p.bytesSent;
    received += p.bytesReceived;
    perPlayer += fmt::format("{}{{\"player\":{},\"snaps\":{},\"remoteSnaps\":{},\"looseGroups\":{},"
                             "\"messagesSent\":{},\"bytesSent\":{},\"messagesReceived\":{},\"bytesReceived\":{}}}",
                             k ? "," : "", k, p.snaps, p.remoteSnaps, p.looseGroups, p.messagesSent, p.bytesSent,
                             p.messagesReceived, p.bytesReceived);
  }
  const double seconds = r.gameSeconds > 0 ? r.gameSeconds : 1.0;
  std::printf("%s\n",
              fmt::format("{{\"pieces\":{},\"snaps\":{},\"decided\":{},\"completed\":{},\"sameParents\":{},"
                          "\"slicingMs\":{:.1f},\"frames\":{},"
                          "\"gameSeconds\":{:.3f},\"players\":{},\"joinCode\":\"{}\",\"perPlayer\":[{}],"
                          "\"room\":{{\"server\":\"{}:{}\",\"bytesSent\":{},\"bytesReceived\":{},"
                          "\"bytesSentPerSecond\":{:.0f},\"bytesReceivedPerSecond\":{:.0f}}}}}",
                          r.pieces, r.joins, decided, r.completed ? "true" : "false", r.sameParents ? "true" : "false",
                          r.slicingMs, r.frames, r.gameSeconds,
                          r.players.size(), r.joinCode, perPlayer, o.roomHost, o.roomPort, sent, received,
                          static_cast<double>(sent) / seconds, static_cast<double>(received) / seconds)
                  .c_str());
  std::fflush(stdout);
  return r.completed ? 0 : 1;
}

int Run(const Args& args) {
  if (!fs::is_regular_file(args.cut)) {
    std::fprintf(stderr, "gildrave-solve: no cut file %s\n", args.cut.string().c_str());
    return 2;
  }
  // A fresh data folder: the solve leaves no saved game or profile behind.
  const fs::path data = fs::temp_directory_path() / ("gildrave-solve-" + engine::os::NewGuid());
  struct Cleanup {
    fs::path dir;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{data};
  if (args.players > 0) return RunTogether(args, data);

  HeadlessPuzzle::Options o;
  o.model = args.model;
  o.cutDataPath = args.cut.string();
  o.seed = args.seed;
  o.dataFolder = data;
  o.console = true;  // warnings and errors on stderr
  HeadlessPuzzle puzzle(o);

  // The hand's speed follows the model's size (its own units).
  const engine::Bounds bounds = engine::RendererBounds(puzzle.model(), puzzle.model());
  const ModelScale scale = ScaleForModel(glm::length(bounds.size()));
  // Cut as the game cuts: the cut's own edge limit, else the default (or the flag's, over both).
  const CutData cut = DBUtil::Read<CutData>(args.cut);
  puzzle.proxy().maxEdgeLength = args.maxEdgeLength > 0.f ? args.maxEdgeLength
                                                          : cut.EdgeLimitFor(kDefaultMaxEdgeLength);

  const auto start = std::chrono::steady_clock::now();
  if (!puzzle.StepUntilDone(100000000, 600.0)) {
    if (puzzle.pieceManager().Failed())
      std::fprintf(stderr, "gildrave-solve: %s could not be cut (see the errors above)\n",
                   args.cut.string().c_str());
    else
      std::fprintf(stderr, "gildrave-solve: the pieces were never ready\n");
    return 1;
  }
  const double slicingMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  PieceManager& pm = puzzle.pieceManager();
  std::fprintf(stderr, "cut into %zu pieces in %.0f ms\n", pm.puzzleTree()->pieceInfos.size(),
               slicingMs);
  // The pieces' triangles, to compare a cut with gildrave-slice's (pieces.json).
  int64_t triangles = 0;
  for (const auto& piece : pm.puzzleTree()->pieceInfos)
    for (const SlicePuzzleNode* slice : piece->slices)
      if (slice->sliceMesh) triangles += slice->sliceMesh->triangleCount();

  SolveOptions so;
  so.useDirectGrab = args.directGrab;
  so.randomPieceOrder = !args.ordered;
  so.movementPerFrame = scale.movementPerFrame;
  so.maxFrames = args.maxFrames;
  int snaps = 0;
  so.onSnap = [&](const std::string& what) {
    std::fprintf(stderr, "snap %d: %s\n", ++snaps, what.c_str());
  };
  const SolveReport r = SolveWithAutoPlayer(puzzle.world(), pm, so);

  std::printf("%s\n",
              fmt::format("{{\"pieces\":{},\"triangles\":{},\"snaps\":{},\"completed\":{},\"slicingMs\":{:.1f},"
                          "\"frames\":{},\"longestMainThreadStepMs\":{:.3f},\"gameSeconds\":{:.3f}}}",
                          r.pieces, triangles, r.snaps, r.completed() ? "true" : "false", slicingMs, r.frames,
                          r.longestMainThreadStepMs, r.gameSeconds)
                  .c_str());
  std::fflush(stdout);
  return r.completed() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::variant<Args, int> args = Parse(argc, argv);
  if (const int* status = std::get_if<int>(&args)) return *status;
  try {
    return Run(std::get<Args>(args));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gildrave-solve: %s\n", e.what());
    return 2;
  }
}
