#pragma once
// MenuActions: every operation a menu button can trigger. Menus never change the game's state
// themselves; they call these, and the menu system implements them.
#include <string>

namespace engine {
class Node;
}

namespace gildrave {

struct CutInfo;
struct ModelInfo;
struct SeriesInfo;

class MenuActions {
 public:
  virtual ~MenuActions() = default;
  // The selected series box flies to the series menu and opens.
  virtual void EnterSeriesMenu(const SeriesInfo& seriesInfo, engine::Node* openingItem) = 0;
  // Opens the model's puzzles once every bundle of the model is on the device.
  virtual void EnterModelMenu(const ModelInfo& modelInfo) = 0;
  virtual void EnterCutMenu(const ModelInfo& modelInfo, const CutInfo& cutInfo) = 0;
  virtual void EnterMultiplayerMenu() = 0;
  virtual void EnterJoinRoomMenu() = 0;
  virtual void ExitMenu() = 0;
  virtual void OpenCredits() = 0;
  virtual void Reload() = 0;
  virtual void LoadPuzzle(const CutInfo& cutInfo) = 0;
  // cutInfo is null for a new cut.
  virtual void LoadModelForCutting(const ModelInfo& modelInfo, const CutInfo* cutInfo) = 0;
  virtual void DeleteCut(const CutInfo& cutInfo) = 0;
  virtual void CreateRoom() = 0;
  virtual void JoinRoom(const std::string& roomCode) = 0;
  virtual void LeaveRoom() = 0;
};

}  // namespace gildrave
