#pragma once
// BundleUtils: how asset bundles are identified in the bundle cache, checked, downloaded in the
// background and loaded for use, and the shader repair for platforms without bundles of their
// own (Linux among them).
#include "content/bundle_cache.h"
#include "platform/assets/gltf_import.h"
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
  // The imported file; none after Unload.
  std::shared_ptr<engine::GltfAsset> asset;

  bool isLoaded() const { return asset != nullptr; }
  // The bundle's template: its node tree, under a root named like the bundle. Raises
  // std::runtime_error after Unload.
  engine::Node* InstantiateTemplate(engine::World& world, engine::Node* parent = nullptr) const;
  // Registers the bundle's scene (the glTF scene named `sceneName`, else the default scene) as a
  // loadable scene of that name; returns false when the bundle has no scenes.
  bool RegisterScene(engine::World& world, const std::string& sceneName) const;
  // Releases the bundle's container once what was needed has been instantiated (instances keep
  // the meshes, materials and textures they use).
  void Unload() { asset.reset(); }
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
