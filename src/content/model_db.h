#pragma once
// ModelDB: the catalogue of models, their series and environments. Init refreshes the stored
// "modeldb.json" from the content server (the last good file keeps working offline), builds the
// catalogue from it, version-filtered, and sets Ready. ModelDB also starts and tracks the
// downloads of a model's bundles for the menus.
#include "content/bundle_cache.h"
#include "content/model_info.h"
#include "platform/engine/routine.h"
#include "platform/engine/world.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace gildrave {

class ModelDB {
 public:
  explicit ModelDB(engine::World& world);

  // ---- public operations
  engine::Routine Init();
  // The first model with that id; raises std::invalid_argument when there is none.
  const ModelInfo& GetById(const std::string& modelId) const;
  std::vector<ModelInfo> GetBySeriesId(const std::string& seriesId) const;
  // 1 when ready to use, -1 when some bundle is neither cached nor downloading, else the mean
  // progress of the model's bundles.
  float GetDownloadProgress(const std::string& modelId);
  void StartDownload(const std::string& modelId);

  std::vector<ModelInfo> modelInfos;
  std::vector<SeriesInfo> seriesInfos;
  bool Ready = false;
  std::map<std::string, BundleRequestPtr> downloadsInProgress;

  // ---- internal
  std::vector<BundleInfo> GetBundleInfos(const std::string& modelId) const;
  bool IsBundleCached(const BundleInfo& bundle) const;
  ModelDBJson LoadFromCache() const;
  engine::Routine DownloadUpdate();
  void ClearState();
  std::filesystem::path filePath() const;
  // The content server's base address + "/modeldb.json".
  std::string defaultUpdateURL() const;

 private:
  void ResolveEnvironments(const std::vector<EnvironmentInfo>& environments);
  std::vector<SeriesInfo> BuildSeries(const std::vector<SeriesInfo>& series) const;
  engine::World& world_;
};

}  // namespace gildrave
