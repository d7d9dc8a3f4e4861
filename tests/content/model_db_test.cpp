// ModelDB against the real content server: refresh, offline use, version windows, environments,
// series and bundle download progress.
#include "content/model_db.h"

#include "content/bundle_utils.h"
#include "support/content_server_process.h"
#include "support/content_world.h"
#include "support/test_models.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

namespace gildrave::testing {
namespace {

// These tests run ModelDB::Init against a real content server process and check the catalogue it
// builds, what it leaves on disk and what it logs. A test usually writes either the served
// modeldb.json in the fixture's root or the stored one in the world's own folder, runs Init to its
// end, and reads modelInfos, seriesInfos and the log counts. The later tests place a stored
// catalogue whose bundle addresses point at servers that stall or cut off, then follow
// StartDownload and GetDownloadProgress. The log keeps adding up within one world, so it is
// cleared before a step is counted by itself.
const std::filesystem::path kBox = testing::kBoxModel;

// A catalogue for application version 1.4.0.
const char* kModelDb = R"({
  "updateURL": "{{CONTENT_BASE_URL}}/modeldb.json",
  "modelInfos": [
    {"id": "box", "name": "Box one", "seriesId": "shapes", "androidURL": "{{CONTENT_BASE_URL}}/bundles/box.glb"},
    {"id": "engine", "name": "Engine old", "seriesId": "machines", "minVersion": "1.0", "maxVersion": "1.5"},
    {"id": "engine", "name": "Engine new", "seriesId": "machines", "minVersion": "1.4.0", "environmentId": "hall"},
    {"id": "future", "seriesId": "shapes", "minVersion": "2.0"},
    {"id": "retired", "seriesId": "shapes", "maxVersion": "1.4"},
    {"id": "lost", "seriesId": "nowhere", "environmentId": "attic"},
    {"id": "box", "name": "Box two", "seriesId": "shapes", "androidURL": "{{CONTENT_BASE_URL}}/bundles/box.glb",
     "windowsURL": "{{CONTENT_BASE_URL}}/bundles/box-win.glb", "maxEdgeLength": 0.25}
  ],
  "seriesInfos": [
    {"id": "shapes", "name": "Shapes"}, {"id": "machines", "name": "Machines"},
    {"id": "empty", "name": "Empty"}, {"id": "hidden", "maxVersion": "1.0"}
  ],
  "environmentInfos": [
    {"id": "hall", "name": "Hall", "androidURL": "{{CONTENT_BASE_URL}}/bundles/hall.glb", "windowsURL": "w"}
  ]
})";

// Holds the folder that the content server publishes. The servers and worlds are locals of each
// test body, so they are gone before this folder is removed.
class ModelDBTest : public ::testing::Test {
 protected:
  // The box and hall bundles are copies of the same model file, so tests can tell them apart by
  // address but not by content.
  void SetUp() override {
    WriteFile(root / "modeldb.json", kModelDb);
    std::filesystem::create_directories(root / "bundles");
    std::filesystem::copy_file(kBox, root / "bundles/box.glb");
    std::filesystem::copy_file(kBox, root / "bundles/hall.glb");
  }
  TempDir root{"modeldb-root"};
};

// Joins id and name because several records share an id: "box/Box two" shows which of them won. A
// record with no name gives a bare slash, as in "lost/".
std::vector<std::string> Ids(const std::vector<ModelInfo>& models) {
  std::vector<std::string> ids;
  for (const auto& m : models) ids.push_back(m.id + "/" + m.name);
  return ids;
}

TEST_F(ModelDBTest, InitRefreshesTheStoredFileAndBuildsTheVersionFilteredCatalogue) {
  ContentServerProcess server(root.path());
  ContentWorld w(server.url());
  ModelDB db(w.world);
  w.Run(db.Init());
  ASSERT_TRUE(db.Ready);
  // The stored file is the served text, unchanged.
  std::string served = ReadAll(root / "modeldb.json");
  // Repeats what the server does when it sends the catalogue, one placeholder at a time. The 20 is
  // the length of the placeholder with its braces.
  for (size_t at; (at = served.find("{{CONTENT_BASE_URL}}")) != std::string::npos;)
    served.replace(at, 20, server.url());
  // The comparison covers the whole text, so records hidden from this version, such as "future",
  // must stay in the stored file. Filtering happens when the catalogue is built, not when it is
  // saved.
  EXPECT_EQ(ReadAll(w.gildrave() / "modeldb.json"), served);

  // One model per id at its first position with its last visible content; windows applied.
  EXPECT_EQ(Ids(db.modelInfos), (std::vector<std::string>{"box/Box two", "engine/Engine new", "lost/"}));
  // The value 0.25 appears only in the second "box" record, which shows that the later record's
  // content is used although the entry keeps the first one's place.
  EXPECT_FLOAT_EQ(db.GetById("box").maxEdgeLength, 0.25f);
  // The model names only the environment id; its bundle address is looked up in environmentInfos.
  // "hall" has both addresses, and the androidURL is the one expected.
  EXPECT_EQ(db.GetById("engine").environmentBundleURL, server.url() + "/bundles/hall.glb");
  // An unknown environment does not drop the model. It stays in the catalogue without an
  // environment bundle, and one log line names both ids.
  EXPECT_EQ(db.GetById("lost").environmentBundleURL, "");
  EXPECT_EQ(w.log->Count("[ModelDB] Model 'lost' references unknown environment 'attic'"), 1);
  // An id outside its version window acts like an unknown id. The lower bound is inclusive, as
  // "Engine new" starts at 1.4.0 and is visible; the upper bound is exclusive, as "retired" ends
  // at 1.4 and is not.
  EXPECT_THROW(db.GetById("future"), std::invalid_argument);
  EXPECT_EQ(db.GetBySeriesId("machines").size(), 1u);

  // Counts cover the final models, so the two "engine" records add one to "machines". A series
  // without models stays with 0, "hidden" is removed by its own window, and the series that "lost"
  // names is not created.
  std::vector<std::pair<std::string, int>> series;
  for (const auto& s : db.seriesInfos) series.emplace_back(s.id, s.modelCount);
  EXPECT_EQ(series, (std::vector<std::pair<std::string, int>>{{"shapes", 1}, {"machines", 1}, {"empty", 0}}));

  EXPECT_EQ(w.log->Count("[ModelDB] Refreshing ModelDB from " + server.url() + "/modeldb.json"), 1);
  // One Init logs loading twice but refreshing once, even when no stored file was there at the
  // start.
  EXPECT_EQ(w.log->Count("[ModelDB] Loading ModelDB from " + (w.gildrave() / "modeldb.json").string()), 2);
}

TEST_F(ModelDBTest, OfflineAndInvalidDocumentsKeepTheStoredCatalogue) {
  // Gzip answers send the first download through the decompression path, which the log count below
  // confirms.
  ContentServerProcess server(root.path(), {"--gzip"});
  ContentWorld w(server.url());
  ModelDB db(w.world);
  w.Run(db.Init());
  const std::string stored = ReadAll(w.gildrave() / "modeldb.json");
  // Sets the baseline of three models. The later steps would prove nothing if the first refresh
  // had already failed.
  ASSERT_EQ(db.modelInfos.size(), 3u);
  EXPECT_EQ(w.log->Count("[JsonDownload] Ungzipping server response"), 1);

  // The server publishes a broken document: the stored file stays as it was.
  WriteFile(root / "modeldb.json", R"({"modelInfos": [ {"id": )");
  // Without this the counts below would include lines from the first Init.
  w.log->Clear();
  w.Run(db.Init());
  EXPECT_EQ(ReadAll(w.gildrave() / "modeldb.json"), stored);
  EXPECT_EQ(db.modelInfos.size(), 3u);
  // Matched by its beginning because the parser's own message follows the colon.
  EXPECT_EQ(w.log->CountContaining("[ModelDB] Error parsing received JSON: "), 1);

  // No server at all: the same catalogue, still ready.
  server.Stop();
  w.log->Clear();
  w.Run(db.Init());
  EXPECT_TRUE(db.Ready);
  EXPECT_EQ(db.modelInfos.size(), 3u);
  // A failed transfer is logged under the same prefix as a parse error, so the text after it is
  // what separates this case from the broken document.
  EXPECT_EQ(w.log->CountContaining("[ModelDB] Error parsing received JSON: Error getting " + server.url()), 1);
}

TEST_F(ModelDBTest, NoFileAndNoNetworkGivesAnEmptyReadyCatalogue) {
  // The test relies on nothing listening on this loopback port, so the request fails without
  // leaving the machine.
  ContentWorld w("http://127.0.0.1:1");
  ModelDB db(w.world);
  w.Run(db.Init());
  EXPECT_TRUE(db.Ready);
  EXPECT_TRUE(db.modelInfos.empty());
  // With no stored file there is no updateURL to read, so the refresh address is the content
  // server's address plus /modeldb.json.
  EXPECT_EQ(w.log->Count("[ModelDB] Refreshing ModelDB from http://127.0.0.1:1/modeldb.json"), 1);
  // The failed refresh must not leave an empty or partial file, which the next start would read as
  // a catalogue.
  EXPECT_FALSE(std::filesystem::exists(w.gildrave() / "modeldb.json"));
}

TEST_F(ModelDBTest, AnEmptyUpdateUrlStopsRefreshes) {
  ContentServerProcess server(root.path());
  ContentWorld w(server.url());
  // The server is running and publishes a different catalogue, so finding just "kept" afterwards
  // shows that no download replaced this file.
  WriteFile(w.gildrave() / "modeldb.json", R"({"updateURL": "", "modelInfos": [{"id": "kept"}]})");
  ModelDB db(w.world);
  w.Run(db.Init());
  EXPECT_EQ(w.log->Count("[ModelDB] Empty updateURL in " + (w.gildrave() / "modeldb.json").string() +
                         ", not downloading update"),
            1);
  EXPECT_EQ(Ids(db.modelInfos), (std::vector<std::string>{"kept/"}));
}

TEST_F(ModelDBTest, AFullDiskKeepsTheStoredFileAndLogsTheFailure) {
  // Started before the file size limit is set. A child process inherits such limits, so a later
  // start would restrict the server as well.
  ContentServerProcess server(root.path());
  ContentWorld w(server.url());
  WriteFile(w.gildrave() / "modeldb.json", R"({"updateURL": ")" + server.url() + R"(/modeldb.json", "modelInfos": [{"id": "old"}]})");
  const std::string before = ReadAll(w.gildrave() / "modeldb.json");
  // No file may grow: every write fails as on a full disk (permissions alone do not stop root).
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  // Exceeding the limit raises SIGXFSZ, which ends the process by default. When it is ignored, the
  // write call returns an error that the code under test can handle.
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit none = old;
  // Only the soft limit drops to zero. The hard limit is kept, so the process may raise the soft
  // one again without special rights.
  none.rlim_cur = 0;
  setrlimit(RLIMIT_FSIZE, &none);
  ModelDB db(w.world);
  w.Run(db.Init());
  // Both settings apply to the whole test process, so they are restored before anything is
  // checked. An assertion that returned early above this point would leave later tests unable to
  // write files.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous);
  EXPECT_EQ(ReadAll(w.gildrave() / "modeldb.json"), before);
  EXPECT_EQ(w.log->CountContaining("[ModelDB] Error parsing received JSON: "), 1);
  EXPECT_EQ(Ids(db.modelInfos), (std::vector<std::string>{"old/"}));
  // Nothing half-written is left beside the file.
  int files = 0;
  // The stored catalogue itself is the one file expected, so a leftover temporary file would make
  // the count 2.
  for (auto& e : std::filesystem::directory_iterator(w.gildrave())) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1);
}

TEST_F(ModelDBTest, DownloadProgressAcrossModelAndEnvironmentBundles) {
  // The environment bundle's server sends half of it and then stalls.
  std::string hall = ReadAll(kBox);
  // Stalling at a known point holds the download at one half, which gives the progress checks
  // below a fixed number to compare.
  RawHttpServer stalled(RawHttpServer::Answer(hall, {}, hall.size() / 2), true);
  ContentServerProcess server(root.path());
  ContentWorld w(server.url());
  // The empty updateURL keeps Init from replacing this catalogue with the one the server
  // publishes.
  WriteFile(w.gildrave() / "modeldb.json", R"({"updateURL": "", "modelInfos": [
      {"id": "box", "androidURL": ")" + server.url() + R"(/bundles/box.glb", "environmentId": "hall"},
      {"id": "bare"}],
    "environmentInfos": [{"id": "hall", "androidURL": ")" + stalled.url() + R"(/hall.glb"}]})");
  ModelDB db(w.world);
  w.Run(db.Init());
  EXPECT_FLOAT_EQ(db.GetDownloadProgress("bare"), 1.f);  // no bundles at all
  // -1 means that at least one needed bundle is neither cached nor being downloaded. It is
  // distinct from 0, which would be a download that has just begun.
  EXPECT_FLOAT_EQ(db.GetDownloadProgress("box"), -1.f);
  EXPECT_THROW(db.GetDownloadProgress("nope"), std::invalid_argument);

  // Cache the model bundle only: the environment is neither cached nor downloading.
  auto boxRequest = BundleUtils::StartDownloadingBundle(w.world, "box", server.url() + "/bundles/box.glb");
  ASSERT_TRUE(w.StepUntil([&] { return boxRequest->IsDone(); }));
  ASSERT_TRUE(boxRequest->succeeded) << boxRequest->error;
  // One of the two bundles is now cached, yet the result is still -1 rather than 0.5: a single
  // missing bundle decides the answer for the model.
  EXPECT_FLOAT_EQ(db.GetDownloadProgress("box"), -1.f);

  db.StartDownload("box");
  EXPECT_EQ(w.log->Count("[ModelDB] Starting download of hall"), 1);
  EXPECT_EQ(w.log->Count("[ModelDB] Starting download of box"), 0);  // cached already
  // Progress is the mean over the model's bundles: the cached box counts 1 and the stalled hall
  // 0.5, so (1 + 0.5) / 2 = 0.75.
  ASSERT_TRUE(w.StepUntil([&] { return db.GetDownloadProgress("box") >= 0.75f; }, 5000));
  EXPECT_FLOAT_EQ(db.GetDownloadProgress("box"), 0.75f);
  db.StartDownload("box");  // already downloading: nothing new
  EXPECT_EQ(w.log->Count("[ModelDB] Starting download of hall"), 1);
}

TEST_F(ModelDBTest, AFinishedDownloadIsCollectedAndAFailedOneShowsAsMissing) {
  // The body is 5000 bytes long but just 100 are sent, so this download ends in failure instead of
  // hanging.
  RawHttpServer broken(RawHttpServer::Answer(std::string(5000, 'x'), {}, 100));
  ContentServerProcess server(root.path());
  ContentWorld w(server.url());
  WriteFile(w.gildrave() / "modeldb.json", R"({"updateURL": "", "modelInfos": [
      {"id": "box", "androidURL": ")" + server.url() + R"(/bundles/box.glb"},
      {"id": "bad", "androidURL": ")" + broken.url() + R"(/bad.glb"}]})");
  ModelDB db(w.world);
  w.Run(db.Init());
  db.StartDownload("box");
  db.StartDownload("bad");
  // Polls the requests directly, because GetDownloadProgress removes finished entries from
  // downloadsInProgress and the state to be checked next would be gone.
  ASSERT_TRUE(w.StepUntil([&] { return db.downloadsInProgress.at("box")->IsDone() && db.downloadsInProgress.at("bad")->IsDone(); }));
  EXPECT_FLOAT_EQ(db.GetDownloadProgress("box"), 1.f);
  // The call that collects a finished request answers 1 whether it succeeded or not. The next call
  // looks at the cache and finds nothing for "bad", hence -1 below.
  EXPECT_FLOAT_EQ(db.GetDownloadProgress("bad"), 1.f);  // collected
  EXPECT_TRUE(db.downloadsInProgress.empty());
  EXPECT_FLOAT_EQ(db.GetDownloadProgress("box"), 1.f);   // cached
  EXPECT_FLOAT_EQ(db.GetDownloadProgress("bad"), -1.f);  // never stored
}

}  // namespace
}  // namespace gildrave::testing
