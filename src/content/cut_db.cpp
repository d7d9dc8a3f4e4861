/*
 * Builds the list of cuts and campaigns from a downloaded catalogue and the player's own files,
 * and keeps the cut files cached on disk. Init drives it: Refresh stores the catalogue,
 * LoadFromCache reads it back, ScanLocalCuts adds local cuts, and DownloadCut then fetches the
 * official ones in turn. The catalogue passes through the disk, so a failed refresh falls back on
 * the copy stored earlier. Because these routines suspend while cutInfos can change, they work on
 * copies of its entries and look entries up again before writing to them.
 */
#include "content/cut_db.h"

#include "content/content_settings.h"
#include "store/db_util.h"
#include "content/json_download.h"
#include "platform/os/files.h"
#include "platform/os/ids.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>

namespace gildrave {

namespace fs = std::filesystem;

// The address is taken from the settings once, so they must be loaded before this object is built.
CutDB::CutDB(engine::World& world)
    : cutDbUrl(ContentSettings::Of(world).contentServerUrl + "/cutdb.json"), world_(world) {}

fs::path CutDB::filePath() const { return ContentSettings::DataFolder(world_) / "cutdb.json"; }
fs::path CutDB::localCutsFolder() const { return ContentSettings::DataFolder(world_) / "cuts"; }
fs::path CutDB::cacheFolder() const { return ContentSettings::DataFolder(world_) / "cache" / "cuts"; }

void CutDB::ClearState() {
  // Ready stays false until Init has filled both lists again.
  Ready = false;
  cutInfos.clear();
  campaignInfos.clear();
}

CutDBJson CutDB::LoadFromCache() const {
  world_.log().Info("[CutDB] Loading CutDB from {0}", filePath().string());
  return DBUtil::Read<CutDBJson>(filePath());
}

engine::Routine CutDB::Refresh() {
  world_.log().Info("[CutDB] Refreshing CutDB from {0}", cutDbUrl);
  JsonDownload download(world_, cutDbUrl);
  try {
    co_await engine::WaitFor(download.Start());
    std::string text = download.GetResponseText();
    // Parsed only to prove that the document is usable; the received text itself is what gets
    // stored. Writing comes last, so a failed download or parse leaves the previous file in place.
    // The error is logged and goes no further, which lets Init carry on.
    CutDBJson parsed;
    if (!FromJsonText(text, parsed)) throw JsonError("the received document holds no record");
    DBUtil::WriteText(text, filePath());
  } catch (const std::exception& e) {
    world_.log().Error("[CutDB] Error refreshing CutDB: {0}", e.what());
  }
  download.Dispose();
}

// into is used after a suspension, so the caller must keep the vector alive until this routine
// ends. Init passes a local of its own frame.
engine::Routine CutDB::ScanLocalCuts(std::vector<CutInfo>& into) {
  fs::path folder = localCutsFolder();
  world_.log().Info("[CutDB] Scanning for local cuts in {0}", folder.string());
  std::vector<fs::path> files;
  std::error_code ec;
  if (fs::is_directory(folder, ec)) {
    for (const auto& entry : fs::directory_iterator(folder, ec))
      if (entry.is_regular_file(ec) && entry.path().extension() == ".json") files.push_back(entry.path());
    // A stable listing order, whatever the file system's.
    std::sort(files.begin(), files.end());
  }
  if (files.empty()) co_return;
  // The task gets its own copy of the paths and touches no member of this object, so it does not
  // depend on cutInfos staying unchanged.
  engine::Task<std::vector<CutInfo>> scan = world_.tasks().Submit([files] {
    std::vector<CutInfo> found;
    for (const fs::path& file : files) {
      CutData data = DBUtil::Read<CutData>(file);
      // An unreadable file reads as a record without an id: it is no cut (its error is logged).
      if (data.id.empty()) continue;
      // A missing piece count is taken from the slicers: count 0 with 7 slicers becomes 7, while a
      // positive count is kept as written.
      if (data.pieceCount <= 0 && !data.slicers.empty())
        data.pieceCount = static_cast<int32_t>(data.slicers.size());
      data.cutDataPath = file.string();
      data.isLocal = true;
      // The cast copies just the CutInfo part, so the slicers are not held in memory for the whole
      // list.
      found.push_back(static_cast<const CutInfo&>(data));
    }
    return found;
  });
  std::vector<CutInfo> found = co_await scan;
  into.insert(into.end(), found.begin(), found.end());
}

engine::Routine CutDB::Init() {
  ClearState();
  co_await Refresh();
  CutDBJson json = LoadFromCache();
  const std::string& version = world_.app().version;
  std::vector<CutInfo> working = DBUtil::VersionFilter(json.cutInfos, version).ToVector();
  // Local cuts are appended after the catalogue's, and LastBy then works by id on that order.
  // Scanning first would change which entry comes last when a local cut shares an id with an
  // official one.
  co_await ScanLocalCuts(working);
  cutInfos = DBUtil::LastBy(working, [](const CutInfo& c) { return c.id; });
  campaignInfos = DBUtil::VersionFilter(json.campaignInfos, version).ToVector();
  // Set before the downloads, so the lists can be used while cut files are still arriving.
  // IsCutAvailable tells whether a particular cut has its file.
  Ready = true;
  // DownloadCut suspends, and Save or Delete may change cutInfos meanwhile, which would invalidate
  // a loop running over it directly.
  std::vector<CutInfo> official;
  for (const CutInfo& c : cutInfos)
    if (!c.isLocal) official.push_back(c);
  for (const CutInfo& c : official) co_await DownloadCut(c);
}

// The cut is taken by value so that it lives in the coroutine's frame across the download.
engine::Routine CutDB::DownloadCut(CutInfo cut) {
  if (!engine::os::IsPlainFileName(cut.id)) {
    // An id such as "../x" must never become a folder: the cut stays unavailable.
    world_.log().Error("[CutDB] Error downloading cut: {0}", "cut id '" + cut.id + "' is not a plain file name");
    co_return;
  }
  fs::path folder = cacheFolder() / cut.id;
  // The file is named after the URL's hash, so a changed URL leads to a new file and a fresh
  // download.
  fs::path target = folder / (engine::os::Xxh3_128Hex(cut.cutDataUrl) + ".json");
  auto setPath = [this, &cut](const fs::path& path) {
    // The list is searched again because it may have been rebuilt during the download. Matching
    // the URL and skipping local cuts keeps this path off an entry that now stands for something
    // else.
    for (CutInfo& c : cutInfos)
      if (c.id == cut.id && !c.isLocal && c.cutDataUrl == cut.cutDataUrl) c.cutDataPath = path.string();
  };
  // Listed before the download starts, so the cleanup at the end cannot remove files that appear
  // in the folder while it runs.
  std::vector<fs::path> previous;
  try {
    engine::os::CreateDirectories(folder);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) previous.push_back(entry.path());
  } catch (const std::exception& e) {
    world_.log().Error("[CutDB] Error downloading cut: {0}", e.what());
    co_return;
  }
  std::error_code ec;
  if (fs::is_regular_file(target, ec)) {
    setPath(target);
    co_return;
  }
  world_.log().Info("[CutDB] Downloading {0} to {1}", cut.cutDataUrl, target.string());
  JsonDownload download(world_, cut.cutDataUrl);
  bool stored = false;
  try {
    co_await engine::WaitFor(download.Start());
    std::string text = download.GetResponseText();
    CutData parsed;
    if (!FromJsonText(text, parsed)) throw JsonError("the received document holds no record");
    DBUtil::WriteText(text, target);
    stored = true;
  } catch (const std::exception& e) {
    world_.log().Error("[CutDB] Error downloading cut: {0}", e.what());
  }
  download.Dispose();
  // On failure the older files stay on disk and cutDataPath is left as it was.
  if (!stored) co_return;
  for (const fs::path& old : previous) {
    // A download of the same cut running beside this one may have stored the target already.
    if (old == target) continue;
    world_.log().Info("[CutDB] Removing old cached file {0}", old.string());
    fs::remove_all(old, ec);
  }
  setPath(target);
}

std::vector<CutInfo> CutDB::CutsFor(const std::string& modelId) const {
  std::vector<CutInfo> out;
  for (const CutInfo& c : cutInfos)
    if (c.modelId == modelId) out.push_back(c);
  return out;
}

// The pointer refers to an element of cutInfos, so do not keep it across Init, Save, Delete or a
// co_await.
const CutInfo* CutDB::Find(const std::string& cutId) const {
  for (const CutInfo& c : cutInfos)
    if (c.id == cutId) return &c;
  return nullptr;
}

const CutInfo& CutDB::Get(const std::string& cutId) const {
  if (const CutInfo* c = Find(cutId)) return *c;
  throw std::invalid_argument("No Cut found with id '" + cutId + "'");
}

const CampaignInfo* CutDB::GetCampaign(const std::string& campaignId) const {
  for (const CampaignInfo& c : campaignInfos)
    if (c.id == campaignId) return &c;
  return nullptr;
}

// An unknown id throws from Get; false therefore means a known cut that has no file yet.
bool CutDB::IsCutAvailable(const std::string& cutId) const { return !Get(cutId).cutDataPath.empty(); }

engine::Routine CutDB::EnsureCutIsAvailable(const std::string& cutId) {
  // Copied because the entry may be moved or erased while the download is suspended.
  CutInfo cut = Get(cutId);
  // The player's own cuts are files on the device already.
  if (cut.isLocal) co_return;
  co_await DownloadCut(std::move(cut));
}

void CutDB::Save(const CutData& cutData) {
  if (!engine::os::IsPlainFileName(cutData.id))
    throw std::invalid_argument("Cut id '" + cutData.id + "' cannot name a file");
  fs::path path = localCutsFolder() / (cutData.id + ".json");
  DBUtil::Write(cutData, path);
  // The assignment keeps only the CutInfo part; the full data is already in the file.
  CutInfo info = cutData;
  info.cutDataPath = path.string();
  info.isLocal = true;
  std::vector<CutInfo> all = cutInfos;
  // Appended last because LastBy picks by position among entries with the same id, as in Init.
  all.push_back(std::move(info));
  cutInfos = DBUtil::LastBy(all, [](const CutInfo& c) { return c.id; });
}

void CutDB::Delete(const std::string& cutId) {
  // The file goes first: if removal throws, the entry stays listed. The reference is dead once
  // erase_if runs. Deleting an official cut removes its cached file and its entry here, but the
  // stored catalogue is not edited, so a later Init can list it again.
  const CutInfo& cut = Get(cutId);
  // File-system failures reach the caller.
  if (!cut.cutDataPath.empty()) fs::remove(cut.cutDataPath);
  std::erase_if(cutInfos, [&](const CutInfo& c) { return c.id == cutId; });
}

}  // namespace gildrave
