#pragma once
// The record of one cut: the header of every cut file and the element of the cut catalogue.
#include "store/json_record.h"
#include "store/versionable_info.h"

#include <cstdint>
#include <string>

namespace gildrave {

// The longest-edge limit (metres) of a model that no catalogue entry describes: the puzzle
// loader's own default.
constexpr float kDefaultMaxEdgeLength = 0.1f;

struct CutInfo : VersionableInfo {
  // Unique cut id; also the puzzle id of the profile, saved games and rooms.
  std::string id;
  std::string modelId;
  std::string name;
  std::string author;
  // Number of pieces; -1 when unknown.
  int32_t pieceCount = -1;
  // Expected solving time in minutes.
  int32_t timeToSolve = 0;
  // Metres; when above 0, replaces the model's longest-triangle-edge limit for this puzzle.
  float maxEdgeLength = 0.f;
  std::string cutDataUrl;
  // Spacing of the laid-out pieces (metres) and pieces per layout column.
  float pieceSpacing = 0.5f;
  int32_t piecesPerColumn = 3;
  // Run time only, never stored: where the cut file is on the device (empty while it is not),
  // and whether this is one of the player's own cuts.
  std::string cutDataPath;
  bool isLocal = false;

  // The longest-edge limit (metres) a puzzle of this cut is cut with: the cut's own when it has
  // one, the model's otherwise.
  float EdgeLimitFor(float modelMaxEdgeLength) const {
    return maxEdgeLength > 0.f ? maxEdgeLength : modelMaxEdgeLength;
  }

  // Only the player's own cuts can be edited and deleted.
  bool IsEditable() const { return isLocal; }

  void Fields(FieldVisitor& v) {
    VersionableInfo::Fields(v);
    v.Field("id", id);
    v.Field("modelId", modelId);
    v.Field("name", name);
    v.Field("author", author);
    v.Field("pieceCount", pieceCount);
    v.Field("timeToSolve", timeToSolve);
    v.Field("maxEdgeLength", maxEdgeLength);
    v.Field("cutDataUrl", cutDataUrl);
    v.Field("pieceSpacing", pieceSpacing);
    v.Field("piecesPerColumn", piecesPerColumn);
  }
};

}  // namespace gildrave
