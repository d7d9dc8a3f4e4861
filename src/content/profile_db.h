#pragma once
// ProfileDB: the player's history of opened and completed puzzles, kept in "profiledb.json"
// (version 2; a version-1 file is converted on first load). Each completion is also reported,
// once and without retry, to the content server.
#include "content/profile_info.h"
#include "platform/engine/world.h"

#include <filesystem>
#include <optional>
#include <string>

namespace gildrave {

class CutDB;
struct CutInfo;

class ProfileDB {
 public:
  explicit ProfileDB(engine::World& world);

  static constexpr const char* kCampaignId = "one-button";

  // ---- public operations
  void Load();
  void RecordPuzzleOpen(const std::string& puzzleId);
  // Records and reports a completion; false when the profile could not be written (the
  // completion is still reported and kept in memory, and the next save writes it).
  bool RecordPuzzleComplete(const std::string& puzzleId, float timeTaken, int numberOfPlayers);
  bool HasBeenOpened(const std::string& puzzleId) const;
  bool HasBeenCompleted(const std::string& puzzleId) const;
  // The first cut of the campaign "one-button" that is in the catalogue and not completed yet.
  std::optional<CutInfo> GetNextCampaignPuzzle(const CutDB& cutDB) const;
  void Reset();

  // Nothing until Load.
  std::optional<ProfileInfo> profileInfo;

  // ---- internal
  // Writes the profile; false (logged) when it cannot be written, a full disk say: the game goes
  // on with the profile in memory, and the next save writes it all.
  bool Save();
  void ReportPuzzleComplete(const std::string& puzzleId, float timeTaken, int numberOfPlayers);
  // The content server's base address + "/functions/log-puzzle-completed".
  std::string puzzleCompleteReportUrl() const;
  std::filesystem::path filePath() const;

 private:
  // Unreadable profiles kept aside at most ("profiledb.json.unreadable", then ".unreadable.1"...).
  static constexpr int kKeptCopies = 100;
  ProfileInfo& profile();
  engine::World& world_;
  // The stored file could not be read and could not be moved aside: it is never written over.
  bool keepFileUnchanged_ = false;
};

}  // namespace gildrave
