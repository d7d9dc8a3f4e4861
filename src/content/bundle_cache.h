#pragma once
// The bundle cache of a World: downloaded asset bundles (binary glTF files) kept under the data
// folder as "Gildrave"/"cache"/"bundles"/<name>/<32 hex digits of XXH3-128 of the URL>.glb, one
// file per (name, URL). The URL is the version: a new URL is a new file. Bundles are requested
// through BundleRequest operations, answered from the cache when it holds that version and
// downloaded otherwise; a download is stored (atomically) only when it arrived whole and is a
// well-formed binary glTF file.
#include "platform/engine/resources.h"
#include "platform/engine/world.h"
#include "platform/web/web_client.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace gildrave {

// The cache key of one bundle version.
struct CachedAssetBundle {
  std::string name;  // the bundle id
  std::string hash;  // 32 hex digits of the URL's 128-bit hash
};

// One bundle request: progress while downloading, then success (file in the cache) or an error.
class BundleRequest : public engine::AsyncOperation {
 public:
  CachedAssetBundle key;
  std::string url;
  bool succeeded = false;
  std::string error;
  // The cached file once the request succeeded.
  std::filesystem::path file;
  engine::WebRequestPtr webRequest;  // none when answered from the cache
};
using BundleRequestPtr = std::shared_ptr<BundleRequest>;

class BundleCache : public engine::WorldSystem {
 public:
  static constexpr engine::SystemOrder kSystemOrder = engine::SystemOrder::kContent;
  explicit BundleCache(std::filesystem::path folder) : folder_(std::move(folder)) {}
  // The largest bundle downloaded (models and environments are megabytes to tens of megabytes).
  static constexpr uint64_t kMaxBundleBytes = uint64_t(512) << 20;

  // The cache of `world`, under its data folder, added when it has none yet.
  static BundleCache& Of(engine::World& world);

  const std::filesystem::path& folder() const { return folder_; }
  // The file of a version; a name that is not a plain file name has none (and is never cached).
  std::filesystem::path PathOf(const CachedAssetBundle& key) const;
  bool Has(const CachedAssetBundle& key) const;
  // Every cached version of that name but `keep`; returns how many were removed.
  int RemoveOtherVersions(const CachedAssetBundle& keep);

  // Answers from the cache (completing at the next frame) or downloads the URL. `userAgent`, when
  // not empty, is sent as the request's user-agent header.
  BundleRequestPtr Request(engine::World& world, const CachedAssetBundle& key, const std::string& url,
                           const std::string& userAgent);

  // Whether `bytes` is a whole binary glTF file: the header's magic, version 2, and a total length
  // equal to the size.
  static bool IsWholeGlb(const std::vector<uint8_t>& bytes, std::string* why = nullptr);

  void BeginFrame(engine::World& world) override;

 private:
  void Finish(BundleRequest& r);
  std::filesystem::path folder_;
  std::vector<BundleRequestPtr> pending_;
};

}  // namespace gildrave
