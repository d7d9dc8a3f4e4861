/*
 * Gives menu tests a live engine world and lets them check what a menu asked for by reading plain
 * strings. The constructor builds the world, then the databases on it, then registers the
 * templates with pointers to those same databases, so edits a test makes later reach the objects
 * the menus use. Panels are built under `container` and read back through the label helpers, and
 * requests gather in `actions.calls` in the order they were made.
 */
#pragma once
// A world with the game's menu templates, catalogues filled in memory, and menu actions that
// record what was asked of them.
#include "app/menu_templates.h"
#include "content/cut_db.h"
#include "content/model_db.h"
#include "content/profile_db.h"
#include "menus/menu_actions.h"
#include "menus/menu_item.h"
#include "menus/menu_renderer.h"
#include "menus/room_status.h"
#include "platform/engine/node.h"
#include "platform/engine/world.h"
#include "platform/text/label.h"
#include "platform/tween/tween.h"
#include "slicing/cut_info.h"
#include "support/temp_dir.h"
#include "support/quiet_world.h"

#include <memory>
#include <string>
#include <vector>

namespace gildrave::testing {

// Each override appends one string, its own name followed by the ids it was given, so a test can
// compare the whole list, order included. The list keeps growing until a test clears it.
class RecordingActions : public MenuActions {
 public:
  std::vector<std::string> calls;
  void EnterSeriesMenu(const SeriesInfo& s, engine::Node*) override { calls.push_back("EnterSeriesMenu " + s.id); }
  void EnterModelMenu(const ModelInfo& m) override { calls.push_back("EnterModelMenu " + m.id); }
  void EnterCutMenu(const ModelInfo& m, const CutInfo& c) override {
    calls.push_back("EnterCutMenu " + m.id + " " + c.id);
  }
  void EnterMultiplayerMenu() override { calls.push_back("EnterMultiplayerMenu"); }
  void EnterJoinRoomMenu() override { calls.push_back("EnterJoinRoomMenu"); }
  void ExitMenu() override { calls.push_back("ExitMenu"); }
  void OpenCredits() override { calls.push_back("OpenCredits"); }
  void Reload() override { calls.push_back("Reload"); }
  void LoadPuzzle(const CutInfo& c) override { calls.push_back("LoadPuzzle " + c.id); }
  void LoadModelForCutting(const ModelInfo& m, const CutInfo* c) override {
    // A null cut stands for a new one: crate without a cut is logged as "LoadModelForCutting crate
    // new".
    calls.push_back("LoadModelForCutting " + m.id + " " + (c ? c->id : "new"));
  }
  void DeleteCut(const CutInfo& c) override { calls.push_back("DeleteCut " + c.id); }
  void CreateRoom() override { calls.push_back("CreateRoom"); }
  void JoinRoom(const std::string& code) override { calls.push_back("JoinRoom " + code); }
  void LeaveRoom() override { calls.push_back("LeaveRoom"); }
};

// The fields are independent and are read at each call, so a test can change them while a menu is
// open. Setting `state` does not touch `connected`.
class FakeRoom : public RoomStatus {
 public:
  bool connected = false;
  std::string state = "not connected";
  std::string code;
  bool Connected() const override { return connected; }
  std::string StateString() const override { return state; }
  std::string joinCode() const override { return code; }
};

// The defaults describe a cut without details: with -1 pieces, 0 minutes and no author, its label
// holds the name and no detail lines.
inline CutInfo MakeCut(std::string id, std::string modelId, std::string name, int pieces = -1, int minutes = 0,
                       std::string author = "", bool local = false) {
  CutInfo c;
  c.id = std::move(id);
  c.modelId = std::move(modelId);
  c.name = std::move(name);
  c.pieceCount = pieces;
  c.timeToSolve = minutes;
  c.author = std::move(author);
  c.isLocal = local;
  // Uses c.id because the `id` parameter has been moved from by now.
  c.cutDataPath = "/cuts/" + c.id + ".json";  // available unless a test clears it
  return c;
}

class MenuFixture {
 public:
  MenuFixture() {
    engine::WorldOptions o = gildrave::testing::QuietWorldOptions(0);
    o.app.persistentDataPath = dir.path();
    world = std::make_unique<engine::World>(o);
    engine::TweenRunner::Of(*world);
    modelDB = std::make_shared<ModelDB>(*world);
    cutDB = std::make_shared<CutDB>(*world);
    profileDB = std::make_shared<ProfileDB>(*world);
    // Tests reach through profileInfo to record progress, so it has to hold a blank profile first.
    profileDB->profileInfo = ProfileInfo{};
    RegisterMenuTemplates(*world, {modelDB, cutDB, profileDB});
    renderer.menuBackgroundTemplate = menu_templates::kBackground;
    container = world->CreateNode("Container");
  }

  // Every menu item's label under `root`, in scene order.
  std::vector<std::string> Labels(engine::Node& root, bool includeInactive = false) const {
    // Items without a label and the close button are left out, so the result lists just the
    // entries a player would read.
    std::vector<std::string> out;
    for (MenuItem* item : root.GetComponentsInChildren<MenuItem>(includeInactive))
      if (item->HasLabel() && item->node().name != "CloseButton") out.push_back(item->Label());
    return out;
  }
  // Returns the first active match, or null when no item carries exactly this text. Callers that
  // select the result directly must know that the label is shown at that moment.
  MenuItem* ItemLabelled(engine::Node& root, const std::string& label) const {
    for (MenuItem* item : root.GetComponentsInChildren<MenuItem>(false))
      if (item->HasLabel() && item->Label() == label) return item;
    return nullptr;
  }

  // Declared before `world` so that the directory exists first and, as members are destroyed in
  // reverse order, goes away after the world that was given its path.
  TempDir dir{"gildrave-menus"};
  std::unique_ptr<engine::World> world;
  std::shared_ptr<ModelDB> modelDB;
  std::shared_ptr<CutDB> cutDB;
  std::shared_ptr<ProfileDB> profileDB;
  MenuRenderer renderer;
  RecordingActions actions;
  FakeRoom room;
  engine::Node* container = nullptr;
};

}  // namespace gildrave::testing
