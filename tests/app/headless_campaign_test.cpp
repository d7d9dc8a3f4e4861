// The whole game headless against the real content server on loopback: catalogues, cut and
// bundle downloads, cutting, the auto player, the profile and the completion report.
#include "app/headless_campaign.h"

#include "content/content_settings.h"
#include "content/profile_db.h"
#include "platform/os/ids.h"
#include "support/content_server_process.h"
#include "support/quiet_world.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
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
  // Offline with nothing stored: the catalogues are empty, so there is no campaign to play.
  auto played = PlayCampaignHeadless(w, options, [](const std::string&) {});
  EXPECT_TRUE(played.empty());
  fs::remove_all(dir);
}

}  // namespace
