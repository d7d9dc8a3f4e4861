#pragma once
// The texts of the menus' labels (rich-text markup for the label renderer), and the cached label
// generators that rebuild a text only when what it shows has changed.
#include "menus/menu_item.h"

#include <string>

namespace gildrave {

class CutDB;
class ModelDB;
class ProfileDB;
struct CutInfo;
struct ModelInfo;
struct SeriesInfo;

// A download state as a label shows it: none, "[Download]" or "[Downloading…N%]".
struct DownloadState {
  static constexpr int kAvailable = 101;
  static constexpr int kNotDownloaded = -1;
  // kNotDownloaded, a percentage 0..100 while downloading, or kAvailable.
  int value = kAvailable;
  bool operator==(const DownloadState&) const = default;

  // From a download progress (negative: not downloaded; 1: available; else the fraction), with
  // the percentage rounded halves to even.
  static DownloadState FromProgress(float progress);
  // "" , "[Download]\n" or "[Downloading…N%]\n".
  void AppendTo(std::string& out) const;
};

// The name line and the details of a cut: name, pieces, author, time to solve.
void AppendCutDetails(std::string& out, const CutInfo& cutInfo);
// The title of the cut menu and the label of a puzzle box (which adds "[Download]\n" while the
// cut's file is not on the device).
std::string MakeCutDetailsLabel(const CutInfo& cutInfo);
std::string MakePuzzleBoxLabel(const CutInfo& cutInfo, bool cutAvailable);
// The campaign box: the download state of the model and the cut, then the cut's details.
std::string MakeCampaignLabel(const CutInfo& cutInfo, DownloadState state);
// A series box: "{name}\n<size=30%>{count} models</size>".
std::string MakeSeriesLabel(const SeriesInfo& seriesInfo);
// A model button: download state, name, author and the number of puzzles.
std::string MakeModelLabel(const ModelInfo& modelInfo, DownloadState state, int cuts);
// The model menu's title: the model's name and author.
std::string MakeCutMenuTitle(const ModelInfo& modelInfo);

// Asks for a model's download state no more than needed: every time while a download of the
// model runs (the progress moves), and otherwise once a second of game time (asking means looking
// for the bundles on disk, which a label asked every frame should not do).
class DownloadStateCache {
 public:
  static constexpr double kRecheckSeconds = 1.0;
  template <typename Ask>
  DownloadState Get(double now, bool downloading, Ask&& ask) {
    if (valid_ && !downloading && now - askedAt_ < kRecheckSeconds &&
        (state_.value == DownloadState::kAvailable || state_.value == DownloadState::kNotDownloaded))
      return state_;
    state_ = ask();
    askedAt_ = now;
    valid_ = true;
    return state_;
  }
  void Reset() { valid_ = false; }

 private:
  DownloadState state_;
  double askedAt_ = 0.0;
  bool valid_ = false;
};

// The campaign box's download state: not downloaded when the model is not or the cut's file is
// not on the device.
DownloadState CampaignDownloadState(ModelDB& modelDB, const CutDB& cutDB, const CutInfo& cutInfo);
// The number of cuts of a model (what CutDB::CutsFor lists), counted without copying them.
int CountCutsFor(const CutDB& cutDB, const std::string& modelId);

// A generator whose text is rebuilt only when its key changes. `key` computes the key, `make`
// the text from it.
template <typename Key, typename KeyFn, typename MakeFn>
LabelGenerator CachedLabel(KeyFn key, MakeFn make) {
  struct State {
    bool valid = false;
    Key key{};
    std::string text;
  };
  auto state = std::make_shared<State>();
  return [state, key = std::move(key), make = std::move(make)]() -> const std::string& {
    Key k = key();
    if (!state->valid || !(k == state->key)) {
      state->text = make(k);
      state->key = k;
      state->valid = true;
    }
    return state->text;
  };
}

}  // namespace gildrave
