/*
 * Composes label text from catalogue records and download states by appending to one string in
 * display order. The state line comes first and carries its own newline, so an available item
 * simply starts with its name. Cut labels share AppendCutDetails and differ in what precedes it,
 * while the two helpers at the end derive a state and a count from the databases.
 */
#include "menus/menu_labels.h"

#include "content/cut_db.h"
#include "content/model_db.h"
#include "content/model_info.h"
#include "platform/math/math.h"
#include "slicing/cut_info.h"

namespace gildrave {

// A progress of 0.454 gives 45. 0.996 rounds to 100, which still reads as downloading because
// kAvailable is 101.
DownloadState DownloadState::FromProgress(float progress) {
  if (progress < 0.f) return {kNotDownloaded};
  if (progress < 1.f) return {engine::RoundToInt(progress * 100.f)};
  return {kAvailable};
}

void DownloadState::AppendTo(std::string& out) const {
  if (value == kAvailable) return;
  if (value == kNotDownloaded) {
    out += "[Download]\n";
    return;
  }
  out += "[Downloading\u2026";
  out += std::to_string(value);
  out += "%]\n";
}

// A zero piece count, an empty author or a zero time leaves out its whole line, newline included.
void AppendCutDetails(std::string& out, const CutInfo& cutInfo) {
  out += cutInfo.name;
  out += "\n";
  if (cutInfo.pieceCount > 0) out += "<size=80%>" + std::to_string(cutInfo.pieceCount) + " pieces\n</size>";
  if (!cutInfo.author.empty()) out += "<size=70%>by " + cutInfo.author + "\n</size>";
  if (cutInfo.timeToSolve > 0) out += "<size=50%>around " + std::to_string(cutInfo.timeToSolve) + " minutes</size>";
}

std::string MakeCutDetailsLabel(const CutInfo& cutInfo) {
  std::string out;
  AppendCutDetails(out, cutInfo);
  return out;
}

std::string MakePuzzleBoxLabel(const CutInfo& cutInfo, bool cutAvailable) {
  std::string out;
  if (!cutAvailable) out += "[Download]\n";
  AppendCutDetails(out, cutInfo);
  return out;
}

std::string MakeCampaignLabel(const CutInfo& cutInfo, DownloadState state) {
  std::string out;
  state.AppendTo(out);
  AppendCutDetails(out, cutInfo);
  return out;
}

std::string MakeSeriesLabel(const SeriesInfo& seriesInfo) {
  return seriesInfo.name + "\n<size=30%>" + std::to_string(seriesInfo.modelCount) + " models</size>";
}

std::string MakeModelLabel(const ModelInfo& modelInfo, DownloadState state, int cuts) {
  std::string out;
  state.AppendTo(out);
  out += modelInfo.name;
  out += "\n<size=70%>by " + modelInfo.author + "</size>\n<size=50%>" + std::to_string(cuts) + " puzzles</size>";
  return out;
}

std::string MakeCutMenuTitle(const ModelInfo& modelInfo) {
  return modelInfo.name + "\n<size=70%>by " + modelInfo.author + "</size>";
}

// A missing cut outweighs the model's progress: with the model at 1 it still gives kNotDownloaded,
// while a present cut with the model at 0.5 gives 50.
DownloadState CampaignDownloadState(ModelDB& modelDB, const CutDB& cutDB, const CutInfo& cutInfo) {
  const float p = modelDB.GetDownloadProgress(cutInfo.modelId);
  if (p < 0.f || !cutDB.IsCutAvailable(cutInfo.id)) return {DownloadState::kNotDownloaded};
  return DownloadState::FromProgress(p);
}

int CountCutsFor(const CutDB& cutDB, const std::string& modelId) {
  int n = 0;
  // The comparison adds 1 for a match and 0 otherwise.
  for (const CutInfo& c : cutDB.cutInfos) n += c.modelId == modelId;
  return n;
}

}  // namespace gildrave
