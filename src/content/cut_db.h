#pragma once
// CutDB: the catalogue of cuts (puzzles) and campaigns. Init refreshes the stored "cutdb.json"
// from the content server, builds the catalogue from it (version-filtered), merges in the
// player's own cuts from the "cuts" folder, sets Ready, and then fetches the files of official
// cuts into "cache"/"cuts"/<cut id>/<hash of the cut file URL>.json, one cut after the other.
#include "store/json_record.h"
#include "store/versionable_info.h"
#include "platform/engine/routine.h"
#include "platform/engine/world.h"
#include "slicing/cut_data.h"
#include "slicing/cut_info.h"

#include <filesystem>
#include <string>
#include <vector>

namespace gildrave {

struct CampaignInfo : VersionableInfo {
  std::string id;
  std::vector<std::string> cutIds;  // in playing order
  void Fields(FieldVisitor& v) {
    VersionableInfo::Fields(v);
    v.Field("id", id);
    v.Field("cutIds", cutIds);
  }
};

struct CutDBJson {
  std::vector<CutInfo> cutInfos;
  std::vector<CampaignInfo> campaignInfos;
  void Fields(FieldVisitor& v) {
    v.Field("cutInfos", cutInfos);
    v.Field("campaignInfos", campaignInfos);
  }
};

class CutDB {
 public:
  explicit CutDB(engine::World& world);

  // ---- public operations
  engine::Routine Init();
  std::vector<CutInfo> CutsFor(const std::string& modelId) const;
  // The first cut with that id; raises std::invalid_argument "No Cut found with id '<id>'".
  const CutInfo& Get(const std::string& cutId) const;
  // As Get, without raising: nullptr when there is none.
  const CutInfo* Find(const std::string& cutId) const;
  const CampaignInfo* GetCampaign(const std::string& campaignId) const;
  bool IsCutAvailable(const std::string& cutId) const;
  // Fetches the cut's file unless it is cached (done at once then).
  engine::Routine EnsureCutIsAvailable(const std::string& cutId);
  // Fetches one cut's file into the cache and sets the catalogue's cutDataPath for it.
  engine::Routine DownloadCut(CutInfo cut);
  // Stores a local cut in the "cuts" folder and lists it. Raises std::invalid_argument for an id
  // that is not a plain file name; file-system failures propagate.
  void Save(const CutData& cutData);
  // Deletes the cut's file and removes every cut with that id.
  void Delete(const std::string& cutId);

  // Where the catalogue is fetched from: the content server's base address + "/cutdb.json".
  std::string cutDbUrl;
  std::vector<CutInfo> cutInfos;
  std::vector<CampaignInfo> campaignInfos;
  bool Ready = false;

  // ---- internal
  void ClearState();
  CutDBJson LoadFromCache() const;
  std::filesystem::path filePath() const;
  std::filesystem::path localCutsFolder() const;
  std::filesystem::path cacheFolder() const;

 private:
  engine::Routine Refresh();
  engine::Routine ScanLocalCuts(std::vector<CutInfo>& into);
  engine::World& world_;
};

}  // namespace gildrave
