// End to end over ENet with real processes: the content server hands out a game session (a
// signed room ticket), the room server admits the players with it, and gildrave-solve's host and
// guest solve one puzzle together. The host's completion reaches the content server with two
// players; the guest records and saves nothing.
#include "support/content_server_process.h"
#include "support/program_command.h"
#include "support/room_server_process.h"
#include "support/temp_dir.h"
#include "support/test_models.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

namespace gildrave::testing {
namespace {

namespace fs = std::filesystem;

// Runs gildrave-solve; its standard output goes to `out`, its warnings and errors to the file `errors`.
int RunSolve(const std::string& args, std::string& out, const fs::path& errors) {
  const std::string command = ProgramShellCommand(GILDRAVE_SOLVE_EXE, args) + " 2>'" + errors.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  char buf[4096];
  out.clear();
  while (size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadText(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The one file of a content root's folder (named by its content's hash), or empty.
fs::path OnlyFileIn(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path());
  return files.size() == 1 ? files[0] : fs::path();
}

TEST(SharedSolve, HostAndGuestSolveOnePuzzleThroughAGameSession) {
  TempDir dir("shared-solve");
  fs::create_directories(dir.path() / "root");
  const fs::path secret = dir.path() / "ticket-secret";
  std::ofstream(secret) << "a-secret-the-two-servers-share\n";
  const fs::path db = dir.path() / "content.db";
  ContentServerProcess content(dir.path() / "root", {"--db", db.string(), "--ticket-secret-file", secret.string()});
  RoomServerProcess rooms({"--ticket-secret-file", secret.string()});
  // The sample content's textured box (its bundle is scaled) and its official cut.
  const fs::path root = fs::path(GILDRAVE_TEST_BUILD_DIR) / "content-root";
  const fs::path cut = OnlyFileIn(root / "cuts/box-textured-5"), model = OnlyFileIn(root / "bundles/box-textured");
  ASSERT_FALSE(cut.empty());
  ASSERT_FALSE(model.empty());

  std::string out;
  const int status = RunSolve("'" + model.string() + "' '" + cut.string() + "' --players 2 --game-sessions --room-server " +
                             rooms.address() + " --content-url " + content.url() + " --data '" +
                             (dir.path() / "players").string() + "'",
                         out, dir.path() / "stderr.txt");
  ASSERT_EQ(status, 0) << out;
  // Each player stands at the spawn point of its client number.
  EXPECT_EQ(ReadText(dir.path() / "stderr.txt").find("No spawn point"), std::string::npos)
      << ReadText(dir.path() / "stderr.txt");
  EXPECT_NE(out.find("\"completed\":true"), std::string::npos) << out;
  EXPECT_NE(out.find("\"players\":2"), std::string::npos);
  EXPECT_TRUE(std::regex_search(out, std::regex("\"joinCode\":\"[0-9]{4}\""))) << out;
  // Both took part: snaps travelled, and the guest sent poses of pieces it moved.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, std::regex("\"player\":1,\"snaps\":([0-9]+),\"remoteSnaps\":([0-9]+)")));
  EXPECT_GT(std::stoi(m[1]) + std::stoi(m[2]), 0);

  const fs::path host = dir.path() / "players/player0/Gildrave", guest = dir.path() / "players/player1/Gildrave";
  EXPECT_NE(ReadText(host / "profiledb.json").find("\"puzzleId\": \"shared-solve\""), std::string::npos);
  EXPECT_EQ(ReadText(guest / "profiledb.json").find("shared-solve"), std::string::npos) << "the guest records nothing";
  EXPECT_FALSE(fs::exists(guest / "saves") && !fs::is_empty(guest / "saves")) << "the guest saves nothing";

  // The content server got one completion report, for two players.
  content.Stop();
  sqlite3* conn = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &conn), SQLITE_OK);
  sqlite3_stmt* q = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(conn, "SELECT puzzle_id, number_of_players FROM puzzle_completions", -1, &q, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(q, 0)), "shared-solve");
  EXPECT_EQ(sqlite3_column_int(q, 1), 2);
  EXPECT_EQ(sqlite3_step(q), SQLITE_DONE);
  sqlite3_finalize(q);
  sqlite3_close(conn);
}

// Four players of gildrave-solve lose their room server mid-game (kill -9) and a new one starts
// where the old one was: the room is gone with it, so every client connects again with backoff,
// the host (whichever player is back first) takes its place in the fresh room, publishes the
// location and the pieces again, and the game ends with every world in one group.
TEST(SharedSolve, FourPlayersComeBackAfterTheRoomServerIsKilledAndRestarted) {
  TempDir dir("shared-solve-restart");
  const fs::path cut = dir.path() / "cut.json";
  ASSERT_EQ(std::system((ProgramShellCommand(GILDRAVE_SLICE_EXE, "--generate-cut 20 --model '" + kBoxModel.string() + "'") +
                         " > '" + cut.string() + "' 2>/dev/null").c_str()), 0);
  auto rooms = std::make_unique<RoomServerProcess>();
  const uint16_t port = rooms->port();
  const fs::path log = dir.path() / "players.log";
  const std::string command = ProgramShellCommand(GILDRAVE_SOLVE_EXE, "'" + kBoxModel.string() + "' '" + cut.string() +
                                                                          "' --players 4 --verbose --room-server " +
                                                                          rooms->address()) +
                              " 2>'" + log.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_TRUE(pipe);
  // Mid-game: once the host's synchronisers are there and a snap has travelled.
  bool midGame = false;
  for (int i = 0; i < 6000 && !midGame; ++i) {
    const std::string text = ReadText(log);
    midGame = text.find("Creating PuzzlePieceSynchronizers") != std::string::npos &&
              text.find("was snapped") != std::string::npos;
    if (!midGame) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  rooms->Kill();
  rooms = std::make_unique<RoomServerProcess>(std::vector<std::string>{}, port);
  std::string out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  const int status = pclose(pipe);
  ASSERT_TRUE(midGame) << "the game never got going";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  EXPECT_NE(out.find("\"completed\":true"), std::string::npos) << out;
  const std::string text = ReadText(log);
  for (int k = 0; k < 4; ++k)
    EXPECT_NE(text.find("[player " + std::to_string(k) + "] [RoomClient] Lost room"), std::string::npos) << k;
  EXPECT_NE(text.find("[MultiplayerPieceManager] Back in a fresh room"), std::string::npos);
  for (const std::string& line : {std::string("\"looseGroups\":1"), std::string("\"players\":4")})
    EXPECT_NE(out.find(line), std::string::npos) << out;
  EXPECT_EQ(out.find("\"looseGroups\":2"), std::string::npos) << out;
}

}  // namespace
}  // namespace gildrave::testing
