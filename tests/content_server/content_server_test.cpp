// The content server as the game and the content tool use it: a real server process on loopback.
#include "support/program_command.h"
#include "support/content_server_process.h"
#include "support/http_fetch.h"
#include "support/temp_dir.h"
#include "platform/net_protocol/room_ticket.h"
#include "room_server/room_directory.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <zlib.h>

#include <cstdio>
#include <regex>
#include <thread>

namespace gildrave::testing {
namespace {

// Starts the content server as a separate process on a temporary root and checks its answers over
// HTTP: files, game sessions, completion reports, byte ranges and log lines. Most tests pass extra
// command line options to ContentServerProcess, send requests with Fetch and compare status,
// headers and body; command line errors are checked through RunServer, which waits for the program
// to end. Data that the server keeps is read from outside, through the room directory or its
// SQLite database. This helper unpacks gzip answers and throws if the stream is incomplete, so a
// cut-off body cannot pass as a good one.
std::string Gunzip(const std::string& data) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
  // format.
  inflateInit2(&zs, 16 + MAX_WBITS);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buf[4096];
  int rc;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    // Each round fills at most one buffer, and whatever it produced is appended before the result
    // is examined, so the last piece is kept. Truncated input ends the loop with an error code
    // instead of Z_STREAM_END.
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
  } while (rc == Z_OK);
  // Released before the check below, because throwing first would leak the zlib state.
  inflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("bad gzip");
  return out;
}

// Runs the server binary to its end with the arguments; returns its exit status and output.
std::pair<int, std::string> RunServer(const std::string& args) {
  // Error output is merged into standard output, as popen captures only the latter and the tests
  // look for error messages.
  std::string cmd = gildrave::testing::ProgramShellCommand(GILDRAVE_CONTENT_SERVER_BIN, args) + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // pclose waits for the process and returns a wait status, from which the exit code has to be
  // extracted.
  int status = pclose(p);
  return {WEXITSTATUS(status), out};
}

// Gives each test a fresh folder in which the served root is a subfolder, so there is room for
// files beside it that must not be served.
class ContentServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(dir / "root/modeldb.json",
              R"({"updateURL":"{{CONTENT_BASE_URL}}/modeldb.json","modelInfos":[{"androidURL":"{{CONTENT_BASE_URL}}/bundles/a.glb"}]})");
    // Large enough to be told apart from a short error page by size, and made of one letter so
    // that parts of it are easy to compare.
    WriteFile(dir / "root/bundles/a.glb", std::string(300000, 'g'));
    WriteFile(dir / "root/textures/box.ktx2", "ktx");
    WriteFile(dir / "root/.hidden", "hidden");
    // Lies next to the root. Its text contains "secret", the word that answers are searched for.
    WriteFile(dir / "secret.txt", "top secret");
    // The link has an ordinary name inside the root but leads to a file outside it, so checking
    // the request path alone would not catch it.
    std::filesystem::create_symlink(dir / "secret.txt", dir / "root/link.txt");
  }
  TempDir dir{"content-server"};
};

TEST_F(ContentServerTest, ServesFilesWithTypesLengthsAndTheBaseAddressInCatalogues) {
  ContentServerProcess server(dir / "root");
  FetchResult db = Fetch(server.url() + "/modeldb.json");
  ASSERT_EQ(db.status, 200) << db.error;
  EXPECT_EQ(db.headers["content-type"], "application/json");
  // The length must be that of the text after the placeholders are replaced. The file on disk has
  // a different size, and using that would cut the answer off or leave the client waiting.
  EXPECT_EQ(db.headers["content-length"], std::to_string(db.body.size()));
  EXPECT_EQ(db.body, "{\"updateURL\":\"" + server.url() + "/modeldb.json\",\"modelInfos\":[{\"androidURL\":\"" +
                         server.url() + "/bundles/a.glb\"}]}");
  FetchResult bundle = Fetch(server.url() + "/bundles/a.glb");
  EXPECT_EQ(bundle.status, 200);
  EXPECT_EQ(bundle.headers["content-type"], "model/gltf-binary");
  EXPECT_EQ(bundle.body.size(), 300000u);
  // Without --gzip no encoding is announced. count is used because indexing the headers would
  // insert an empty entry.
  EXPECT_EQ(bundle.headers.count("content-encoding"), 0u);
  EXPECT_EQ(Fetch(server.url() + "/textures/box.ktx2").headers["content-type"], "image/ktx2");

  // A public address given on the command line wins.
  ContentServerProcess proxied(dir / "root", {"--public-url", "https://cdn.example.org/game/"});
  // The given address ends in a slash, yet the expected result has a single one before "bundles",
  // so the trailing slash is removed before the replacement.
  EXPECT_NE(Fetch(proxied.url() + "/modeldb.json").body.find("\"https://cdn.example.org/game/bundles/a.glb\""),
            std::string::npos);
}

TEST_F(ContentServerTest, NeverServesAnythingOutsideTheRoot) {
  ContentServerProcess server(dir / "root");
  // Covers plain and percent-encoded parent steps, encoded slashes and backslashes, the link, a
  // hidden file, folders, a missing file, an encoded zero byte and a doubled slash. They all get
  // the same 404, so the answer does not reveal which of these names exist.
  for (const char* path : {"/../secret.txt", "/bundles/../../secret.txt", "/%2e%2e/secret.txt",
                           "/bundles/%2E%2E/%2e%2e/secret.txt", "/..%2fsecret.txt", "/..%5csecret.txt",
                           "/link.txt", "/.hidden", "/bundles", "/", "/missing.json",
                           "/bundles/a.glb%00.json", "//secret.txt"}) {
    FetchResult r = Fetch(server.url() + path);
    EXPECT_EQ(r.status, 404) << path;
    // This fails if the file's content is sent, and also if the error page repeats a requested
    // path such as /../secret.txt.
    EXPECT_EQ(r.body.find("secret"), std::string::npos) << path;
  }
}

TEST_F(ContentServerTest, GameSessionsByJoinCode) {
  // The half-second lifetime lets the expiry check at the end run without a long wait.
  ContentServerProcess server(dir / "root", {"--session-ttl", "0.5"});
  FetchResult created = Fetch(server.url() + "/functions/create-game-session");
  ASSERT_EQ(created.status, 200);
  EXPECT_EQ(created.headers["content-type"], "application/json");
  // The ordered variant keeps the keys as they were sent. The plain json type would sort them, and
  // the order is compared below.
  auto json = nlohmann::ordered_json::parse(created.body);
  std::vector<std::string> keys;
  for (auto& [k, v] : json.items()) {
    keys.push_back(k);
    EXPECT_TRUE(v.is_string()) << k;
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"joinCode", "gameSessionID", "roomID", "timeStamp"}));
  std::string code = json["joinCode"];
  EXPECT_TRUE(std::regex_match(code, std::regex("[0-9]{4}"))) << code;
  EXPECT_FALSE(json["roomID"].get<std::string>().empty());

  FetchResult found = Fetch(server.url() + "/functions/get-game-session-info?joinCode=" + code);
  EXPECT_EQ(found.status, 200);
  // The lookup returns the very same text, including the time stamp, so it repeats the stored
  // session and does not make a new one.
  EXPECT_EQ(found.body, created.body);

  // Fresh codes are never handed out twice while live.
  std::set<std::string> codes{code};
  for (int i = 0; i < 30; ++i)
    codes.insert(nlohmann::json::parse(Fetch(server.url() + "/functions/create-game-session").body)["joinCode"]);
  // 30 new codes and the first one make 31; a repeated code would collapse in the set and lower
  // the count.
  EXPECT_EQ(codes.size(), 31u);

  // Looks for a well-formed code that was not handed out by raising the last digit until it is
  // free, so the 404 below is not a matter of luck.
  std::string unused = "0000";
  while (codes.count(unused)) unused[3]++;
  // A code of four digits that nobody holds is not found (404), while a value that cannot be a
  // code at all, or no value, is a bad request (400).
  EXPECT_EQ(Fetch(server.url() + "/functions/get-game-session-info?joinCode=" + unused).status, 404);
  for (const char* bad : {"12a4", "123", "12345", "", "%201234", "-123"})
    EXPECT_EQ(Fetch(server.url() + "/functions/get-game-session-info?joinCode=" + bad).status, 400) << bad;
  EXPECT_EQ(Fetch(server.url() + "/functions/get-game-session-info").status, 400);

  // The code expires after the TTL (the server runs on the wall clock).
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  // The 700 ms pause exceeds the 500 ms lifetime, so a code that was found earlier now gets the
  // same answer as an unknown one.
  EXPECT_EQ(Fetch(server.url() + "/functions/get-game-session-info?joinCode=" + code).status, 404);
}

TEST_F(ContentServerTest, WithATicketSecretRoomIdsAreSignedTickets) {
  // The spaces and the line break are not part of the secret: the tickets below are checked
  // against the trimmed text.
  WriteFile(dir / "secret", "  shared-room-secret\n");
  ContentServerProcess server(dir / "root", {"--ticket-secret-file", (dir / "secret").string(), "--session-ttl", "60"});
  auto session = nlohmann::json::parse(Fetch(server.url() + "/functions/create-game-session").body);
  std::string roomID = session["roomID"], name;
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  // A successful check also fills in name, the room's name taken from the ticket, which the
  // comparisons below rely on.
  EXPECT_EQ(engine::room::CheckRoomTicket("shared-room-secret", roomID, now, &name), engine::room::TicketCheck::Valid);
  // rfind with position 0 tests for a prefix: the room's name stands in clear text at the start of
  // the ticket, followed by a dot.
  EXPECT_EQ(roomID.rfind(name + ".", 0), 0u);
  EXPECT_EQ(engine::room::CheckRoomTicket("other", roomID, now, &name), engine::room::TicketCheck::BadSignature);
  // The session lasts 60 seconds, so a moment 120 seconds ahead is past the ticket's expiry
  // although its signature still matches.
  EXPECT_EQ(engine::room::CheckRoomTicket("shared-room-secret", roomID, now + 120, &name), engine::room::TicketCheck::Expired);
  // The lookup answers a ticket for the same room, signed afresh: it lasts the session's
  // lifetime from the lookup on, so that players of a long session are never handed a stale one.
  auto found = nlohmann::json::parse(
      Fetch(server.url() + "/functions/get-game-session-info?joinCode=" + session["joinCode"].get<std::string>()).body);
  std::string foundName;
  EXPECT_EQ(engine::room::CheckRoomTicket("shared-room-secret", found["roomID"].get<std::string>(), now, &foundName),
            engine::room::TicketCheck::Valid);
  EXPECT_EQ(foundName, name);
  // Equal values are allowed, because creation and lookup can fall within the same second.
  EXPECT_GE(engine::room::ParseRoomTicket(found["roomID"].get<std::string>())->expiry,
            engine::room::ParseRoomTicket(roomID)->expiry);
}

TEST_F(ContentServerTest, WithARoomDirectoryRoomsGoToLiveServersAndCodesResolveAcrossTheFleet) {
  // One SQLite file serves as the directory for both content servers and for the test itself,
  // which plays the room server's part.
  const std::string url = "sqlite:" + (dir / "rooms.db").string();
  auto directory = engine::room::OpenRoomDirectory(url);
  ContentServerProcess a(dir / "root", {"--room-directory", url}), b(dir / "root", {"--room-directory", url});
  // No live room server: no session (and no code handed out for a room nobody can hold).
  FetchResult refused = Fetch(a.url() + "/functions/create-game-session");
  // 503 tells the client that the service is unavailable for now; the same request succeeds once a
  // room server has reported.
  EXPECT_EQ(refused.status, 503);
  EXPECT_NE(refused.body.find("no room server"), std::string::npos);

  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  // The report carries the current time, and after it "rooms-1" is available to hold rooms.
  directory->Heartbeat({"rooms-1", "127.0.0.1:7001", 64, 0, 0, now});
  FetchResult created = Fetch(a.url() + "/functions/create-game-session");
  ASSERT_EQ(created.status, 200) << created.body;
  auto session = nlohmann::json::parse(created.body);
  const std::string code = session["joinCode"], room = session["roomID"];
  // Creating the session wrote two things to the shared directory: which server holds the room,
  // and which room the code stands for. The second content server depends on the latter.
  EXPECT_EQ(directory->RoomServer(room), std::optional<std::string>("rooms-1"));
  EXPECT_EQ(directory->ResolveJoinCode(code, now), std::optional<std::string>(room));
  // Another content server of the fleet resolves the code to the same room.
  FetchResult found = Fetch(b.url() + "/functions/get-game-session-info?joinCode=" + code);
  ASSERT_EQ(found.status, 200);
  EXPECT_EQ(nlohmann::json::parse(found.body)["roomID"], room);
  EXPECT_EQ(nlohmann::json::parse(found.body)["joinCode"], code);
  // Only one code was given out, so one of these two is certain to be unused.
  EXPECT_EQ(Fetch(b.url() + "/functions/get-game-session-info?joinCode=" + std::string(code == "0000" ? "0001" : "0000")).status, 404);
}

// Opens the database read-only and returns the stored rows in the order they were added. A query
// that cannot be prepared gives an empty list, and finalize accepts the null statement in that
// case.
std::vector<std::pair<std::string, std::string>> StoredCompletions(const std::filesystem::path& db) {
  sqlite3* h = nullptr;
  sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* s = nullptr;
  std::vector<std::pair<std::string, std::string>> rows;
  if (sqlite3_prepare_v2(h, "SELECT body, user_agent FROM puzzle_completions ORDER BY id", -1, &s,
                         nullptr) == SQLITE_OK) {
    while (sqlite3_step(s) == SQLITE_ROW)
      rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)),
                        reinterpret_cast<const char*>(sqlite3_column_text(s, 1)));
  }
  sqlite3_finalize(s);
  sqlite3_close(h);
  return rows;
}

TEST_F(ContentServerTest, CompletionReportsAreValidatedAndStoredWithTheUserAgent) {
  auto db = dir / "server.db";
  ContentServerProcess server(dir / "root", {"--db", db.string()});
  const std::string url = server.url() + "/functions/log-puzzle-completed";
  const std::vector<std::string> json = {"Content-Type: application/json", "User-Agent: Gildrave/1.2.3 on Quest"};
  const std::string good = R"({"id":"cut-1","playerSolvingTimeInSeconds":61.5,"numberOfPlayersAtSolving":2})";
  // The one valid report comes first, so the single row expected at the end must be this one.
  EXPECT_EQ(Fetch(url, "POST", good, json).status, 200);

  struct Bad {
    std::string body;
    std::vector<std::string> headers;
  };
  // Each entry breaks a rule: not JSON, not an object, a missing field, an id or time of the wrong
  // type, a fractional player count, an extra field, an empty id, and an oversized body. The last
  // one has a valid body but the wrong content type.
  const std::vector<Bad> bad = {
      {"not json", json},
      {"[1,2,3]", json},
      {R"({"id":"c","playerSolvingTimeInSeconds":1})", json},
      {R"({"id":7,"playerSolvingTimeInSeconds":1,"numberOfPlayersAtSolving":1})", json},
      {R"({"id":"c","playerSolvingTimeInSeconds":"1","numberOfPlayersAtSolving":1})", json},
      {R"({"id":"c","playerSolvingTimeInSeconds":1,"numberOfPlayersAtSolving":1.5})", json},
      {R"({"id":"c","playerSolvingTimeInSeconds":1,"numberOfPlayersAtSolving":1,"x":1})", json},
      {R"({"id":"","playerSolvingTimeInSeconds":1,"numberOfPlayersAtSolving":1})", json},
      {R"({"id":"c","playerSolvingTimeInSeconds":1,"numberOfPlayersAtSolving":1,"pad":")" +
           std::string(5000, 'x') + "\"}",
       json},
      {good, {"Content-Type: text/plain"}},
  };
  // The body is shortened in the failure message, since one of them is over 5000 characters long.
  for (const Bad& b : bad) EXPECT_EQ(Fetch(url, "POST", b.body, b.headers).status, 400) << b.body.substr(0, 80);

  // Stopped before its database is opened, so the rows are read when the server can no longer add
  // to them.
  server.Stop();
  auto rows = StoredCompletions(db);
  ASSERT_EQ(rows.size(), 1u);
  // The body is stored exactly as received, not written out again from the parsed values.
  EXPECT_EQ(rows[0].first, good);
  EXPECT_EQ(rows[0].second, "Gildrave/1.2.3 on Quest");
}

TEST_F(ContentServerTest, GzipModeCompressesJsonAnswersOnly) {
  ContentServerProcess server(dir / "root", {"--gzip"});
  FetchResult db = Fetch(server.url() + "/modeldb.json");
  EXPECT_EQ(db.headers["content-encoding"], "gzip");
  // Guards the two index accesses below, which look for the bytes that begin every gzip stream.
  ASSERT_GE(db.body.size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(db.body[0]), 0x1F);
  EXPECT_EQ(static_cast<unsigned char>(db.body[1]), 0x8B);
  EXPECT_NE(Gunzip(db.body).find(server.url() + "/bundles/a.glb"), std::string::npos);
  FetchResult session = Fetch(server.url() + "/functions/create-game-session");
  // Compression covers answers that are generated on request, not only JSON files from the root.
  EXPECT_EQ(session.headers["content-encoding"], "gzip");
  EXPECT_NO_THROW(nlohmann::json::parse(Gunzip(session.body)));
  FetchResult bundle = Fetch(server.url() + "/bundles/a.glb");
  // The bundle is sent as it is even in gzip mode, with its full size.
  EXPECT_EQ(bundle.headers.count("content-encoding"), 0u);
  EXPECT_EQ(bundle.body.size(), 300000u);
}

// Byte ranges inside a file are served; a range that runs past its end is refused rather than
// read outside the file (or answered by a connection that never finishes).
TEST_F(ContentServerTest, ByteRangesPastTheEndOfAFileAreRefused) {
  // With only two threads, a few connections that never finish would be enough to hold up the
  // whole server.
  ContentServerProcess server(dir / "root", {"--threads", "2"});
  // Positions count from 0 and both ends are included: 10-19 is 10 bytes, and the last valid
  // position in the 300000-byte file is 299999. So 299990-300009 runs 10 bytes too far. In the
  // list of two ranges, the first is valid but the second is not, and the whole request is
  // refused.
  struct Case {
    const char* range;
    long status;
    size_t bytes;
  } cases[] = {
      {"bytes=10-19", 206, 10}, {"bytes=-5", 206, 5},          {"bytes=299990-300009", 416, 0},
      {"bytes=400000-", 416, 0}, {"bytes=0-3,299999-300001", 416, 0}, {"bytes=-0", 416, 0},
  };
  // Twice over the two threads: a connection left spinning would stall the later ones.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      FetchResult r = Fetch(server.url() + "/bundles/a.glb", "GET", "", {std::string("Range: ") + c.range});
      // A 200 is counted as 206 here, so for the accepted ranges it is the body comparison that
      // shows only the requested part was sent.
      EXPECT_EQ(r.status == 200 ? 206 : r.status, c.status) << c.range << " " << r.error;
      if (c.status == 206) {
        EXPECT_EQ(r.body, std::string(c.bytes, 'g')) << c.range;
      }
    }
  }
}

TEST_F(ContentServerTest, LogsOneLinePerRequest) {
  ContentServerProcess server(dir / "root");
  Fetch(server.url() + "/modeldb.json", "GET", "", {"User-Agent: probe-agent"});
  Fetch(server.url() + "/nothing-here");
  // The log line may arrive after the answer does, so this waits for the second request's line, up
  // to 200 times 5 ms, or one second.
  for (int i = 0; i < 200 && server.log().find("nothing-here") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::string log = server.log();
  EXPECT_NE(log.find("\"GET /modeldb.json\" 200"), std::string::npos) << log;
  EXPECT_NE(log.find("probe-agent"), std::string::npos);
  EXPECT_NE(log.find("\"GET /nothing-here\" 404"), std::string::npos);
  // Exactly two line ends for two requests: start-up adds no lines to this log, and no request is
  // logged twice.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
}

TEST_F(ContentServerTest, CommandLineErrorsAreClear) {
  auto [helpStatus, help] = RunServer("--help");
  EXPECT_EQ(helpStatus, 0);
  EXPECT_NE(help.find("--root DIR"), std::string::npos);
  EXPECT_NE(help.find("--session-ttl"), std::string::npos);

  // Port 0 lets the system choose a free port, so the missing folder is the only thing wrong with
  // this command.
  auto [missingStatus, missing] = RunServer("--root " + (dir / "nope").string() + " --listen 127.0.0.1:0");
  EXPECT_NE(missingStatus, 0);
  EXPECT_NE(missing.find("is not a folder"), std::string::npos) << missing;

  // The path exists but is a file, so checking for existence alone would not be enough.
  auto [fileStatus, file] = RunServer("--root " + (dir / "secret.txt").string() + " --listen 127.0.0.1:0");
  EXPECT_NE(fileStatus, 0);
  EXPECT_NE(file.find("is not a folder"), std::string::npos) << file;

  // Keeps its port occupied for as long as the second server tries to listen on it.
  ContentServerProcess running(dir / "root");
  auto [takenStatus, taken] =
      RunServer("--root " + (dir / "root").string() + " --listen 127.0.0.1:" + std::to_string(running.port()));
  EXPECT_NE(takenStatus, 0);
  EXPECT_NE(taken.find("cannot listen on 127.0.0.1:" + std::to_string(running.port())), std::string::npos) << taken;

  auto [badStatus, bad] = RunServer("--root x --listen nowhere");
  // Status 2 marks a malformed command line. The root "x" is not a folder here either, so the
  // expected message shows that the arguments are checked before the folder is.
  EXPECT_EQ(badStatus, 2);
  EXPECT_NE(bad.find("--listen expects HOST:PORT"), std::string::npos);
}

}  // namespace
}  // namespace gildrave::testing
