// The whole game headless against the real content server on loopback: catalogues, cut and
// bundle downloads, cutting, the auto player, the profile and the completion report.
#include "app/headless_campaign.h"

#include "content/content_settings.h"
#include "content/profile_db.h"
#include "platform/os/ids.h"
#include "platform/os/tcp.h"
#include "support/content_server_process.h"
#include "support/quiet_world.h"
#include "tools/camera_pose_listener.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace {

using namespace gildrave;

int CountReports(const fs::path& db, const std::string& puzzleId, std::string* userAgent) {
  sqlite3* h = nullptr;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return -1;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(h, "SELECT user_agent FROM puzzle_completions WHERE puzzle_id = ?", -1, &st, nullptr);
  sqlite3_bind_text(st, 1, puzzleId.c_str(), -1, SQLITE_TRANSIENT);
  int n = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    ++n;
    if (userAgent) *userAgent = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  }
  sqlite3_finalize(st);
  sqlite3_close(h);
  return n;
}

TEST(HeadlessCampaign, PlaysTheCampaignInOrderAndReportsEachCompletion) {
  fs::path dir = fs::temp_directory_path() / ("gildrave-campaign-" + engine::os::NewGuid());
  fs::create_directories(dir);
  fs::path db = dir / "server.db";
  {
    gildrave::testing::ContentServerProcess server(GILDRAVE_CONTENT_ROOT_DIR, {"--db", db.string()});
    engine::WorldOptions o = gildrave::testing::QuietWorldOptions(2);
    o.app.persistentDataPath = dir / "data";
    o.app.version = "0.1.0";
    o.app.deviceModel = "Test Device";
    o.app.isDevelopmentBuild = false;
    std::vector<std::string> lines;
    auto say = [&](const std::string& l) { lines.push_back(l); };
    {
      engine::World w(o);
      ContentSettings::Of(w).contentServerUrl = server.url();
      HeadlessCampaignOptions options;
      options.puzzles = 2;
      options.cameraPosePort = 0;
      auto played = PlayCampaignHeadless(w, options, say);
      ASSERT_EQ(played.size(), 2u);
      EXPECT_EQ(played[0].cutId, "crate-4");
      EXPECT_EQ(played[1].cutId, "totem-3");
      for (auto& p : played) {
        EXPECT_TRUE(p.completed) << p.cutId;
        EXPECT_EQ(p.snaps, p.pieces - 1) << p.cutId;
        EXPECT_GT(p.timeTaken, 0.f);
      }
    }
    // A second run goes on where the profile left off.
    {
      engine::World w(o);
      ContentSettings::Of(w).contentServerUrl = server.url();
      HeadlessCampaignOptions options;
      options.puzzles = 1;
      options.cameraPosePort = 0;
      auto played = PlayCampaignHeadless(w, options, say);
      ASSERT_EQ(played.size(), 1u);
      EXPECT_EQ(played[0].cutId, "windmill-5");
      EXPECT_TRUE(played[0].completed);
      ProfileDB profile(w);
      profile.Load();
      for (const char* id : {"crate-4", "totem-3", "windmill-5"}) EXPECT_TRUE(profile.HasBeenCompleted(id)) << id;
    }
    // The reports are sent without waiting for an answer: give the server a moment to store them.
    for (int i = 0; i < 200 && CountReports(db, "windmill-5", nullptr) < 1; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string agent;
  EXPECT_EQ(CountReports(db, "crate-4", &agent), 1);
  EXPECT_EQ(agent, "Gildrave/0.1.0 on Test Device");
  EXPECT_EQ(CountReports(db, "windmill-5", nullptr), 1);
  fs::remove_all(dir);
}

TEST(HeadlessCampaign, OfflineWithNothingStoredThereIsNothingToPlay) {
  fs::path dir = fs::temp_directory_path() / ("gildrave-campaign-" + engine::os::NewGuid());
  engine::WorldOptions o = gildrave::testing::QuietWorldOptions(1);
  o.app.persistentDataPath = dir;
  engine::World w(o);
  ContentSettings::Of(w).contentServerUrl = "http://127.0.0.1:9";  // nothing listens there
  HeadlessCampaignOptions options;
  options.stepTimeoutSeconds = 20;
  options.cameraPosePort = 0;
  // Offline with nothing stored: the catalogues are empty, so there is no campaign to play.
  auto played = PlayCampaignHeadless(w, options, [](const std::string&) {});
  EXPECT_TRUE(played.empty());
  fs::remove_all(dir);
}

// The game's main scene carries the camera pose listener: a capture device may stream its pose to
// any running game, headless too.
TEST(HeadlessCampaign, TheRunningGameAcceptsACameraPoseStream) {
  fs::path dir = fs::temp_directory_path() / ("gildrave-campaign-" + engine::os::NewGuid());
  engine::WorldOptions o = gildrave::testing::QuietWorldOptions(1);
  o.app.persistentDataPath = dir;
  engine::World w(o);
  ContentSettings::Of(w).contentServerUrl = "http://127.0.0.1:9";
  HeadlessCampaignOptions options;
  options.stepTimeoutSeconds = 20;
  options.cameraPosePort = 0;
  int64_t received = -1;
  auto streamOnce = [&](const std::string&) {
    CameraPoseListener* listener = w.FindFirst<CameraPoseListener>();
    if (received >= 0 || !listener) return;
    // The server thread answers while this frame waits (bounded by the wall clock).
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto until = [&](auto done) {
      while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::yield();
      return done();
    };
    if (!until([&] { return listener->listeningPort() != 0; })) return;
    auto client = engine::os::TcpConnection::Connect("127.0.0.1", listener->listeningPort());
    std::string packet(32, '\0');
    const uint32_t magic = CameraPoseListener::PACKETMAGIC;
    for (int i = 0; i < 4; ++i) packet[i] = static_cast<char>((magic >> (8 * i)) & 0xff);
    const float w = 1.f;  // the identity rotation (little-endian float at offset 28)
    std::memcpy(packet.data() + 28, &w, 4);
    client.Write(packet.data(), packet.size());
    until([&] { return listener->packetsReceived() == 1; });
    received = listener->packetsReceived();
  };
  PlayCampaignHeadless(w, options, streamOnce);
  EXPECT_EQ(received, 1);
  EXPECT_FALSE(w.FindFirst<CameraPoseListener>()) << "it goes with the main scene";
  fs::remove_all(dir);
}

}  // namespace
