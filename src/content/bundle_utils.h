#pragma once
// BundleUtils: how asset bundles are identified in the bundle cache, checked, downloaded in the
// background and loaded for use, and the shader repair for platforms without bundles of their
// own (Linux among them).
#include "content/bundle_cache.h"
#include "platform/engine/routine.h"
#include "platform/engine/world.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace engine {
class Material;
class Scene;
class Node;
}  // namespace engine

namespace gildrave {

// A bundle loaded for use: the binary glTF file of a model (one node tree named like the bundle)
// or an environment (one scene named like the environment).
class AssetBundle {
 public:
  std::string name;
  std::filesystem::path file;
  std::vector<uint8_t> bytes;
  bool isLoaded() const { return loaded_; }
  // Releases the bundle's container once what was needed has been instantiated.
  void Unload() {
    bytes.clear();
    bytes.shrink_to_fit();
    loaded_ = false;
  }

 private:
  bool loaded_ = true;
};
using AssetBundlePtr = std::shared_ptr<AssetBundle>;

class BundleUtils {
 public:
  using Done = std::function<engine::Routine(AssetBundlePtr)>;

  // (bundle id, 128-bit hash of the URL text).
  static CachedAssetBundle GetCachedAssetBundle(const std::string& bundleId, const std::string& url);
  // Whether the cache holds exactly this version.
  static bool IsBundleCached(engine::World& world, const std::string& bundleId, const std::string& url);
  // Starts downloading the bundle into the cache, with the game's user agent; the caller watches
  // the operation's progress and completion only.
  static BundleRequestPtr StartDownloadingBundle(engine::World& world, const std::string& bundleId,
                                                 const std::string& url);
  // Loads the bundle (from the cache, or downloading it first), removes the other cached versions
  // of its name, and runs the routine `done` returns for it. Raises the client's error text when
  // the request fails.
  static engine::Routine LoadBundle(engine::World& world, std::string bundleId, std::string url,
                                    Done done);
  // True on the headset ("Android"), the Windows editor ("WindowsEditor") and the Windows player
  // ("WindowsPlayer").
  static bool AreBundlesAvailableForPlatform(const engine::World& world);

  // Repairs shaders of loaded content where bundles carry no shaders for this platform: every
  // root of the scene; every distinct material of every active renderer under the node; one
  // material. All do nothing where bundles are available.
  static void ReplaceBundledShadersIfIncompatible(engine::World& world, engine::Scene& scene);
  static void ReplaceBundledShadersIfIncompatible(engine::World& world, engine::Node& node);
  static void ReplaceBundledShadersIfIncompatible(engine::World& world, engine::Material& material);
};

}  // namespace gildrave
