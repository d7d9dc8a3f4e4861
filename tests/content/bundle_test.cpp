// The bundle cache and BundleUtils: versions by URL, loading, broken downloads, shader repair.
#include "content/bundle_utils.h"

#include "content/bundled_shaders.h"
#include "content/content_settings.h"
#include "platform/os/ids.h"
#include "platform/render/components.h"
#include "platform/render/render_system.h"
#include "support/content_server_process.h"
#include "support/content_world.h"
#include "support/test_models.h"

#include <gtest/gtest.h>

namespace gildrave::testing {
namespace {

const std::filesystem::path kBox = testing::kBoxModel;

class BundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::copy_file(kBox, root / "box-v1.glb");
    std::filesystem::copy_file(kBox, root / "box-v2.glb");
    std::string whole = ReadAll(kBox);
    WriteFile(root / "truncated.glb", whole.substr(0, whole.size() / 2));
  }
  // Runs LoadBundle and returns the name of the instantiated template, or the failure's text.
  std::string Load(ContentWorld& w, const std::string& id, const std::string& url) {
    std::string result;
    try {
      w.Run(BundleUtils::LoadBundle(w.world, id, url, [&](AssetBundlePtr bundle) -> engine::Routine {
        engine::Node* n = bundle->InstantiateTemplate(w.world);
        result = n->name + (n->childCount() > 0 ? " with children" : "");
        bundle->Unload();
        co_return;
      }));
    } catch (const std::exception& e) {
      result = std::string("error: ") + e.what();
    }
    return result;
  }
  std::vector<std::string> CachedFiles(ContentWorld& w, const std::string& id) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(BundleCache::Of(w.world).folder() / id, ec))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  TempDir root{"bundle-root"};
};

TEST_F(BundleTest, TheUrlIsTheVersionAndLoadingRemovesOtherVersions) {
  ContentServerProcess server(root.path());
  ContentWorld w(server.url());
  const std::string v1 = server.url() + "/box-v1.glb", v2 = server.url() + "/box-v2.glb";
  EXPECT_FALSE(BundleUtils::IsBundleCached(w.world, "box", v1));
  EXPECT_EQ(Load(w, "box", v1), "box with children");
  EXPECT_TRUE(BundleUtils::IsBundleCached(w.world, "box", v1));
  EXPECT_EQ(CachedFiles(w, "box"), std::vector<std::string>{engine::os::Xxh3_128Hex(v1) + ".glb"});

  // A new URL in the catalogue: not cached although the old version is.
  EXPECT_FALSE(BundleUtils::IsBundleCached(w.world, "box", v2));
  auto background = BundleUtils::StartDownloadingBundle(w.world, "box", v2);
  ASSERT_TRUE(w.StepUntil([&] { return background->IsDone(); }));
  EXPECT_EQ(CachedFiles(w, "box").size(), 2u);  // a download alone removes nothing
  EXPECT_EQ(Load(w, "box", v2), "box with children");
  EXPECT_EQ(CachedFiles(w, "box"), std::vector<std::string>{engine::os::Xxh3_128Hex(v2) + ".glb"});

  // Loading a cached version needs no server.
  server.Stop();
  EXPECT_EQ(Load(w, "box", v2), "box with children");
  server.Stop();
  std::string log = server.log();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);  // v1, then v2 in the background
  // The background download carries the game's user agent, LoadBundle's request none of its own.
  EXPECT_NE(log.find("box-v2.glb\" 200 4696 \"Gildrave/1.4.0 on Test Device\""), std::string::npos) << log;
  EXPECT_NE(log.find("box-v1.glb\" 200 4696 \"\""), std::string::npos) << log;
}

TEST_F(BundleTest, BrokenDownloadsAreNeverCached) {
  ContentServerProcess server(root.path());
  std::string whole = ReadAll(kBox);
  RawHttpServer hangUp(RawHttpServer::Answer(whole, {}, whole.size() / 3));
  ContentWorld w(server.url());

  // A bundle file that is cut short on the server arrives whole as far as HTTP is concerned.
  EXPECT_EQ(Load(w, "cut", server.url() + "/truncated.glb"),
            "error: Bundle is truncated or damaged (length mismatch)");
  // The server goes away in the middle of the body.
  std::string midway = Load(w, "gone", hangUp.url() + "/box.glb");
  EXPECT_EQ(midway.rfind("error: ", 0), 0u) << midway;
  // A missing bundle raises the client's error text.
  EXPECT_EQ(Load(w, "missing", server.url() + "/missing.glb"), "error: HTTP/1.1 404 Not Found");
  // An id that is not a plain file name never becomes a folder.
  EXPECT_EQ(Load(w, "../escape", server.url() + "/box-v1.glb"), "error: Invalid bundle name '../escape'");

  for (const char* id : {"cut", "gone", "missing"}) EXPECT_TRUE(CachedFiles(w, id).empty()) << id;
  EXPECT_FALSE(std::filesystem::exists(BundleCache::Of(w.world).folder().parent_path() / "escape"));
}

// A server that stalls in the middle of a bundle, or announces more than a bundle can be, ends the
// download with an error instead of holding it (and the loading screen) for ever.
TEST_F(BundleTest, AStallingOrBoundlessServerEndsTheDownload) {
  const std::string whole = ReadAll(kBox);
  struct Case {
    const char* what;
    std::string answer;
    const char* error;
  } cases[] = {
      {"a third of the body, then silence", RawHttpServer::Answer(whole, {}, whole.size() / 3), "error: "},
      {"headers, then silence", RawHttpServer::Answer(whole, {}, 0), "error: "},
      {"a length of a terabyte", "HTTP/1.1 200 OK\r\nContent-Length: 1000000000000\r\n\r\nglTF",
       "error: Response larger than 536870912 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawHttpServer server(c.answer, /*hold=*/true);
    ContentWorld w;
    EXPECT_EQ(ContentSettings::Of(w.world).bundleStallSeconds, 30.0);
    ContentSettings::Of(w.world).bundleStallSeconds = 1.0;
    const std::string result = Load(w, "stalled", server.url() + "/box.glb");
    EXPECT_EQ(result.rfind(c.error, 0), 0u) << result;
    EXPECT_TRUE(CachedFiles(w, "stalled").empty());
  }
}

TEST_F(BundleTest, ShadersAreReplacedOnlyWherePlatformsHaveNoBundles) {
  ContentServerProcess server(root.path());
  for (const char* platform : {"Linux", "Android", "WindowsPlayer", "WindowsEditor"}) {
    ContentWorld w(server.url());
    w.world.app().platform = platform;
    auto& render = w.world.AddSystem<engine::RenderSystem>();
    render.shaders().Register(engine::Shader{"Bundled/Known", {}});
    engine::Node* model = nullptr;
    w.Run(BundleUtils::LoadBundle(w.world, "box", server.url() + "/box-v1.glb", [&](AssetBundlePtr b) -> engine::Routine {
      model = b->InstantiateTemplate(w.world);
      co_return;
    }));
    ASSERT_NE(model, nullptr);
    auto renderers = model->GetComponentsInChildren<engine::MeshRenderer>();
    ASSERT_FALSE(renderers.empty());
    // Two renderers share one material, a third has a shader this application does not have.
    auto shared = renderers[0]->material();
    shared->name = "Shared";
    engine::Node* second = w.world.CreateNode("second", model);
    auto* r2 = second->AddComponent<engine::MeshRenderer>();
    r2->materials = {shared, nullptr};
    auto unknown = std::make_shared<engine::Material>("Bundled/Unknown");
    unknown->name = "Odd";
    BundledShaders::Of(w.world).BindToBundle(*unknown, "box");
    shared->shader = "Bundled/Known";
    BundledShaders::Of(w.world).BindToBundle(*shared, "box");
    engine::Node* third = w.world.CreateNode("third", model);
    third->AddComponent<engine::MeshRenderer>()->materials = {unknown};

    w.log->Clear();
    BundleUtils::ReplaceBundledShadersIfIncompatible(w.world, *model);
    bool bundlesHere = std::string(platform) != "Linux";
    EXPECT_EQ(w.log->CountContaining("Replacing shader"), bundlesHere ? 0 : 1) << platform;
    if (!bundlesHere) {
      EXPECT_EQ(w.log->CountContaining("Replacing shader Bundled/Known ID "), 1);
      EXPECT_EQ(w.log->CountContaining(" in Shared"), 1);
      // A second pass finds nothing left to repair.
      BundleUtils::ReplaceBundledShadersIfIncompatible(w.world, *model);
      EXPECT_EQ(w.log->CountContaining("Replacing shader"), 1);
    }
  }
}

// The binding goes with its material: a material made where a bound one was freed is not bound,
// and the system keeps nothing of the materials themselves.
TEST(BundledShadersTest, BindingsEndWithTheirMaterials) {
  ContentWorld w;
  BundledShaders& shaders = BundledShaders::Of(w.world);
  const engine::Shader fallback{"Gildrave/Lit", {}};
  for (int i = 0; i < 100; ++i) {
    auto bound = std::make_unique<engine::Material>("Bundled/Known");
    shaders.BindToBundle(*bound, "box");
    ASSERT_NE(shaders.ShaderOf(*bound, &fallback), &fallback);
    engine::Material copy = *bound;
    EXPECT_EQ(shaders.ShaderOf(copy, &fallback), shaders.ShaderOf(*bound, &fallback)) << "a copy stays bound";
    bound.reset();
    auto fresh = std::make_unique<engine::Material>("Bundled/Known");
    EXPECT_EQ(shaders.ShaderOf(*fresh, &fallback), &fallback);
  }
}

}  // namespace
}  // namespace gildrave::testing
