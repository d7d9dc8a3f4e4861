#pragma once
// The records of the player profile "profiledb.json" (format version 2, and version 1 of earlier
// builds) and of the completion report.
#include "store/json_record.h"

#include <string>
#include <vector>

namespace gildrave {

struct PuzzleOpeningEvent {
  std::string date;  // UTC, "yyyy-MM-ddTHH:mm:ss"
  std::string puzzleId;
  void Fields(FieldVisitor& v) {
    v.Field("date", date);
    v.Field("puzzleId", puzzleId);
  }
};

struct PuzzleCompletionEvent {
  std::string date;
  std::string puzzleId;
  float timeTaken = 0;  // seconds spent solving
  void Fields(FieldVisitor& v) {
    v.Field("date", date);
    v.Field("puzzleId", puzzleId);
    v.Field("timeTaken", timeTaken);
  }
};

struct ProfileInfo {
  std::vector<PuzzleCompletionEvent> completionEvents;  // oldest first
  std::vector<PuzzleOpeningEvent> openingEvents;        // oldest first

  void Fields(FieldVisitor& v) {
    v.Field("completionEvents", completionEvents);
    v.Field("openingEvents", openingEvents);
  }

  // The event list operations, dated now (UTC), without logging or saving.
  void RecordPuzzleOpen(const std::string& puzzleId);
  void RecordPuzzleComplete(const std::string& puzzleId, float timeTaken);
  bool HasBeenOpened(const std::string& puzzleId) const;
  bool HasBeenCompleted(const std::string& puzzleId) const;

  // The current UTC time as "yyyy-MM-ddTHH:mm:ss".
  static std::string Now();
};

struct ProfileDBJson {
  static constexpr int32_t VERSION = 2;
  int32_t version = 1;  // a file without "version" is a version-1 file
  ProfileInfo profileInfo;
  void Fields(FieldVisitor& v) {
    v.Field("version", version);
    v.Field("profileInfo", profileInfo);
  }
};

struct LegacyProfileInfo {
  std::vector<std::string> completedPuzzles;
  void Fields(FieldVisitor& v) { v.Field("completedPuzzles", completedPuzzles); }
};

struct LegacyProfileDBJson {
  static constexpr int32_t VERSION = 1;
  LegacyProfileInfo profileInfo;
  void Fields(FieldVisitor& v) { v.Field("profileInfo", profileInfo); }
};

// The body of the completion report, sent as compact JSON.
struct ReportPuzzleCompleteJson {
  std::string id;
  float playerSolvingTimeInSeconds = 0;
  int32_t numberOfPlayersAtSolving = 1;
  void Fields(FieldVisitor& v) {
    v.Field("id", id);
    v.Field("playerSolvingTimeInSeconds", playerSolvingTimeInSeconds);
    v.Field("numberOfPlayersAtSolving", numberOfPlayersAtSolving);
  }
};

}  // namespace gildrave
