/*
 * Builds the model catalogue in memory from a stored JSON file and answers questions about models
 * and their bundles. Init clears the state, tries to replace the stored file from the network,
 * then reads that file whether or not the update worked. Models are filtered first, because
 * resolving environments and counting series both work on the finished modelInfos. The download
 * methods turn a model id into bundles through GetBundleInfos and share downloadsInProgress:
 * StartDownload adds requests, GetDownloadProgress removes finished ones.
 */
#include "content/model_db.h"

#include "content/bundle_utils.h"
#include "content/content_settings.h"
#include "store/db_util.h"
#include "content/json_download.h"

#include <stdexcept>
#include <unordered_map>

namespace gildrave {

ModelDB::ModelDB(engine::World& world) : world_(world) {}

std::filesystem::path ModelDB::filePath() const {
  return ContentSettings::DataFolder(world_) / "modeldb.json";
}

std::string ModelDB::defaultUpdateURL() const {
  return ContentSettings::Of(world_).contentServerUrl + "/modeldb.json";
}

void ModelDB::ClearState() {
  Ready = false;
  modelInfos.clear();
  downloadsInProgress = {};
}

ModelDBJson ModelDB::LoadFromCache() const {
  world_.log().Info("[ModelDB] Loading ModelDB from {0}", filePath().string());
  ModelDBJson json = DBUtil::Read<ModelDBJson>(filePath());
  // A file without the key gets the default address, while a stored empty string stays empty and
  // makes DownloadUpdate skip the refresh.
  if (json.updateURL == ModelDBJson::kUnsetUpdateURL) json.updateURL = defaultUpdateURL();
  return json;
}

engine::Routine ModelDB::DownloadUpdate() {
  // The address comes from the stored catalogue, so a downloaded document also decides where the
  // next update is fetched from.
  std::string url = LoadFromCache().updateURL;
  if (url.empty()) {
    world_.log().Warning("[ModelDB] Empty updateURL in {0}, not downloading update",
                         filePath().string());
    co_return;
  }
  world_.log().Info("[ModelDB] Refreshing ModelDB from {0}", url);
  JsonDownload download(world_, url);
  try {
    co_await engine::WaitFor(download.Start());
    std::string text = download.GetResponseText();
    ModelDBJson parsed;
    // The text is parsed before it is written, so a damaged answer raises here and leaves the
    // previous file in place. The parsed record is then dropped; Init reads the file again.
    if (!FromJsonText(text, parsed)) throw JsonError("the received document holds no record");
    DBUtil::WriteText(text, filePath());
  } catch (const std::exception& e) {
    // Network, parse and write failures all end here as a log entry, which lets Init carry on with
    // the stored catalogue.
    world_.log().Error("[ModelDB] Error parsing received JSON: {0}", e.what());
  }
  download.Dispose();
}

engine::Routine ModelDB::Init() {
  ClearState();
  co_await DownloadUpdate();
  ModelDBJson json = LoadFromCache();
  // Filtering comes before LastBy, so entries hidden from this application version take no part in
  // the choice between models of one id.
  std::vector<ModelInfo> visible = DBUtil::VersionFilter(json.modelInfos, world_.app().version).ToVector();
  modelInfos = DBUtil::LastBy(visible, [](const ModelInfo& m) { return m.id; });
  ResolveEnvironments(json.environmentInfos);
  seriesInfos = BuildSeries(json.seriesInfos);
  Ready = true;
}

void ModelDB::ResolveEnvironments(const std::vector<EnvironmentInfo>& environments) {
  // With two visible environments of one id, the first is used.
  std::unordered_map<std::string, EnvironmentInfo> index;
  for (const EnvironmentInfo& e : DBUtil::VersionFilter(environments, world_.app().version))
    index.try_emplace(e.id, e);
  const std::string& platform = world_.app().platform;
  for (ModelInfo& m : modelInfos) {
    if (m.environmentId.empty()) continue;
    auto it = index.find(m.environmentId);
    if (it == index.end()) {
      world_.log().Warning("[ModelDB] Model '{0}' references unknown environment '{1}'", m.id,
                           m.environmentId);
      // An environment hidden by the version filter counts as unknown too. With the URL empty,
      // GetBundleInfos leaves the environment out and the model's own bundle can still be used.
      m.environmentBundleURL.clear();
      continue;
    }
    m.environmentBundleURL = PlatformURL(platform, it->second.androidURL, it->second.windowsURL);
  }
}

std::vector<SeriesInfo> ModelDB::BuildSeries(const std::vector<SeriesInfo>& series) const {
  // With two visible series of one id, the first is listed.
  std::vector<SeriesInfo> out;
  std::unordered_map<std::string, size_t> index;
  for (const SeriesInfo& s : DBUtil::VersionFilter(series, world_.app().version)) {
    // The index holds each id's position in out, taken before the push. For series A, B, A it maps
    // A to 0 and B to 1, and the second A is skipped.
    if (!index.try_emplace(s.id, out.size()).second) continue;
    out.push_back(s);
    out.back().modelCount = 0;
  }
  for (const ModelInfo& m : modelInfos) {
    auto it = index.find(m.seriesId);
    // A model whose series is not listed is counted nowhere.
    if (it != index.end()) ++out[it->second].modelCount;
  }
  return out;
}

const ModelInfo& ModelDB::GetById(const std::string& modelId) const {
  for (const ModelInfo& m : modelInfos)
    if (m.id == modelId) return m;
  throw std::invalid_argument("No Model found with id '" + modelId + "'");
}

std::vector<ModelInfo> ModelDB::GetBySeriesId(const std::string& seriesId) const {
  std::vector<ModelInfo> out;
  for (const ModelInfo& m : modelInfos)
    if (m.seriesId == seriesId) out.push_back(m);
  return out;
}

// Gives none, one or two bundles, the model's before the environment's, leaving out those with an
// empty URL. An unknown id raises through GetById.
std::vector<BundleInfo> ModelDB::GetBundleInfos(const std::string& modelId) const {
  const ModelInfo& m = GetById(modelId);
  std::vector<BundleInfo> out;
  const std::string& url = m.GetModelBundleURL(world_.app().platform);
  if (!url.empty()) out.push_back({m.id, url});
  if (!m.environmentBundleURL.empty()) out.push_back({m.environmentId, m.environmentBundleURL});
  return out;
}

bool ModelDB::IsBundleCached(const BundleInfo& bundle) const {
  return BundleUtils::IsBundleCached(world_, bundle.id, bundle.bundleURL);
}

void ModelDB::StartDownload(const std::string& modelId) {
  for (const BundleInfo& b : GetBundleInfos(modelId)) {
    // Requests are keyed by bundle id, so two models sharing an environment start its download
    // once. A finished request keeps its entry, and so blocks a new start, until
    // GetDownloadProgress collects it.
    if (IsBundleCached(b) || downloadsInProgress.count(b.id)) continue;
    world_.log().Info("[ModelDB] Starting download of {0}", b.id);
    downloadsInProgress[b.id] = BundleUtils::StartDownloadingBundle(world_, b.id, b.bundleURL);
  }
}

float ModelDB::GetDownloadProgress(const std::string& modelId) {
  std::vector<BundleInfo> bundles = GetBundleInfos(modelId);
  // With nothing to fetch the model counts as ready; this also keeps the division below from being
  // by zero.
  if (bundles.empty()) return 1.f;
  float sum = 0;
  for (const BundleInfo& b : bundles) {
    auto it = downloadsInProgress.find(b.id);
    if (it != downloadsInProgress.end()) {
      if (!it->second->IsDone()) {
        sum += it->second->progress();
        continue;
      }
      // Collected whether it succeeded or not: a failed bundle shows as not cached next time.
      downloadsInProgress.erase(it);
      sum += 1.f;
    } else if (IsBundleCached(b)) {
      sum += 1.f;
    } else {
      return -1.f;
    }
  }
  // For example, one cached bundle and one half downloaded give (1 + 0.5) / 2 = 0.75.
  return sum / static_cast<float>(bundles.size());
}

}  // namespace gildrave
