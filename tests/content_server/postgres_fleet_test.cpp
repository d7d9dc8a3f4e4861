// Content servers sharing one PostgreSQL (sessions, reports and the room directory) on a
// throw-away cluster: codes taken at once by two servers never collide, and the servers ride
// out the database stopping and starting under load.
#include "room_server/pg_connection.h"
#include "room_server/room_directory.h"
#include "support/content_server_process.h"
#include "support/http_fetch.h"
#include "support/temp_dir.h"
#include "support/temp_postgres.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace gildrave::testing {
namespace {

// Each test gets its own cluster, and everything it starts shares that one database. Tests can
// therefore compare what a server answered with what the tables hold.
class PostgresFleet : public ::testing::Test {
 protected:
  void SetUp() override {
    // Start returns an empty string on success and otherwise the reason, which becomes the skip
    // message. A skip here also keeps the test body from running, so the tests can rely on
    // `directory` being set.
    const std::string why = pg.Start();
    if (!why.empty()) GTEST_SKIP() << why;
    WriteFile(dir / "root/modeldb.json", "{}");
    directory = engine::room::OpenRoomDirectory(pg.url());
    // Nothing in the fixture repeats this heartbeat, so its time is set an hour ahead of now, far
    // beyond the length of a test.
    directory->Heartbeat({"rooms-1", "127.0.0.1:7001", 100000, 0, 0, static_cast<int64_t>(std::time(nullptr)) + 3600});
  }
  // The room directory and the database options get the same URL, so servers started with these
  // arguments meet in one store.
  std::vector<std::string> ServerArgs() const {
    return {"--room-directory", pg.url(), "--database", pg.url(), "--quiet", "--session-rate", "0"};
  }
  // Reads the table over a fresh connection instead of asking a server. The set shows which ids
  // are present, not how many rows each has.
  std::set<std::string> StoredReports() {
    engine::room::PgConnection db(pg.url(), "test");
    engine::room::PgResult r = db.Exec("SELECT puzzle_id FROM puzzle_completions");
    std::set<std::string> ids;
    for (int i = 0; i < engine::room::PgRows(r); ++i) ids.insert(engine::room::PgValue(r, i, 0));
    return ids;
  }
  // Members are destroyed in reverse order, so the directory goes before the cluster it was opened
  // on.
  TempPostgres pg;
  TempDir dir{"content-pg"};
  std::unique_ptr<engine::room::RoomDirectory> directory;
};

// The id is pasted into the JSON unescaped, so it must hold no quotes or backslashes.
FetchResult Report(const ContentServerProcess& s, const std::string& id) {
  return Fetch(s.url() + "/functions/log-puzzle-completed", "POST",
               R"({"id":")" + id + R"(","playerSolvingTimeInSeconds":2.5,"numberOfPlayersAtSolving":1})",
               {"Content-Type: application/json"});
}

TEST_F(PostgresFleet, TwoServersHandOutCodesAtOnceWithoutACollision) {
  ContentServerProcess a(dir / "root", ServerArgs()), b(dir / "root", ServerArgs());
  std::mutex mutex;
  std::map<std::string, std::string> roomByCode;
  std::vector<std::string> problems;
  std::vector<std::thread> clients;
  for (int t = 0; t < 8; ++t)
    clients.emplace_back([&, t] {
      // Odd threads use a and even ones b: four clients and 160 requests for each server.
      const ContentServerProcess& s = t % 2 ? a : b;
      for (int i = 0; i < 40; ++i) {
        FetchResult r = Fetch(s.url() + "/functions/create-game-session");
        // Taken only after the answer is in, so the requests overlap and just the bookkeeping is
        // serialised.
        std::lock_guard lock(mutex);
        if (r.status != 200) {
          problems.push_back(std::to_string(r.status) + " " + r.body);
          continue;
        }
        auto j = nlohmann::json::parse(r.body);
        // emplace refuses a key it already holds, so a code handed out twice is reported even when
        // both answers name the same room.
        if (!roomByCode.emplace(j["joinCode"], j["roomID"]).second) problems.push_back("twice: " + j["joinCode"].get<std::string>());
      }
    });
  for (auto& c : clients) c.join();
  EXPECT_TRUE(problems.empty()) << problems.size() << " problems, the first: " << problems.front();
  // 8 threads times 40 requests, each with a code of its own.
  EXPECT_EQ(roomByCode.size(), 320u);
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  for (const auto& [code, room] : roomByCode) {
    ASSERT_EQ(directory->ResolveJoinCode(code, now), room) << code;
  }
  // Either server finds a session the other created, and a report sent to one is in the store
  // they share.
  const auto& [code, room] = *roomByCode.begin();
  FetchResult found = Fetch(a.url() + "/functions/get-game-session-info?joinCode=" + code);
  ASSERT_EQ(found.status, 200);
  EXPECT_EQ(nlohmann::json::parse(found.body)["roomID"], room);
  EXPECT_EQ(Report(b, "shared-1").status, 200);
  EXPECT_TRUE(StoredReports().count("shared-1"));
}

TEST_F(PostgresFleet, TheServersRideOutPostgresStoppingAndStartingUnderLoad) {
  ContentServerProcess server(dir / "root", ServerArgs());
  std::mutex mutex;
  std::set<std::string> acknowledged;
  std::map<long, int> statuses;
  std::string oddAnswer;  // the first answer that is neither 200 nor 503
  std::atomic<bool> stop{false};
  std::atomic<int> okAfterRestart{0};
  std::atomic<bool> restarted{false};
  std::vector<std::thread> clients;
  for (int t = 0; t < 4; ++t)
    clients.emplace_back([&, t] {
      for (int i = 0; !stop; ++i) {
        // Thread and round number make each id unique, so an acknowledged id stands for exactly
        // one report.
        const std::string id = "load-" + std::to_string(t) + "-" + std::to_string(i);
        FetchResult r = Report(server, id);
        FetchResult s = Fetch(server.url() + "/functions/create-game-session");
        std::lock_guard lock(mutex);
        ++statuses[r.status];
        ++statuses[s.status];
        for (const FetchResult* f : {&r, &s})
          if (oddAnswer.empty() && f->status != 200 && f->status != 503)
            oddAnswer = std::to_string(f->status) + " " + f->body + " " + f->error;
        // Only a 200 is a promise that the report was kept; refused ids are not checked against
        // the store.
        if (r.status == 200) acknowledged.insert(id);
        if (restarted && r.status == 200 && s.status == 200) ++okAfterRestart;
        if (r.status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  pg.Stop();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  {
    // While the database is gone the answers are quick refusals, not hangs.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Report(server, "while-gone").status, 503);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
  }
  ASSERT_EQ(pg.Start(), "");
  restarted = true;
  // Back without a restart of the content server (its backoff is at most 5 s).
  for (int i = 0; i < 600 && okAfterRestart < 10; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stop = true;
  // After the joins the maps and sets can be read without the mutex.
  for (auto& c : clients) c.join();
  EXPECT_GE(okAfterRestart.load(), 10);
  // Shows that the load really met the outage; without it the test could pass with no request
  // refused.
  EXPECT_GT(statuses[503], 0);
  for (const auto& [status, count] : statuses)
    EXPECT_TRUE(status == 200 || status == 503) << status << " x" << count << "; the first: " << oddAnswer;
  const std::set<std::string> stored = StoredReports();
  size_t missing = 0;
  // Adds one for each acknowledged id that is not in the table; extra stored ids do not count.
  for (const auto& id : acknowledged) missing += stored.count(id) == 0;
  EXPECT_EQ(missing, 0u) << "of " << acknowledged.size();
}

}  // namespace
}  // namespace gildrave::testing
