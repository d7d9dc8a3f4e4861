#pragma once
// MainMenuState: the bottom of the menu stack. Two panels: "Series" with one box per series (or
// a single red retry button while a catalogue is empty), and a second panel with the credits
// link, the multiplayer entry (room state and code) and the campaign box.
#include "content/model_info.h"
#include "menus/box_textures.h"
#include "menus/menu_renderer.h"
#include "menus/menu_state.h"
#include "platform/render_data/material.h"

#include <map>
#include <memory>
#include <functional>
#include <string>

namespace gildrave {

class CutDB;
class ModelDB;
class ProfileDB;
class RoomStatus;

class MainMenuState : public MenuState {
 public:
  static constexpr const char* kRetryLabel =
      "<color=\"red\">An Internet connection is required for initial content download.</color>\n[Retry]";
  static constexpr const char* kCreditsLabel = "Site & Credits\n<size=30%>open in browser</size>";
  static constexpr const char* kQuitLabel = "Quit";

  class SeriesButtonDef : public MenuRenderer::ButtonDef {
   public:
    SeriesButtonDef(std::string templateName, MenuActions& menuActions, SeriesInfo seriesInfo,
                    engine::TexturePtr boxTexture);
    static LabelGenerator MakeLabelGenerator(const SeriesInfo& seriesInfo);
    void OnCreated(engine::Node& createdItem) override;
    void OnSelected(engine::Node& opener) override;

    MenuActions& menuActions;
    SeriesInfo seriesInfo;
    engine::TexturePtr boxTexture;
  };

  class CampaignButtonDef : public MenuRenderer::ButtonDef {
   public:
    CampaignButtonDef(std::string templateName, MenuActions& menuActions);
    void OnSelected(engine::Node& opener) override;
    MenuActions& menuActions;
  };

  MainMenuState(MenuActions& menuActions, MenuRenderer& menuRenderer, engine::Node* container,
                engine::Node* miscContainer, std::string menuItemTemplate, std::string menuItemNarrowTemplate,
                std::string seriesBoxTemplate, std::string campaignPuzzleBoxTemplate, const TextureMap& seriesTextures,
                std::shared_ptr<ModelDB> modelDB, std::shared_ptr<CutDB> cutDB, std::shared_ptr<ProfileDB> profileDB,
                const RoomStatus& multiplayerState, std::string multiplayerMenuItemTemplate,
                std::function<void()> quit = {});

  void Open() override;
  void Close() override;
  engine::TexturePtr LookupTexture(const SeriesInfo& seriesInfo) const;

  // The label of the multiplayer entry: "[state]" and, in a room, "\nroom code: " + code.
  static std::string MultiplayerLabel(const RoomStatus& room);

 private:
  void CreateSeriesMenu();
  void CreateMiscMenu();
  std::vector<MenuRenderer::ButtonDefPtr> CreateSeriesButtons();

  MenuRenderer& menuRenderer;
  engine::Ref<engine::Node> container;
  engine::Ref<engine::Node> miscContainer;
  std::string menuItemTemplate;
  std::string menuItemNarrowTemplate;
  std::string seriesBoxTemplate;
  std::string campaignPuzzleBoxTemplate;
  const TextureMap& seriesTextures;
  std::shared_ptr<ModelDB> modelDB;
  std::shared_ptr<CutDB> cutDB;
  std::shared_ptr<ProfileDB> profileDB;
  const RoomStatus& multiplayerState;
  std::string multiplayerMenuItemTemplate;
  std::function<void()> quit;  // empty: no "Quit" item
};

}  // namespace gildrave
