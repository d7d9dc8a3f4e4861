// The sample content root that the build produces, served by the content server and read by the
// catalogues as the game reads it.
#include "content/bundle_utils.h"
#include "content/cut_db.h"
#include "store/db_util.h"
#include "content/forced_astc_ktx_texture.h"
#include "content/model_db.h"
#include "content/profile_db.h"
#include "platform/assets/animation.h"
#include "platform/os/files.h"
#include "support/content_server_process.h"
#include "support/content_world.h"

#include <gtest/gtest.h>

#include <algorithm>


namespace gildrave::testing {
namespace {

TEST(SampleContentTest, TheBuiltRootServesACompleteCatalogue) {
  const std::filesystem::path root = GILDRAVE_CONTENT_ROOT_DIR;
  ASSERT_TRUE(std::filesystem::exists(root / "modeldb.json")) << "the build makes the content root";

  ContentServerProcess server(root);
  ContentWorld w(server.url(), "0.1.0");
  ModelDB models(w.world);
  CutDB cuts(w.world);
  w.host->StartRoutine(models.Init());
  w.host->StartRoutine(cuts.Init());
  ASSERT_TRUE(w.StepUntil([&] {
    if (!models.Ready || !cuts.Ready) return false;
    for (const auto& c : cuts.cutInfos)
      if (c.cutDataPath.empty()) return false;
    return true;
  }));
  EXPECT_GE(models.seriesInfos.size(), 3u);
  for (const auto& s : models.seriesInfos) EXPECT_GT(s.modelCount, 0) << s.id;
  EXPECT_EQ(w.log->CountAt(engine::LogLevel::Error), 0);
  EXPECT_EQ(w.log->CountAt(engine::LogLevel::Warning), 0);

  // This build sees the first edition of the versioned records.
  EXPECT_EQ(cuts.Get("totem-3").name, "Totem in three (first edition)");
  EXPECT_EQ(models.GetById("totem").environmentName, "Studio");

  // Every cut file holds its slicers; the campaign starts with its first cut.
  for (const auto& c : cuts.cutInfos) {
    CutData data = DBUtil::Read<CutData>(c.cutDataPath);
    EXPECT_EQ(static_cast<int>(data.slicers.size()) + 1, c.pieceCount) << c.id;
    EXPECT_TRUE(models.GetById(c.modelId).id == c.modelId);
  }
  // The campaign goes from a puzzle of 4 pieces to one of 30.
  ASSERT_EQ(cuts.campaignInfos.size(), 1u);
  std::vector<int> pieces;
  for (const std::string& id : cuts.campaignInfos[0].cutIds) pieces.push_back(cuts.Get(id).pieceCount);
  ASSERT_GE(pieces.size(), 8u);
  EXPECT_EQ(*std::min_element(pieces.begin(), pieces.end()), 4);
  EXPECT_EQ(*std::max_element(pieces.begin(), pieces.end()), 30);
  ProfileDB profile(w.world);
  profile.Load();
  ASSERT_TRUE(profile.GetNextCampaignPuzzle(cuts));
  EXPECT_EQ(profile.GetNextCampaignPuzzle(cuts)->id, "crate-4");

  // Every model's bundles download, and every bundle loads.
  for (const auto& m : models.modelInfos) models.StartDownload(m.id);
  ASSERT_TRUE(w.StepUntil([&] {
    for (const auto& m : models.modelInfos)
      if (models.GetDownloadProgress(m.id) != 1.f) return false;
    return true;
  }));
  for (const auto& m : models.modelInfos) {
    for (const BundleInfo& b : models.GetBundleInfos(m.id)) {
      bool animated = false;
      std::string name;
      w.Run(BundleUtils::LoadBundle(w.world, b.id, b.bundleURL, [&](AssetBundlePtr bundle) -> engine::Routine {
        engine::Node* n = bundle->InstantiateTemplate(w.world);
        name = n->name;
        animated = n->GetComponentInChildren<engine::Animator>() != nullptr;
        co_return;
      }));
      EXPECT_EQ(name, b.id);
      if (b.id == "windmill") {
        EXPECT_TRUE(animated);
      }
    }
  }

  // Box textures load through the menus' loader; sounds are WAV files.
  ForcedASTCKtxTexture loader;
  for (const char* folder : {"series-box-textures", "model-box-textures", "puzzle-box-textures"})
    for (const auto& e : std::filesystem::directory_iterator(root / "assets" / folder))
      EXPECT_TRUE(loader.Load(*engine::os::ReadFile(e.path()), e.path().stem().string())->hasAlpha);
  for (const char* sound : {"snap.wav", "slice.wav"})
    EXPECT_EQ(engine::os::ReadFile(root / "assets/sounds" / sound)->substr(0, 4), "RIFF");
}

}  // namespace
}  // namespace gildrave::testing
