// ProfileDB: loading and migration, recording, the campaign, and the completion report as the
// content server stores it.
#include "content/profile_db.h"

#include "content/cut_db.h"
#include "store/db_util.h"
#include "support/content_server_process.h"
#include "support/content_world.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <regex>

namespace gildrave::testing {
namespace {

// These tests drive ProfileDB through its stored profiledb.json: a test writes or omits the file,
// calls Load, records events, and reads the file back through DBUtil to see what was saved. Load
// comes first in each case, since it creates the profileInfo that recording and the campaign
// lookup work on. The last test also follows a completion out to a content server process and
// reads the report from that server's database. The pattern here checks the form of a converted
// event's date, as its value depends on when the test runs.
const std::regex kDate("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}");

// The old form has no version number and lists only puzzle ids. Conversion turns each non-empty id
// into a completion event in the same order, so three entries become two events.
TEST(ProfileDBTest, AVersionOneFileIsConvertedOnLoad) {
  ContentWorld w;
  WriteFile(w.gildrave() / "profiledb.json", R"({"profileInfo": {"completedPuzzles": ["first", "", "third"]}})");
  ProfileDB db(w.world);
  db.Load();
  ASSERT_TRUE(db.profileInfo);
  ASSERT_EQ(db.profileInfo->completionEvents.size(), 2u);
  EXPECT_EQ(db.profileInfo->completionEvents[0].puzzleId, "first");
  EXPECT_EQ(db.profileInfo->completionEvents[1].puzzleId, "third");
  // The old file held neither times nor dates, so the time becomes 0 and the date is filled in
  // with a well-formed value.
  for (const auto& e : db.profileInfo->completionEvents) {
    EXPECT_FLOAT_EQ(e.timeTaken, 0.f);
    EXPECT_TRUE(std::regex_match(e.date, kDate)) << e.date;
  }
  EXPECT_TRUE(db.profileInfo->openingEvents.empty());
  // Saved at once as version 2.
  auto stored = DBUtil::Read<ProfileDBJson>(w.gildrave() / "profiledb.json");
  EXPECT_EQ(stored.version, 2);
  EXPECT_EQ(stored.profileInfo.completionEvents.size(), 2u);
  EXPECT_TRUE(db.HasBeenCompleted("third"));
  // The empty entry was dropped during conversion and did not become an event with an empty id.
  EXPECT_FALSE(db.HasBeenCompleted(""));

  // Loading the converted file uses it as it is.
  ProfileDB again(w.world);
  // Both ProfileDB objects write to the same world's log, and the first Load has already logged a
  // save.
  w.log->Clear();
  again.Load();
  EXPECT_EQ(again.profileInfo->completionEvents.size(), 2u);
  EXPECT_EQ(w.log->CountContaining("[ProfileDB] Saving ProfileDB"), 0);
}

// A missing file is a normal first start: Load gives an empty profile in memory, and the file
// appears with the first recorded event.
TEST(ProfileDBTest, NoFileWritesNothingUntilTheFirstEvent) {
  ContentWorld w;
  ProfileDB db(w.world);
  db.Load();
  EXPECT_FALSE(std::filesystem::exists(w.gildrave() / "profiledb.json"));
  EXPECT_TRUE(db.profileInfo && db.profileInfo->openingEvents.empty());
  db.RecordPuzzleOpen("easy");
  EXPECT_EQ(w.log->Count("[ProfileDB] Recording opening of puzzle easy"), 1);
  auto stored = DBUtil::Read<ProfileDBJson>(w.gildrave() / "profiledb.json");
  EXPECT_EQ(stored.version, 2);
  ASSERT_EQ(stored.profileInfo.openingEvents.size(), 1u);
  EXPECT_EQ(stored.profileInfo.openingEvents[0].puzzleId, "easy");
  EXPECT_TRUE(db.HasBeenOpened("easy"));
  // Reset clears the stored file as well as memory, so the events do not come back on the next
  // Load.
  db.Reset();
  EXPECT_FALSE(db.HasBeenOpened("easy"));
  EXPECT_TRUE(DBUtil::Read<ProfileDBJson>(w.gildrave() / "profiledb.json").profileInfo.openingEvents.empty());
}

TEST(ProfileDBTest, AnUnreadableFileIsReplacedAndKeptAside) {
  ContentWorld w;
  WriteFile(w.gildrave() / "profiledb.json", "{");
  ProfileDB db(w.world);
  db.Load();
  // A single Load logs the error twice, so the exact count would change if the file were read or
  // reported a different number of times.
  EXPECT_EQ(w.log->CountContaining("Error loading " + (w.gildrave() / "profiledb.json").string()), 2);
  EXPECT_TRUE(db.profileInfo->completionEvents.empty());
  // Unlike the case of a missing file, a fresh version 2 file is written during Load, before any
  // event is recorded.
  EXPECT_EQ(DBUtil::Read<ProfileDBJson>(w.gildrave() / "profiledb.json").version, 2);
  EXPECT_EQ(ReadAll(w.gildrave() / "profiledb.json.unreadable"), "{");

  // A second unreadable file is kept beside the first, and so is one whose usual name is taken by
  // something that cannot be replaced; what the game then records goes into a fresh file.
  WriteFile(w.gildrave() / "profiledb.json", "second");
  // A new object stands for the next start of the game, as each one reads the file again in Load.
  ProfileDB again(w.world);
  again.Load();
  // A folder takes the name that comes next. The second file went to ".1", so the third has to
  // pass over ".2" and ends up at ".3".
  std::filesystem::create_directories(w.gildrave() / "profiledb.json.unreadable.2");
  WriteFile(w.gildrave() / "profiledb.json", "third");
  ProfileDB third(w.world);
  third.Load();
  third.RecordPuzzleOpen("easy");
  EXPECT_EQ(ReadAll(w.gildrave() / "profiledb.json.unreadable"), "{");
  EXPECT_EQ(ReadAll(w.gildrave() / "profiledb.json.unreadable.1"), "second");
  EXPECT_EQ(ReadAll(w.gildrave() / "profiledb.json.unreadable.3"), "third");
  EXPECT_TRUE(DBUtil::Read<ProfileDBJson>(w.gildrave() / "profiledb.json").profileInfo.openingEvents.size() == 1);
}

TEST(ProfileDBTest, TheNextCampaignPuzzleIsTheFirstUncompletedListedCut) {
  ContentWorld w;
  CutDB cuts(w.world);
  ProfileDB db(w.world);
  db.Load();
  // Without a campaign the result is empty rather than an error.
  EXPECT_FALSE(db.GetNextCampaignPuzzle(cuts));
  for (const char* id : {"a", "b"}) {
    CutInfo c;
    c.id = id;
    cuts.cutInfos.push_back(c);
  }
  CampaignInfo campaign;
  campaign.id = "one-button";
  // "unknown" has no matching CutInfo. It is skipped between "a" and "b", and it does not keep the
  // campaign open once both are completed.
  campaign.cutIds = {"a", "unknown", "b"};
  cuts.campaignInfos.push_back(campaign);
  EXPECT_EQ(db.GetNextCampaignPuzzle(cuts)->id, "a");
  // The completion is found by puzzle id; the seconds and the number of players have no effect on
  // which cut comes next.
  db.RecordPuzzleComplete("a", 10, 1);
  EXPECT_EQ(db.GetNextCampaignPuzzle(cuts)->id, "b");
  db.RecordPuzzleComplete("b", 10, 1);
  EXPECT_FALSE(db.GetNextCampaignPuzzle(cuts));
}

// Reads the server's database through a separate read-only connection and returns body and user
// agent in insertion order. If the query cannot be prepared the result is empty, so callers check
// the row count before indexing. Each text is copied into a string at once, because SQLite's
// pointers last only until the next step or finalize.
std::vector<std::pair<std::string, std::string>> StoredReports(const std::filesystem::path& file) {
  sqlite3* h = nullptr;
  sqlite3_open_v2(file.c_str(), &h, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* s = nullptr;
  std::vector<std::pair<std::string, std::string>> rows;
  if (sqlite3_prepare_v2(h, "SELECT body, user_agent FROM puzzle_completions ORDER BY id", -1, &s, nullptr) == SQLITE_OK)
    while (sqlite3_step(s) == SQLITE_ROW)
      rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)),
                        reinterpret_cast<const char*>(sqlite3_column_text(s, 1)));
  sqlite3_finalize(s);
  sqlite3_close(h);
  return rows;
}

TEST(ProfileDBTest, CompletionsAreReportedOnceExceptInDevelopmentBuilds) {
  TempDir root("profile-root");
  auto file = root / "server.db";
  ContentServerProcess server(root.path(), {"--db", file.string()});
  ContentWorld w(server.url());
  ProfileDB db(w.world);
  db.Load();

  w.world.app().isDevelopmentBuild = true;
  db.RecordPuzzleComplete("dev-cut", 5, 1);
  w.world.StepFrames(20);
  EXPECT_TRUE(db.HasBeenCompleted("dev-cut"));
  EXPECT_EQ(w.web->activeCount(), 0u);

  w.world.app().isDevelopmentBuild = false;
  db.RecordPuzzleComplete("cut-1", 61.5f, 2);
  EXPECT_EQ(w.log->Count("[ProfileDB] Recording completion of puzzle cut-1 in 61.5 seconds"), 1);
  ASSERT_TRUE(w.StepUntil([&] { return w.log->Contains("log-puzzle-completed API result"); }));
  EXPECT_EQ(w.log->Count("[ProfileDB] log-puzzle-completed API result: 200"), 1);
  server.Stop();
  auto rows = StoredReports(file);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].first, R"({"id":"cut-1","playerSolvingTimeInSeconds":61.5,"numberOfPlayersAtSolving":2})");
  EXPECT_EQ(rows[0].second, "Gildrave/1.4.0 on Test Device");

  // A server that announces an endless answer: the report ends at once instead of waiting for it.
  {
    RawHttpServer endless("HTTP/1.1 200 OK\r\nContent-Length: 1000000000000\r\n\r\n{", /*hold=*/true);
    ContentWorld hostile(endless.url());
    ProfileDB other(hostile.world);
    other.Load();
    other.RecordPuzzleComplete("cut-3", 1, 1);
    ASSERT_TRUE(hostile.StepUntil([&] { return hostile.log->Contains("log-puzzle-completed API result"); }));
    EXPECT_EQ(hostile.web->activeCount(), 0u);
    EXPECT_TRUE(other.HasBeenCompleted("cut-3"));
  }

  // No server: the completion is still recorded; the report's failure shows in its log line only.
  db.RecordPuzzleComplete("cut-2", 1, 1);
  ASSERT_TRUE(w.StepUntil([&] { return w.log->Contains("API result: 0"); }));
  EXPECT_TRUE(db.HasBeenCompleted("cut-2"));
}

}  // namespace
}  // namespace gildrave::testing
