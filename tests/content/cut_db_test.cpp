// CutDB against the real content server: catalogue, local cuts, the cut-file cache.
#include "content/cut_db.h"

#include "store/db_util.h"
#include "platform/os/ids.h"
#include "support/content_server_process.h"
#include "support/content_world.h"

#include <gtest/gtest.h>

namespace gildrave::testing {
namespace {

// Follows cuts through CutDB, from the catalogue on a content server to the merged list and the
// files on disk. The fixture fills a server root with a catalogue and cut files, and each test
// pairs a ContentWorld, which holds the local and cached files, with a CutDB on it. Init has to
// run before cuts are looked up. Results are read back from the list, the folders and the log, and
// stopping the server or giving a dead address shows what works offline.
std::string CutFile(const std::string& id, int slicers) {
  std::string s = R"({"id":")" + id + R"(","modelId":"box","name":")" + id + R"(","slicers":[)";
  // The comma goes before each slicer but the first, so 2 slicers give s0,s1 and 0 give an empty
  // but valid array. Local cuts take their piece count from this number.
  for (int i = 0; i < slicers; ++i)
    s += std::string(i ? "," : "") + R"({"name":"s)" + std::to_string(i) +
         R"(","volumes":[{"type":"sphere","position":{"x":0,"y":0,"z":0},"rotation":{"x":0,"y":0,"z":0,"w":1},"scale":{"x":1,"y":1,"z":1}}]})";
  return s + "]}";
}

class CutDBTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Most entries test a rule. The game here is version 1.4.0, so "old" is hidden although its
    // maxVersion is equal: that bound is exclusive. The campaign "later" is hidden as 1.4.0 is
    // below 1.5. "mine" meets a local cut of the same id, and "../escape" has a working URL but an
    // id that cannot be a folder name.
    WriteFile(root / "cutdb.json", R"({
      "cutInfos": [
        {"id": "easy", "modelId": "box", "name": "Easy", "pieceCount": 4, "cutDataUrl": "{{CONTENT_BASE_URL}}/cuts/easy.json"},
        {"id": "old", "modelId": "box", "maxVersion": "1.4.0", "cutDataUrl": "{{CONTENT_BASE_URL}}/cuts/old.json"},
        {"id": "mine", "modelId": "box", "name": "Official", "cutDataUrl": "{{CONTENT_BASE_URL}}/cuts/mine.json"},
        {"id": "hard", "modelId": "engine", "name": "Hard", "cutDataUrl": "{{CONTENT_BASE_URL}}/cuts/hard.json"},
        {"id": "../escape", "modelId": "box", "cutDataUrl": "{{CONTENT_BASE_URL}}/cuts/easy.json"}
      ],
      "campaignInfos": [
        {"id": "one-button", "cutIds": ["easy", "hard"]},
        {"id": "later", "minVersion": "1.5", "cutIds": ["easy"]}
      ]})");
    for (const char* id : {"easy", "old", "mine", "hard"}) WriteFile(root / ("cuts/" + std::string(id) + ".json"), CutFile(id, 2));
  }
  static std::vector<std::string> Ids(const CutDB& db) {
    std::vector<std::string> ids;
    for (const auto& c : db.cutInfos) ids.push_back(c.id);
    return ids;
  }
  // With the error code a missing folder gives an empty list instead of an exception. Sorting is
  // needed because directory order is unspecified.
  static std::vector<std::string> Files(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  TempDir root{"cutdb-root"};
};

TEST_F(CutDBTest, InitMergesLocalCutsAndFetchesOfficialCutFiles) {
  ContentServerProcess server(root.path());
  ContentWorld w(server.url());
  // Three slicers against the two of the official file, so a piece count of 3 shows that the local
  // cut won.
  WriteFile(w.gildrave() / "cuts/mine.json", CutFile("mine", 3));
  WriteFile(w.gildrave() / "cuts/five.json", CutFile("five", 5));
  WriteFile(w.gildrave() / "cuts/notes.txt", "not a cut");
  CutDB db(w.world);
  EXPECT_EQ(db.cutDbUrl, server.url() + "/cutdb.json");
  w.Run(db.Init());
  ASSERT_TRUE(db.Ready);
  // The hidden cut is gone, the local "mine" replaced the official one in place, local cuts
  // without a piece count take their number of slicers.
  EXPECT_EQ(Ids(db), (std::vector<std::string>{"easy", "mine", "hard", "../escape", "five"}));
  EXPECT_TRUE(db.Get("mine").isLocal);
  EXPECT_TRUE(db.Get("mine").IsEditable());
  EXPECT_EQ(db.Get("mine").pieceCount, 3);
  EXPECT_EQ(db.Get("five").pieceCount, 5);
  EXPECT_EQ(db.Get("five").cutDataPath, (w.gildrave() / "cuts/five.json").string());
  ASSERT_EQ(db.campaignInfos.size(), 1u);
  EXPECT_EQ(db.GetCampaign("one-button")->cutIds, (std::vector<std::string>{"easy", "hard"}));
  EXPECT_EQ(db.CutsFor("engine").size(), 1u);

  // Official cut files land under their URL's hash; the invalid id never becomes a folder.
  const std::string easyUrl = server.url() + "/cuts/easy.json";
  EXPECT_EQ(db.Get("easy").cutDataPath,
            (w.gildrave() / "cache/cuts/easy" / (engine::os::Xxh3_128Hex(easyUrl) + ".json")).string());
  EXPECT_EQ(ReadAll(db.Get("easy").cutDataPath), CutFile("easy", 2));
  EXPECT_TRUE(db.IsCutAvailable("hard"));
  // The entry stays in the list, but its file is not stored, so the cut can be seen and not used.
  EXPECT_FALSE(db.IsCutAvailable("../escape"));
  EXPECT_EQ(Files(w.gildrave() / "cache/cuts"), (std::vector<std::string>{"easy", "hard"}));
  EXPECT_FALSE(std::filesystem::exists(w.gildrave() / "cache/escape"));
  // The file exists on the server, so its absence from the log means it was not requested.
  EXPECT_EQ(server.log().find("old.json"), std::string::npos);

  // The inner catch checks the message and throws again, so that the outer check still sees the
  // exception's type.
  EXPECT_THROW(
      {
        try {
          db.Get("nope");
        } catch (const std::invalid_argument& e) {
          EXPECT_STREQ(e.what(), "No Cut found with id 'nope'");
          throw;
        }
      },
      std::invalid_argument);
  EXPECT_THROW(db.IsCutAvailable("nope"), std::invalid_argument);
}

TEST_F(CutDBTest, CachedFilesAreKeptUntilANewVersionIsStored) {
  ContentServerProcess server(root.path());
  ContentWorld w(server.url());
  const std::string easyUrl = server.url() + "/cuts/easy.json";
  const auto folder = w.gildrave() / "cache/cuts/easy";
  CutDB db(w.world);
  w.Run(db.Init());
  const std::string current = engine::os::Xxh3_128Hex(easyUrl) + ".json";
  // Named to sort after every hex hash, so that the listings below have one order.
  WriteFile(folder / "older.json", "older version");

  // Cached under the current hash: not fetched again, and the older file stays.
  w.Run(db.EnsureCutIsAvailable("easy"));
  EXPECT_EQ(Files(folder), (std::vector<std::string>{current, "older.json"}));

  // The catalogue moves the cut to a URL that fails: nothing is removed, the cut is unavailable.
  CutInfo moved = db.Get("easy");
  moved.cutDataUrl = server.url() + "/cuts/missing.json";
  moved.cutDataPath.clear();
  // Entry 0 is "easy", as the list keeps catalogue order. The path was cleared above, so the cut
  // can become available only through the new URL.
  db.cutInfos[0] = moved;
  w.Run(db.EnsureCutIsAvailable("easy"));
  EXPECT_FALSE(db.IsCutAvailable("easy"));
  EXPECT_EQ(Files(folder), (std::vector<std::string>{current, "older.json"}));
  EXPECT_EQ(w.log->CountContaining("[CutDB] Error downloading cut: Error getting " + moved.cutDataUrl), 1);

  // A new version that is not a cut file is refused the same way.
  WriteFile(root / "cuts/broken.json", "[[[");
  db.cutInfos[0].cutDataUrl = server.url() + "/cuts/broken.json";
  w.Run(db.EnsureCutIsAvailable("easy"));
  EXPECT_EQ(Files(folder).size(), 2u);

  // A new version that arrives replaces every older file, and only after it was stored.
  db.cutInfos[0].cutDataUrl = server.url() + "/cuts/hard.json";
  // The file's own id is "hard", yet it is stored under "easy": the folder follows the catalogue's
  // id and the file name the hash of the URL.
  w.Run(db.EnsureCutIsAvailable("easy"));
  const std::string fresh = engine::os::Xxh3_128Hex(server.url() + "/cuts/hard.json") + ".json";
  EXPECT_EQ(Files(folder), std::vector<std::string>{fresh});
  EXPECT_EQ(db.Get("easy").cutDataPath, (folder / fresh).string());
  EXPECT_EQ(w.log->Count("[CutDB] Removing old cached file " + (folder / "older.json").string()), 1);
  EXPECT_EQ(w.log->Count("[CutDB] Removing old cached file " + (folder / current).string()), 1);
}

TEST_F(CutDBTest, OfflineTheStoredCatalogueAndCachedFilesServe) {
  auto server = std::make_unique<ContentServerProcess>(root.path());
  ContentWorld w(server->url());
  CutDB db(w.world);
  w.Run(db.Init());
  server.reset();
  w.log->Clear();
  // The same world keeps what the first Init stored. The failed refresh is logged, not thrown, and
  // Ready is still set.
  w.Run(db.Init());
  EXPECT_TRUE(db.Ready);
  EXPECT_EQ(w.log->CountContaining("[CutDB] Error refreshing CutDB: Error getting "), 1);
  EXPECT_TRUE(db.IsCutAvailable("easy"));
  EXPECT_TRUE(db.IsCutAvailable("hard"));
}

TEST_F(CutDBTest, SaveAppendsOrReplacesInPlaceAndDeleteRemoves) {
  // No server is started for this address and nothing is stored yet, so Init ends ready with an
  // empty list.
  ContentWorld w("http://127.0.0.1:1");
  CutDB db(w.world);
  w.Run(db.Init());
  EXPECT_TRUE(db.Ready);
  EXPECT_TRUE(db.cutInfos.empty());
  CutData a;
  a.id = "a";
  a.name = "first";
  CutData b;
  b.id = "b";
  db.Save(a);
  db.Save(b);
  a.name = "renamed";
  db.Save(a);
  EXPECT_EQ(Ids(db), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(db.Get("a").name, "renamed");
  EXPECT_TRUE(db.Get("a").isLocal);
  EXPECT_EQ(DBUtil::Read<CutData>(w.gildrave() / "cuts/a.json").name, "renamed");
  // The path is known to the entry in memory but is not written into the cut's file.
  EXPECT_EQ(ReadAll(w.gildrave() / "cuts/a.json").find("cutDataPath"), std::string::npos);
  CutData evil;
  evil.id = "../../evil";
  // Such an id would lead out of the cuts folder. The refused cut leaves no entry either, as the
  // list after the delete shows.
  EXPECT_THROW(db.Save(evil), std::invalid_argument);
  db.Delete("a");
  EXPECT_EQ(Ids(db), std::vector<std::string>{"b"});
  EXPECT_FALSE(std::filesystem::exists(w.gildrave() / "cuts/a.json"));
  EXPECT_THROW(db.Delete("a"), std::invalid_argument);
}

}  // namespace
}  // namespace gildrave::testing
