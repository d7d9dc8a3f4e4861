// The content server under hostile and heavy use, from outside: slow and idle clients, header
// floods, byte ranges, guessing join codes, a fleet taking codes at once, and kill -9 under load.
#include "support/content_server_process.h"
#include "support/http_fetch.h"
#include "support/temp_dir.h"
#include "room_server/room_directory.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <sys/resource.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <set>
#include <thread>

namespace gildrave::testing {
namespace {

// A TCP connection to 127.0.0.1:port from the loopback address `source` ("127.0.0.N").
int Connect(int port, const char* source = "127.0.0.1") {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source, &from.sin_addr);
  bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  timeval timeout{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  return fd;
}

bool SendAll(int fd, const std::string& data) {
  for (size_t sent = 0; sent < data.size();) {
    ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Everything the server sends until it closes (or the read times out).
std::string ReadAll(int fd) {
  std::string out;
  char buf[65536];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

// One request on a connection of its own ("Connection: close"); the whole answer.
std::string Exchange(int port, const std::string& request, const char* source = "127.0.0.1") {
  int fd = Connect(port, source);
  if (fd < 0) return {};
  SendAll(fd, request);
  std::string answer = ReadAll(fd);
  close(fd);
  return answer;
}

int StatusOf(const std::string& answer) {
  return answer.size() > 12 && answer.rfind("HTTP/1.", 0) == 0 ? std::atoi(answer.c_str() + 9) : 0;
}

std::string Get(const std::string& path, const std::string& headers = "") {
  return "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + headers + "\r\n";
}

long ResidentKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

void RaiseFileLimit() {
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
}

class ContentServerLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    RaiseFileLimit();
    WriteFile(dir / "root/modeldb.json", R"({"updateURL":"{{CONTENT_BASE_URL}}/modeldb.json"})");
    std::string bundle(300000, 'g');
    for (size_t i = 0; i < bundle.size(); i += 1000) bundle[i] = static_cast<char>('a' + (i / 1000) % 26);
    WriteFile(dir / "root/bundles/a.glb", bundle);
    bundle_ = bundle;
  }
  TempDir dir{"content-limits"};
  std::string bundle_;
};

TEST_F(ContentServerLimits, SlowAndIdleClientsNeverShutOthersOut) {
  ContentServerProcess server(dir / "root", {"--request-timeout", "2", "--max-connections-per-address", "200", "--quiet"});
  // 1,000 connections from five addresses that then send nothing more: half a request head, a
  // request whose body never comes, or nothing at all.
  const std::string starts[] = {
      "GET /modeldb.json HTTP/1.1\r\nHost: x\r\nX-Slow: ",
      "POST /functions/log-puzzle-completed HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
      "Content-Length: 1000\r\n\r\n{\"id\":",
      "",
  };
  std::vector<int> slow;
  for (int i = 0; i < 1000; ++i) {
    std::string source = "127.0.0." + std::to_string(2 + i / 200);
    int fd = Connect(server.port(), source.c_str());
    ASSERT_GE(fd, 0) << i;
    SendAll(fd, starts[i % 3]);
    slow.push_back(fd);
  }
  // An address past its share is turned away at once; everyone else is still served.
  int over = Connect(server.port(), "127.0.0.2");
  EXPECT_EQ(ReadAll(over), "");
  close(over);
  for (int i = 0; i < 5; ++i) {
    auto start = std::chrono::steady_clock::now();
    std::string answer = Exchange(server.port(), Get("/modeldb.json"));
    EXPECT_EQ(StatusOf(answer), 200) << answer.substr(0, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
  // The slow ones are let go once the request timeout has passed, whatever they still send.
  int closed = 0;
  for (int fd : slow) {
    SendAll(fd, "y");
    char c;
    // An answer, the end or a reset: the server let it go (a read that times out: it did not).
    if (recv(fd, &c, 1, 0) >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) ++closed;
    close(fd);
  }
  EXPECT_EQ(closed, 1000);
}

TEST_F(ContentServerLimits, HeaderFloodsAndOversizedRequestsAreRefusedAndCostLittle) {
  ContentServerProcess server(dir / "root", {"--quiet", "--max-body-bytes", "65536"});
  const long before = ResidentKb(server.pid());
  std::string fields70, fields101, flood;
  for (int i = 0; i < 70; ++i) fields70 += "X-F" + std::to_string(i) + ": v\r\n";
  for (int i = 0; i < 101; ++i) fields101 += "X-F" + std::to_string(i) + ": v\r\n";
  for (int i = 0; flood.size() < 40u << 20; ++i) flood += "X-" + std::to_string(i) + ": vvvvvvvvvvvvvvvv\r\n";
  struct Case {
    const char* name;
    std::string request;
    std::set<int> statuses;  // 0: the connection is closed without an answer
  } cases[] = {
      {"70 header fields (over the setting)", Get("/modeldb.json", fields70), {431}},
      {"101 header fields (over the parser's limit)", Get("/modeldb.json", fields101), {400, 431, 0}},
      {"one 600 KB header field", Get("/modeldb.json", "X-Big: " + std::string(600000, 'b') + "\r\n"), {400, 413, 431, 0}},
      {"a 600 KB URI", Get("/" + std::string(600000, 'u')), {400, 413, 414, 0}},
      {"40 MB of small header fields", Get("/modeldb.json", flood), {400, 413, 431, 0}},
      {"a 100 KB body", "POST /functions/log-puzzle-completed HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                        "Content-Type: application/json\r\nContent-Length: 100000\r\n\r\n" + std::string(100000, ' '),
       {413, 0}},
  };
  for (const Case& c : cases) {
    std::string answer = Exchange(server.port(), c.request);
    EXPECT_TRUE(c.statuses.count(StatusOf(answer))) << c.name << ": " << answer.substr(0, 120);
  }
  // Four floods at once leave the server about as large as it was.
  std::vector<std::thread> floods;
  for (int i = 0; i < 4; ++i) floods.emplace_back([&] { Exchange(server.port(), Get("/modeldb.json", flood)); });
  for (auto& t : floods) t.join();
  EXPECT_LT(ResidentKb(server.pid()) - before, 64 * 1024) << "kB grown";
  EXPECT_EQ(StatusOf(Exchange(server.port(), Get("/modeldb.json"))), 200);
}

TEST_F(ContentServerLimits, ByteRangesAndRevalidation) {
  ContentServerProcess server(dir / "root", {"--quiet"});
  struct Case {
    const char* range;
    int status;
    std::vector<std::pair<size_t, size_t>> parts;  // first, last of each part served
  } cases[] = {
      {"bytes=10-19", 206, {{10, 19}}},
      {"bytes=-5", 206, {{299995, 299999}}},
      {"bytes=299000-", 206, {{299000, 299999}}},
      {"bytes=0-9,1000-1009", 206, {{0, 9}, {1000, 1009}}},
      {"bytes=0-9,299990-", 206, {{0, 9}, {299990, 299999}}},
      {"bytes=300000-", 416, {}},
      {"bytes=0-3,299999-300001", 416, {}},
      {"bytes=-0", 416, {}},
      // Ranges adding up to more than the file, or too many of them: the whole file, once.
      {"bytes=0-,0-,0-,0-", 200, {{0, 299999}}},
      {"many", 200, {{0, 299999}}},
      {"lines=0-9", 200, {{0, 299999}}},
  };
  std::string many = "bytes=0-0";
  for (int i = 1; i < 200; ++i) many += "," + std::to_string(i * 10) + "-" + std::to_string(i * 10);
  for (const Case& c : cases) {
    std::string range = std::string(c.range) == "many" ? many : c.range;
    std::string answer = Exchange(server.port(), Get("/bundles/a.glb", "Range: " + range + "\r\n"));
    ASSERT_EQ(StatusOf(answer), c.status) << range << ": " << answer.substr(0, 300);
    const std::string body = answer.substr(answer.find("\r\n\r\n") + 4);
    if (c.parts.size() == 1 && c.status == 206) {
      EXPECT_EQ(body, bundle_.substr(c.parts[0].first, c.parts[0].second - c.parts[0].first + 1)) << range;
      EXPECT_NE(answer.find("bytes " + std::to_string(c.parts[0].first) + "-" + std::to_string(c.parts[0].second) + "/300000"),
                std::string::npos) << range;
    } else if (c.status == 200) {
      EXPECT_EQ(body, bundle_) << range;
    } else if (c.status == 206) {
      EXPECT_NE(answer.find("multipart/byteranges"), std::string::npos) << range;
      for (auto [first, last] : c.parts) {
        EXPECT_NE(answer.find("bytes " + std::to_string(first) + "-" + std::to_string(last) + "/300000"), std::string::npos)
            << range;
        EXPECT_NE(body.find(bundle_.substr(first, last - first + 1)), std::string::npos) << range;
      }
      EXPECT_LT(body.size(), 1000u) << range;
    } else {
      EXPECT_NE(answer.find("bytes */300000"), std::string::npos) << range;
    }
  }

  // A device revalidates its catalogue by ETag: unchanged, 304 and no body; changed, the new one.
  auto etagOf = [](const std::string& answer) {
    auto at = answer.find("etag: ");
    if (at == std::string::npos) at = answer.find("ETag: ");
    return at == std::string::npos ? std::string() : answer.substr(at + 6, answer.find("\r\n", at) - at - 6);
  };
  std::string first = Exchange(server.port(), Get("/modeldb.json"));
  const std::string etag = etagOf(first);
  ASSERT_FALSE(etag.empty()) << first;
  EXPECT_NE(first.find(server.url() + "/modeldb.json"), std::string::npos);
  std::string again = Exchange(server.port(), Get("/modeldb.json", "If-None-Match: " + etag + "\r\n"));
  EXPECT_EQ(StatusOf(again), 304) << again;
  WriteFile(dir / "root/modeldb.json", R"({"updateURL":"{{CONTENT_BASE_URL}}/v2/modeldb.json"})");
  std::string changed = Exchange(server.port(), Get("/modeldb.json", "If-None-Match: " + etag + "\r\n"));
  EXPECT_EQ(StatusOf(changed), 200);
  EXPECT_NE(changed.find(server.url() + "/v2/modeldb.json"), std::string::npos) << changed;
  EXPECT_NE(etagOf(changed), etag);
}

TEST_F(ContentServerLimits, GuessingJoinCodesAndTakingThemAllHitTheRateLimit) {
  ContentServerProcess server(dir / "root", {"--quiet", "--session-rate", "1", "--session-burst", "20"});
  // Guessing: every unknown code costs the guesser eight calls, so a few guesses use the burst.
  int answered = 0, limited = 0;
  std::string retryAfter;
  for (int i = 0; i < 20; ++i) {
    char code[8];
    std::snprintf(code, sizeof code, "%04d", 9000 + i);
    std::string answer = Exchange(server.port(), Get(std::string("/functions/get-game-session-info?joinCode=") + code));
    if (StatusOf(answer) == 404) ++answered;
    if (StatusOf(answer) == 429) {
      ++limited;
      auto at = answer.find("retry-after: ");
      if (at != std::string::npos) retryAfter = answer.substr(at + 13, answer.find("\r\n", at) - at - 13);
    }
  }
  EXPECT_LE(answered, 3);
  EXPECT_GE(limited, 17);
  EXPECT_FALSE(retryAfter.empty());
  // Creating sessions from one address stops at the burst; another address is not affected.
  int created = 0;
  for (int i = 0; i < 40; ++i)
    if (StatusOf(Exchange(server.port(), Get("/functions/create-game-session"), "127.0.0.3")) == 200) ++created;
  EXPECT_GE(created, 19);
  EXPECT_LE(created, 23);
  EXPECT_EQ(StatusOf(Exchange(server.port(), Get("/functions/create-game-session"), "127.0.0.4")), 200);
}

TEST_F(ContentServerLimits, TwoServersOnOneDirectoryNeverHandOutOneCodeTwice) {
  const std::string url = "sqlite:" + (dir / "rooms.db").string();
  auto directory = engine::room::OpenRoomDirectory(url);
  directory->Heartbeat({"rooms-1", "127.0.0.1:7001", 100000, 0, 0, static_cast<int64_t>(std::time(nullptr)) + 600});
  ContentServerProcess a(dir / "root", {"--room-directory", url, "--quiet", "--session-rate", "0"});
  ContentServerProcess b(dir / "root", {"--room-directory", url, "--quiet", "--session-rate", "0"});
  std::mutex mutex;
  std::map<std::string, std::string> roomByCode;
  int duplicates = 0, failures = 0;
  std::vector<std::thread> clients;
  for (int t = 0; t < 8; ++t)
    clients.emplace_back([&, t] {
      const ContentServerProcess& s = t % 2 ? a : b;
      for (int i = 0; i < 40; ++i) {
        FetchResult r = Fetch(s.url() + "/functions/create-game-session");
        std::lock_guard lock(mutex);
        if (r.status != 200) {
          ADD_FAILURE() << r.status << " " << r.body;
          ++failures;
          continue;
        }
        auto j = nlohmann::json::parse(r.body);
        if (!roomByCode.emplace(j["joinCode"], j["roomID"]).second) ++duplicates;
      }
    });
  for (auto& c : clients) c.join();
  EXPECT_EQ(duplicates, 0);
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(roomByCode.size(), 320u);
  // Every code leads to its own room from either server, and goes back when the room empties.
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  for (const auto& [code, room] : roomByCode) ASSERT_EQ(directory->ResolveJoinCode(code, now), room) << code;
  const auto& [code, room] = *roomByCode.begin();
  directory->ReleaseRoom(room);
  EXPECT_EQ(Fetch(a.url() + "/functions/get-game-session-info?joinCode=" + code).status, 404);
  EXPECT_TRUE(directory->TakeJoinCode(code, "another-room", now + 60, now));
  EXPECT_FALSE(directory->TakeJoinCode(code, "a-third-room", now + 60, now));
}

// Clients that hang up before their function call is answered: the answers are dropped, the
// server goes on.
TEST_F(ContentServerLimits, ClientsThatLeaveBeforeTheirAnswerAreDropped) {
  ContentServerProcess server(dir / "root", {"--quiet", "--session-rate", "0", "--max-connections-per-address", "10000"});
  const std::string body = R"({"id":"gone","playerSolvingTimeInSeconds":1,"numberOfPlayersAtSolving":1})";
  const std::string report = "POST /functions/log-puzzle-completed HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                             "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  std::vector<std::thread> clients;
  for (int t = 0; t < 4; ++t)
    clients.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        int fd = Connect(server.port());
        SendAll(fd, report + Get("/functions/create-game-session"));
        close(fd);
      }
    });
  for (auto& c : clients) c.join();
  EXPECT_EQ(StatusOf(Exchange(server.port(), Get("/functions/create-game-session"))), 200);
  EXPECT_EQ(StatusOf(Exchange(server.port(), report)), 200);
}

// Reports answered 200 are in the database after a kill -9 in the middle of a stream of them.
TEST_F(ContentServerLimits, EveryAcknowledgedReportSurvivesKillNine) {
  const auto data = dir / "data";
  std::set<std::string> acknowledged;
  for (int round = 0; round < 3; ++round) {
    ContentServerProcess server(dir / "root", {"--data", data.string(), "--quiet"});
    std::mutex mutex;
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    for (int t = 0; t < 8; ++t)
      clients.emplace_back([&, t] {
        for (int i = 0; !stop; ++i) {
          const std::string id = "r" + std::to_string(round) + "-" + std::to_string(t) + "-" + std::to_string(i);
          const std::string body = R"({"id":")" + id + R"(","playerSolvingTimeInSeconds":1,"numberOfPlayersAtSolving":1})";
          const std::string request = "POST /functions/log-puzzle-completed HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                                      "Content-Type: application/json\r\nContent-Length: " +
                                      std::to_string(body.size()) + "\r\n\r\n" + body;
          if (StatusOf(Exchange(server.port(), request)) != 200) continue;
          std::lock_guard lock(mutex);
          acknowledged.insert(id);
        }
      });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    server.Stop(SIGKILL);
    stop = true;
    for (auto& c : clients) c.join();
  }
  ASSERT_GT(acknowledged.size(), 10u);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2((data / "content.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT puzzle_id FROM puzzle_completions", -1, &st, nullptr);
  std::set<std::string> stored;
  while (sqlite3_step(st) == SQLITE_ROW) stored.insert(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  sqlite3_close(db);
  size_t missing = 0;
  for (const auto& id : acknowledged) missing += stored.count(id) == 0;
  EXPECT_EQ(missing, 0u) << "of " << acknowledged.size();
}

}  // namespace
}  // namespace gildrave::testing
