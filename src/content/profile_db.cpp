/*
 * Keeps the player's puzzle history in memory and writes the whole of it to disk after each
 * recorded event. Load fills the profile from the stored file, converting the older format or
 * starting empty, and has to run before anything is recorded. The Record methods append a dated
 * event, then call Save; a completion is afterwards also posted to the content server. The queries
 * scan the events in memory, and GetNextCampaignPuzzle combines them with the cut catalogue. Once
 * an unreadable file could not be moved aside, Save refuses to write for the rest of the object's
 * life.
 */
#include "content/profile_db.h"

#include "content/content_settings.h"
#include "content/cut_db.h"
#include "store/db_util.h"
#include "content/json_download.h"
#include "platform/web/web_client.h"

#include <ctime>
#include <filesystem>
#include <system_error>

namespace gildrave {

std::string ProfileInfo::Now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  // The result has 19 characters, so with its terminator it fits the 32-byte buffer.
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return buf;
}

void ProfileInfo::RecordPuzzleOpen(const std::string& puzzleId) {
  // Appending keeps the list oldest first; opening the same puzzle again adds another event.
  openingEvents.push_back({Now(), puzzleId});
}

void ProfileInfo::RecordPuzzleComplete(const std::string& puzzleId, float timeTaken) {
  completionEvents.push_back({Now(), puzzleId, timeTaken});
}

bool ProfileInfo::HasBeenOpened(const std::string& puzzleId) const {
  for (const auto& e : openingEvents)
    if (e.puzzleId == puzzleId) return true;
  return false;
}

bool ProfileInfo::HasBeenCompleted(const std::string& puzzleId) const {
  for (const auto& e : completionEvents)
    if (e.puzzleId == puzzleId) return true;
  return false;
}

ProfileDB::ProfileDB(engine::World& world) : world_(world) {}

std::filesystem::path ProfileDB::filePath() const {
  return ContentSettings::DataFolder(world_) / "profiledb.json";
}

std::string ProfileDB::puzzleCompleteReportUrl() const {
  return ContentSettings::Of(world_).contentServerUrl + "/functions/log-puzzle-completed";
}

// Creates an empty profile on first use. Recording before Load would therefore save a history
// holding just the new event over the stored one.
ProfileInfo& ProfileDB::profile() {
  if (!profileInfo) profileInfo.emplace();
  return *profileInfo;
}

void ProfileDB::Load() {
  std::filesystem::path path = filePath();
  world_.log().Info("[ProfileDB] Loading ProfileDB from {0}", path.string());
  ProfileDBJson json = DBUtil::Read<ProfileDBJson>(path);
  // Only the version decides here. For a version-1 file the events of this first read are dropped,
  // and the file is read again below with the legacy keys.
  if (json.version == ProfileDBJson::VERSION) {
    profileInfo = std::move(json.profileInfo);
    return;
  }
  std::error_code ec;
  bool exists = std::filesystem::exists(path, ec);
  if (json.version > ProfileDBJson::VERSION) {
    // Written by a later build: its events are read with this build's keys and the file is left
    // as it is until this build records something.
    world_.log().Warning("[ProfileDB] {0} has version {1}, newer than {2}", path.string(),
                         json.version, ProfileDBJson::VERSION);
    profileInfo = std::move(json.profileInfo);
    return;
  }
  // Nothing is written for a new player; the file first appears with the first Save.
  if (!exists) {
    profileInfo = ProfileInfo{};
    return;
  }
  LegacyProfileDBJson legacy = DBUtil::Read<LegacyProfileDBJson>(path);
  ProfileInfo converted;
  // The old format holds ids without dates or times, so all converted completions share this one
  // date and a time of 0. The list "a", "", "b" becomes two events.
  std::string now = ProfileInfo::Now();
  for (const std::string& id : legacy.profileInfo.completedPuzzles)
    if (!id.empty()) converted.completionEvents.push_back({now, id, 0.f});
  profileInfo = std::move(converted);
  if (legacy.profileInfo.completedPuzzles.empty()) {
    // Nothing readable was in the file (or it was damaged): it is moved aside, under a name no
    // earlier unreadable file has, before a fresh profile takes its place.
    std::filesystem::path keep;
    // Stops at the first free name: with ".unreadable" and ".unreadable.1" taken, n = 2 gives
    // "profiledb.json.unreadable.2". A candidate whose check fails is passed over.
    for (int n = 0; n < kKeptCopies && keep.empty(); ++n) {
      std::filesystem::path candidate = path;
      candidate += n == 0 ? std::string(".unreadable") : ".unreadable." + std::to_string(n);
      if (!std::filesystem::exists(candidate, ec) && !ec) keep = candidate;
    }
    if (!keep.empty()) std::filesystem::rename(path, keep, ec);
    // An empty keep is tested as well as ec, because ec can be clear when all the names are taken.
    if (keep.empty() || ec) {
      // It could not be kept: the game goes on with an empty profile in memory and leaves the
      // file as it is (this run records nothing rather than lose it).
      world_.log().Error("[ProfileDB] Could not keep a copy of {0}: {1}", path.string(),
                         keep.empty() ? "too many unreadable copies" : ec.message());
      keepFileUnchanged_ = true;
      return;
    }
  }
  // Stores the result as version 2, so the next Load takes the first branch and does not convert
  // again.
  Save();
}

bool ProfileDB::Save() {
  if (keepFileUnchanged_) {
    world_.log().Error("[ProfileDB] Not saving over {0}: it could not be read, nor kept aside",
                       filePath().string());
    return false;
  }
  world_.log().Info("[ProfileDB] Saving ProfileDB to {0}", filePath().string());
  ProfileDBJson json;
  json.version = ProfileDBJson::VERSION;
  json.profileInfo = profile();
  // Write failures end here as a false result, so recording goes on and the event stays in memory
  // for the next Save.
  try {
    DBUtil::Write(json, filePath());
    return true;
  } catch (const std::exception& e) {
    world_.log().Error("[ProfileDB] Could not save {0}: {1}", filePath().string(), e.what());
    return false;
  }
}

void ProfileDB::RecordPuzzleOpen(const std::string& puzzleId) {
  world_.log().Info("[ProfileDB] Recording opening of puzzle {0}", puzzleId);
  profile().RecordPuzzleOpen(puzzleId);
  Save();
}

bool ProfileDB::RecordPuzzleComplete(const std::string& puzzleId, float timeTaken,
                                     int numberOfPlayers) {
  world_.log().Info("[ProfileDB] Recording completion of puzzle {0} in {1} seconds", puzzleId,
                    timeTaken);
  profile().RecordPuzzleComplete(puzzleId, timeTaken);
  const bool saved = Save();
  // Sent whether or not the save succeeded; the return value speaks of the save alone.
  ReportPuzzleComplete(puzzleId, timeTaken, numberOfPlayers);
  return saved;
}

bool ProfileDB::HasBeenOpened(const std::string& puzzleId) const {
  // Before Load there is no profile, and the answer is false.
  return profileInfo && profileInfo->HasBeenOpened(puzzleId);
}

bool ProfileDB::HasBeenCompleted(const std::string& puzzleId) const {
  return profileInfo && profileInfo->HasBeenCompleted(puzzleId);
}

void ProfileDB::Reset() {
  world_.log().Info("[ProfileDB] Resetting ProfileDB");
  profileInfo = ProfileInfo{};
  Save();
}

// Walks the campaign in playing order. With cuts a, b, c, where a is completed and b is not in the
// catalogue, the result is c. It is a copy, so later catalogue changes do not affect it. Nothing
// is returned when the campaign is missing or no cut is left.
std::optional<CutInfo> ProfileDB::GetNextCampaignPuzzle(const CutDB& cutDB) const {
  const CampaignInfo* campaign = cutDB.GetCampaign(kCampaignId);
  if (!campaign) return std::nullopt;
  for (const std::string& id : campaign->cutIds) {
    if (HasBeenCompleted(id)) continue;
    if (const CutInfo* cut = cutDB.Find(id)) return *cut;
  }
  return std::nullopt;
}

void ProfileDB::ReportPuzzleComplete(const std::string& puzzleId, float timeTaken,
                                     int numberOfPlayers) {
  const engine::AppInfo& app = world_.app();
  // Development builds and platforms with "Editor" in their name, such as "WindowsEditor", send no
  // report.
  if (app.isDevelopmentBuild || app.platform.find("Editor") != std::string::npos) return;
  ReportPuzzleCompleteJson body{puzzleId, timeTaken, numberOfPlayers};
  auto request = engine::WebRequest::Post(puzzleCompleteReportUrl(), ToJsonText(body, false),
                                          "application/json");
  JsonDownload::SetUserAgent(world_, *request);
  // The answer is a few bytes: a server that stalls, or answers without end, holds neither the
  // request nor the memory.
  request->timeoutSeconds = 30.0;
  request->maxResponseBytes = 64 * 1024;
  // The callback captures the log instead of this object, so it does not need the ProfileDB to
  // exist when the answer arrives.
  engine::Log* log = &world_.log();
  request->onComplete = [log](engine::WebRequest& r) {
    log->Info("[ProfileDB] log-puzzle-completed API result: {0}", r.responseCode);
  };
  world_.RequireSystem<engine::WebClient>().Send(std::move(request));
}

}  // namespace gildrave
