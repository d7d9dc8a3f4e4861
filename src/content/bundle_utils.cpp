/*
 * Turns a bundle id and URL into a cache key, fetches the bundle through BundleCache and imports
 * it as an AssetBundle. LoadBundle binds the imported materials to shader objects owned by
 * BundledShaders for that bundle. On platforms without usable bundle shaders, the
 * ReplaceBundledShadersIfIncompatible overloads later rebind them to the application's shader of
 * the same name, narrowing from scene to root node to single material. That repair is a separate
 * step, which LoadBundle does not run itself.
 */
#include "content/bundle_utils.h"

#include "content/bundled_shaders.h"
#include "content/json_download.h"
#include "platform/engine/node.h"
#include "platform/engine/scene.h"
#include "platform/os/files.h"
#include "platform/os/ids.h"
#include "platform/render/components.h"
#include "platform/render/render_system.h"

#include <set>
#include <stdexcept>

namespace gildrave {

CachedAssetBundle BundleUtils::GetCachedAssetBundle(const std::string& bundleId,
                                                    const std::string& url) {
  // Only the URL text is hashed, so the same content under a changed URL counts as a new version
  // and is downloaded again.
  return CachedAssetBundle{bundleId, engine::os::Xxh3_128Hex(url)};
}

bool BundleUtils::IsBundleCached(engine::World& world, const std::string& bundleId,
                                 const std::string& url) {
  return BundleCache::Of(world).Has(GetCachedAssetBundle(bundleId, url));
}

BundleRequestPtr BundleUtils::StartDownloadingBundle(engine::World& world, const std::string& bundleId,
                                                     const std::string& url) {
  return BundleCache::Of(world).Request(world, GetCachedAssetBundle(bundleId, url), url,
                                        JsonDownload::UserAgent(world));
}

engine::Routine BundleUtils::LoadBundle(engine::World& world, std::string bundleId, std::string url,
                                        Done done) {
  BundleCache& cache = BundleCache::Of(world);
  CachedAssetBundle key = GetCachedAssetBundle(bundleId, url);
  // This request carries no user agent of its own; the cache answers it without network traffic
  // when it holds this version.
  BundleRequestPtr request = cache.Request(world, key, url, "");
  co_await engine::WaitFor(request);
  if (!request->succeeded) throw std::runtime_error(request->error);
  // Older versions go only after this one is in the cache, so a failed download leaves them on
  // disk.
  cache.RemoveOtherVersions(key);
  auto bundle = std::make_shared<AssetBundle>();
  bundle->name = bundleId;
  bundle->file = request->file;
  auto bytes = engine::os::ReadFile(request->file);
  if (!bytes) throw std::runtime_error("Cannot read cached bundle " + request->file.string());
  try {
    bundle->asset = engine::GltfAsset::LoadFromMemory(*bytes, bundleId);
  } catch (const std::exception&) {
    // A damaged cached file would fail every later load too: drop it so that the next load
    // downloads the bundle again.
    std::error_code ec;
    std::filesystem::remove(request->file, ec);
    throw;
  }
  // The bundle's materials come with the bundle's own shaders.
  BundledShaders& shaders = BundledShaders::Of(world);
  for (const auto& m : bundle->asset->materials)
    if (m) shaders.BindToBundle(*m, bundleId);
  // The request is no longer needed while the caller's routine runs, which may take many frames.
  // The bundle is moved into done as well, so this routine keeps no reference that would hold the
  // asset in memory.
  request.reset();
  // done is a by-value parameter and lives in this coroutine's frame, so whatever its callable
  // captured outlasts the routine it returns.
  engine::Routine use = done(std::move(bundle));
  co_await std::move(use);
}

engine::Node* AssetBundle::InstantiateTemplate(engine::World& world, engine::Node* parent) const {
  if (!asset) throw std::runtime_error("Bundle " + name + " was unloaded");
  return asset->Instantiate(world, parent, -1, name);
}

bool AssetBundle::RegisterScene(engine::World& world, const std::string& sceneName) const {
  if (!asset || asset->scenes.empty()) return false;
  // The default scene stands unless a name matches. With scenes "A" and "B" and default 0, asking
  // for "B" gives index 1 and asking for "C" gives 0. If several scenes share the name, the last
  // one wins.
  int index = asset->defaultScene;
  for (size_t i = 0; i < asset->scenes.size(); ++i)
    if (asset->scenes[i].name == sceneName) index = static_cast<int>(i);
  // The registered callback shares ownership of the asset, so the scene can still be loaded after
  // Unload, which resets just this object's pointer. The asset stays in memory for as long as that
  // callback exists.
  std::shared_ptr<engine::GltfAsset> keep = asset;
  world.scenes().Register(sceneName, [keep, index, sceneName](engine::World& w, engine::Scene&) {
    keep->Instantiate(w, nullptr, index, sceneName);
  });
  return true;
}

bool BundleUtils::AreBundlesAvailableForPlatform(const engine::World& world) {
  // The names are compared exactly; any other platform string counts as having no bundles and gets
  // the shader repair.
  const std::string& p = world.app().platform;
  return p == "Android" || p == "WindowsEditor" || p == "WindowsPlayer";
}

void BundleUtils::ReplaceBundledShadersIfIncompatible(engine::World& world, engine::Scene& scene) {
  if (AreBundlesAvailableForPlatform(world)) return;
  for (engine::Node* root : scene.roots()) ReplaceBundledShadersIfIncompatible(world, *root);
}

void BundleUtils::ReplaceBundledShadersIfIncompatible(engine::World& world, engine::Node& node) {
  if (AreBundlesAvailableForPlatform(world)) return;
  // Renderers often share materials. insert().second is true just for the first sighting, so three
  // renderers with one common material cause one repair. The set covers a single node call; a
  // material met again under another root is already bound to the local shader and is left as it
  // is.
  std::set<engine::Material*> seen;
  auto handle = [&](const std::vector<engine::MaterialPtr>& materials) {
    for (const auto& m : materials)
      if (m && seen.insert(m.get()).second) ReplaceBundledShadersIfIncompatible(world, *m);
  };
  // Renderers that are inactive or disabled at this moment are skipped, so content switched on
  // later needs another call.
  for (auto* r : node.GetComponentsInChildren<engine::MeshRenderer>())
    if (r->isActiveAndEnabled()) handle(r->materials);
  for (auto* r : node.GetComponentsInChildren<engine::SkinnedMeshRenderer>())
    if (r->isActiveAndEnabled()) handle(r->materials);
}

void BundleUtils::ReplaceBundledShadersIfIncompatible(engine::World& world, engine::Material& material) {
  if (AreBundlesAvailableForPlatform(world)) return;
  auto* render = world.GetSystem<engine::RenderSystem>();
  if (!render) return;
  const engine::Shader* local = render->shaders().Find(material.shader);
  BundledShaders& bound = BundledShaders::Of(world);
  const engine::Shader* current = bound.ShaderOf(material, local);
  // Without an application shader of that name there is nothing to bind to, and the material keeps
  // its binding. An unbound material resolves to local through the fallback, so it also ends here,
  // as does one repaired earlier.
  if (!local || local == current) return;
  world.log().Info("Replacing shader {0} ID {1} with ID {2} in {3}", material.shader,
                   bound.IdOf(current), bound.IdOf(local), material.name);
  bound.Bind(material, local);
}

}  // namespace gildrave
