/*
 * Menu states are opened over small hand-made lists of series, models and cuts, and what they put
 * into a container is read back by its labels. An entry is found by its text and selected; the
 * state passes an action to its listener, which runs it, and the calls recorded in actions tell
 * what was asked for. Tests that press entries subscribe first and keep the subscription. After a
 * Close the tests step the world before they count nodes or open another state, except where the
 * rebuild itself is under test.
 */
#include "menu_fixture.h"
#include "menus/box_components.h"
#include "menus/cut_menu_state.h"
#include "menus/main_menu_state.h"
#include "menus/menu_background.h"
#include "menus/menu_labels.h"
#include "platform/assets/animation.h"
#include "menus/model_menu_state.h"
#include "menus/multiplayer_menu_states.h"
#include "menus/series_menu_state.h"
#include "platform/physics/colliders.h"
#include "platform/render/components.h"

#include <gtest/gtest.h>

namespace gildrave::testing {
namespace {

using engine::Node;

// Runs every selection at once, as the menu system does once its stack is unwound.
[[nodiscard]] engine::Subscription Listen(MenuState& state) {
  // The caller has to hold the returned subscription for as long as entries are pressed, which is
  // why the result may not be dropped.
  return state.ItemSelected.Subscribe([](MenuState&, MenuState::Action a) { a(); });
}

class MenuStatesTest : public ::testing::Test, public MenuFixture {
 protected:
  MenuStatesTest() {
    SeriesInfo shapes;
    shapes.id = "shapes";
    shapes.name = "Shapes";
    // This count is what the series box shows; the second series leaves it unset and reads "0
    // models".
    shapes.modelCount = 2;
    SeriesInfo empty;
    empty.id = "empty";
    empty.name = "Empty";
    modelDB->seriesInfos = {shapes, empty};
    crate.id = "crate";
    crate.name = "Crate";
    crate.author = "Gildrave";
    crate.seriesId = "shapes";
    crate.androidURL = crate.windowsURL = "http://127.0.0.1:9/crate.glb";  // not on the device
    ModelInfo ball = crate;
    ball.id = "ball";
    ball.name = "Ball";
    modelDB->modelInfos = {crate, ball};
    // The cuts stand unsorted, with eight pieces before three, B before A and Zed before Alpha, so
    // a menu that kept the list order would fail. The place in the list matters too: the test of
    // the missing cut file reaches crate-4a as element 2.
    cutDB->cutInfos = {MakeCut("crate-8", "crate", "Crate in eight", 8, 5, "Gildrave"),
                       MakeCut("crate-4b", "crate", "B four", 4, 2),
                       MakeCut("crate-4a", "crate", "A four", 4, 2),
                       MakeCut("crate-3", "crate", "Three", 3, 2),
                       MakeCut("mine-z", "crate", "Zed", 5, 0, "", true),
                       MakeCut("mine-a", "crate", "Alpha", 5, 0, "", true)};
    cutDB->campaignInfos = {CampaignInfo{}};
    cutDB->campaignInfos[0].id = ProfileDB::kCampaignId;
    // Two puzzles, so the campaign box can move on once and then run out.
    cutDB->campaignInfos[0].cutIds = {"crate-4a", "crate-8"};
    seriesContainer = world->CreateNode("Series", container);
    miscContainer = world->CreateNode("Misc", container);
  }

  std::unique_ptr<MainMenuState> MainMenu() {
    auto m = std::make_unique<MainMenuState>(actions, renderer, seriesContainer, miscContainer, menu_templates::kItem,
                                             menu_templates::kItemNarrow, menu_templates::kSeriesBox,
                                             menu_templates::kCampaignBox, textures, modelDB, cutDB, profileDB, room,
                                             menu_templates::kMultiplayerItem);
    // Held by the fixture because the menu is handed out, and a local subscription would end with
    // this function.
    listening.push_back(Listen(*m));
    return m;
  }

  ModelInfo crate;
  TextureMap textures;
  std::vector<engine::Subscription> listening;
  Node* seriesContainer = nullptr;
  Node* miscContainer = nullptr;
};

TEST_F(MenuStatesTest, MainMenuShowsSeriesBoxesOrTheRetryButton) {
  struct Case {
    bool series, cuts;
  } cases[] = {{true, true}, {false, true}, {true, false}};
  // Copies of the full lists, since each case may empty the databases and the next has to fill
  // them again.
  auto allSeries = modelDB->seriesInfos;
  auto allCuts = cutDB->cutInfos;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("series ") + (c.series ? "yes" : "no") + ", cuts " + (c.cuts ? "yes" : "no"));
    modelDB->seriesInfos = c.series ? allSeries : std::vector<SeriesInfo>{};
    cutDB->cutInfos = c.cuts ? allCuts : std::vector<CutInfo>{};
    auto menu = MainMenu();
    menu->Open();
    if (c.series && c.cuts) {
      EXPECT_EQ(Labels(*seriesContainer), (std::vector<std::string>{"Shapes\n<size=30%>2 models</size>",
                                                                    "Empty\n<size=30%>0 models</size>"}));
    } else {
      // Either list being empty is enough for the retry entry, and it is then the sole label in
      // the series container.
      ASSERT_EQ(Labels(*seriesContainer), std::vector<std::string>{MainMenuState::kRetryLabel});
      actions.calls.clear();
      ItemLabelled(*seriesContainer, MainMenuState::kRetryLabel)->Select();
      EXPECT_EQ(actions.calls, std::vector<std::string>{"Reload"});
    }
    menu->Close();
    world->Step(0.f);
    EXPECT_EQ(seriesContainer->childCount(), 0);
    EXPECT_EQ(miscContainer->childCount(), 0);
  }
}

TEST_F(MenuStatesTest, ASeriesTextureGoesOnTheBoxInPlaceOfItsLabel) {
  // The key is the id of the series, and the picture is there before the menu opens and builds its
  // boxes.
  textures["shapes"] = std::make_shared<engine::Texture>();
  auto menu = MainMenu();
  menu->Open();
  auto boxes = seriesContainer->GetComponentsInChildren<SeriesBox>();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_FALSE(boxes[0]->LabelEnabled());  // the picture carries the series' name
  EXPECT_FALSE(boxes[0]->labelComponent->enabled());
  for (auto& r : boxes[0]->boxRenderers) {
    EXPECT_EQ(r->material()->GetTexture(engine::Material::kMainTex), textures["shapes"]);
    EXPECT_EQ(r->material()->GetVector(engine::Material::kColor), engine::Vec4(1.f));  // untinted
  }
  // One material serves both renderers of the box, while the other box has one without the
  // picture, as the last check shows.
  EXPECT_EQ(boxes[0]->boxRenderers[0]->material(), boxes[0]->boxRenderers[1]->material());
  EXPECT_TRUE(boxes[1]->LabelEnabled());
  EXPECT_EQ(boxes[1]->boxRenderers[0]->material()->GetTexture(engine::Material::kMainTex), nullptr);
}

TEST_F(MenuStatesTest, MiscPanelEntriesAndTheLiveRoomLabel) {
  auto menu = MainMenu();
  menu->Open();
  world->Step(1.f / 90.f);
  auto labels = Labels(*miscContainer);
  ASSERT_EQ(labels.size(), 3u);
  EXPECT_EQ(labels[0], MainMenuState::kCreditsLabel);
  EXPECT_EQ(labels[1], "[not connected]");
  // The room changes under the open menu, and the label follows at the next step without a reopen.
  room.state = "connected";
  room.code = "4711";
  world->Step(1.f / 90.f);
  EXPECT_EQ(Labels(*miscContainer)[1], "[connected]\nroom code: 4711");
  ItemLabelled(*miscContainer, MainMenuState::kCreditsLabel)->Select();
  ItemLabelled(*miscContainer, "[connected]\nroom code: 4711")->Select();
  EXPECT_EQ(actions.calls, (std::vector<std::string>{"OpenCredits", "EnterMultiplayerMenu"}));
}

TEST_F(MenuStatesTest, CampaignBoxOffersTheNextPuzzleAndHidesWhenDone) {
  auto menu = MainMenu();
  menu->Open();
  world->Step(1.f / 90.f);
  auto* box = miscContainer->GetComponentInChildren<CampaignPuzzleBox>();
  ASSERT_NE(box, nullptr);
  ASSERT_TRUE(box->cutInfo);
  EXPECT_EQ(box->cutInfo->id, "crate-4a");
  // The model's bundles are not on the device, so the label offers the download.
  EXPECT_EQ(box->Label(), "[Download]\nA four\n<size=80%>4 pieces\n</size><size=50%>around 2 minutes</size>");
  box->Select();
  EXPECT_EQ(actions.calls, std::vector<std::string>{"LoadPuzzle crate-4a"});
  // The box follows the profile while it is open: with crate-4a complete the next step offers
  // crate-8, and with that complete too nothing is left.
  profileDB->profileInfo->RecordPuzzleComplete("crate-4a", 10.f);
  world->Step(1.f / 90.f);
  EXPECT_EQ(box->cutInfo->id, "crate-8");
  profileDB->profileInfo->RecordPuzzleComplete("crate-8", 10.f);
  world->Step(1.f / 90.f);
  EXPECT_FALSE(box->cutInfo);
  EXPECT_FALSE(box->entireItem->activeSelf());
  // Just the child item is hidden. The box itself stays active, so it can go on following the
  // profile.
  EXPECT_TRUE(box->isActiveAndEnabled());
  actions.calls.clear();
  box->Select();
  EXPECT_TRUE(actions.calls.empty());
}

TEST(MenuLabels, DownloadStatesAndCutDetails) {
  CutInfo full = MakeCut("c", "m", "Name", 12, 7, "Ann");
  CutInfo bare = MakeCut("c", "m", "Name");
  struct Case {
    float progress;
    const CutInfo* cut;
    std::string label;
  } cases[] = {
      {1.f, &full, "Name\n<size=80%>12 pieces\n</size><size=70%>by Ann\n</size><size=50%>around 7 minutes</size>"},
      {0.5f, &bare, "[Downloading\u202650%]\nName\n"},
      {0.125f, &bare, "[Downloading\u202612%]\nName\n"},  // 12.5 rounds to the even 12
      {0.135f, &bare, "[Downloading\u202614%]\nName\n"},
      {-1.f, &bare, "[Download]\nName\n"},
  };
  // Progress 1 gives no prefix, a fraction gives a percentage and a negative value offers the
  // download. 0.125 is exact in binary, so 12.5 is a true tie and goes to the even 12, where
  // rounding half up would give 13. A cut without pieces, author or minutes leaves those lines out
  // but keeps the line break after its name.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.progress);
    EXPECT_EQ(MakeCampaignLabel(*c.cut, DownloadState::FromProgress(c.progress)), c.label);
  }
  EXPECT_EQ(MakePuzzleBoxLabel(bare, false), "[Download]\nName\n");
  EXPECT_EQ(CutMenuState::MakeCutLabel(bare), "Name\n");
}

TEST_F(MenuStatesTest, CampaignLabelOffersTheDownloadWhileTheCutFileIsMissing) {
  // The model needs no bundle (nothing to download), so only the cut file decides.
  for (ModelInfo& m : modelDB->modelInfos) m.androidURL = m.windowsURL = "";
  // A copy, taken before the path is cleared. It still carries the path afterwards, so the second
  // result has to come from the entry in the database.
  CutInfo cut = cutDB->Get("crate-4a");
  EXPECT_EQ(CampaignDownloadState(*modelDB, *cutDB, cut), DownloadState{DownloadState::kAvailable});
  cutDB->cutInfos[2].cutDataPath.clear();
  EXPECT_EQ(CampaignDownloadState(*modelDB, *cutDB, cut), DownloadState{DownloadState::kNotDownloaded});
}

TEST_F(MenuStatesTest, ModelMenuOrdersCutsAndEndsWithTheNewCutButton) {
  ModelMenuState menu(actions, renderer, container, menu_templates::kItem, menu_templates::kPuzzleBox, cutDB, profileDB,
                      crate, nullptr);
  auto listening_menu = Listen(menu);
  menu.Open();
  // Own cuts are left out, and the rest go by number of pieces: 3, 4, 4, 8. Of the two fours, "A
  // four" comes before "B four" though it stands later in the list.
  auto official = ModelMenuState::OfficialCuts(*cutDB, "crate");
  std::vector<std::string> ids;
  for (auto& c : official) ids.push_back(c.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"crate-3", "crate-4a", "crate-4b", "crate-8"}));
  ASSERT_EQ(menu.menuDefs().size(), 2u);
  EXPECT_EQ(menu.menuDefs()[0].Title, "Crate\n<size=70%>by Gildrave</size>");
  EXPECT_EQ(menu.menuDefs()[1].Title, "Custom Puzzles");
  auto labels = Labels(*container);
  // Four official cuts, two own ones and the "+" entry. The own ones have five pieces each, and
  // Alpha comes before Zed though it is listed after it.
  ASSERT_EQ(labels.size(), 7u);
  EXPECT_EQ(labels[4], "Alpha\n<size=80%>5 pieces\n</size>");
  EXPECT_EQ(labels[5], "Zed\n<size=80%>5 pieces\n</size>");
  EXPECT_EQ(labels[6], "<b>+</b>");
  // Official boxes load; own cuts open the cut menu; "+" starts a new cut.
  ItemLabelled(*container, labels[0])->Select();
  ItemLabelled(*container, labels[4])->Select();
  ItemLabelled(*container, "<b>+</b>")->Select();
  EXPECT_EQ(actions.calls, (std::vector<std::string>{"LoadPuzzle crate-3", "EnterCutMenu crate mine-a",
                                                     "LoadModelForCutting crate new"}));
}

TEST_F(MenuStatesTest, ModelWithoutCutsShowsOnlyTheNewCutButton) {
  ModelInfo ball = modelDB->modelInfos[1];
  ModelMenuState menu(actions, renderer, container, menu_templates::kItem, menu_templates::kPuzzleBox, cutDB, profileDB,
                      ball, nullptr);
  menu.Open();
  EXPECT_EQ(Labels(*container), std::vector<std::string>{"<b>+</b>"});
  int backgrounds = 0;
  // The children are counted by name: both panels keep their background even with no cut to show
  // in either.
  for (Node* c : container->children()) backgrounds += c->name == "MenuBackground";
  EXPECT_EQ(backgrounds, 2);
}

TEST_F(MenuStatesTest, PuzzleBoxStatesFollowTheProfile) {
  struct Case {
    bool opened, completed;
    bool cutBox, cutBoxOpened, cutBoxCompleted, sticker;
  } cases[] = {
      {false, false, true, false, false, true},
      {true, false, false, true, false, false},
      {false, true, false, false, true, false},  // completed without an opening record
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.opened) + std::to_string(c.completed));
    profileDB->profileInfo = ProfileInfo{};
    if (c.opened) profileDB->profileInfo->RecordPuzzleOpen("crate-3");
    if (c.completed) profileDB->profileInfo->RecordPuzzleComplete("crate-3", 1.f);
    // No menu is closed here, so the container is cleared by hand. The step lets the old nodes go,
    // as the search below takes the first PuzzleBox it meets and must not meet the last case's.
    MenuRenderer::ClearContainer(container);
    world->Step(0.f);
    ModelMenuState menu(actions, renderer, container, menu_templates::kItem, menu_templates::kPuzzleBox, cutDB,
                        profileDB, crate, nullptr);
    menu.Open();
    // crate-3 has the fewest pieces and so the first box, which is why the profile records use it.
    PuzzleBox* box = container->GetComponentInChildren<PuzzleBox>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->cutBox->activeSelf(), c.cutBox);
    EXPECT_EQ(box->cutBoxOpened->activeSelf(), c.cutBoxOpened);
    EXPECT_EQ(box->cutBoxCompleted->activeSelf(), c.cutBoxCompleted);
    EXPECT_EQ(box->stickerNew->activeSelf(), c.sticker);
    // The box is grabbed by the collider of the state shown, and every label shows the text.
    ASSERT_EQ(box->grabPoints.size(), 1u);
    EXPECT_TRUE(box->grabPoints[0]->node().activeInHierarchy());
    EXPECT_EQ(box->labelComponentCompleted->text, box->Label());
    EXPECT_EQ(box->labelComponentOpened->text, box->Label());
  }
}

TEST_F(MenuStatesTest, APuzzleBoxWithoutActiveCollidersIsAnError) {
  Node* n = world->Instantiate(menu_templates::kPuzzleBox, container);
  auto* box = n->GetComponent<PuzzleBox>();
  // The argument true takes in colliders on inactive nodes as well. Without it, the box shown by
  // the toggle below could still bring an enabled collider with it.
  for (auto* c : n->GetComponentsInChildren<engine::Collider>(true)) c->SetEnabled(false);
  try {
    box->TogglePuzzleBoxStates(true, false);
    FAIL() << "no error";
  } catch (const NoGrabPointsError& e) {
    EXPECT_STREQ(e.what(),
                 "PuzzleBox grabbable cannot have zero grab points and no collider -- please add a grab point or "
                 "collider.");
  }
}

TEST_F(MenuStatesTest, DeleteNeedsASecondPressAndTheConfirmationSurvivesARebuild) {
  CutMenuState menu(actions, renderer, container, menu_templates::kItem, crate, cutDB->Get("mine-a"));
  auto listening_menu = Listen(menu);
  menu.Open();
  EXPECT_EQ(Labels(*container), (std::vector<std::string>{"Play", "Edit", "Delete"}));
  ItemLabelled(*container, "Delete")->Select();
  EXPECT_TRUE(actions.calls.empty());
  world->Step(1.f / 90.f);
  EXPECT_EQ(Labels(*container)[2], "Really delete?");
  // The same state object is closed and opened again, so the nodes are new and the confirmation
  // has to live in the state. The next press of the entry then deletes at once.
  menu.Close();
  world->Step(0.f);
  menu.Open();
  ItemLabelled(*container, "Really delete?")->Select();
  ItemLabelled(*container, "Edit")->Select();
  ItemLabelled(*container, "Play")->Select();
  EXPECT_EQ(actions.calls, (std::vector<std::string>{"DeleteCut mine-a", "LoadModelForCutting crate mine-a",
                                                     "LoadPuzzle mine-a"}));
  auto* bg = container->GetComponentInChildren<MenuBackground>();
  EXPECT_TRUE(bg->closeButton->node().activeSelf());
  EXPECT_TRUE(bg->block->activeSelf());
}

TEST_F(MenuStatesTest, ACutThatIsNotLocalOnlyPlays) {
  CutMenuState menu(actions, renderer, container, menu_templates::kItem, crate, cutDB->Get("crate-3"));
  menu.Open();
  EXPECT_EQ(Labels(*container), std::vector<std::string>{"Play"});
}

TEST_F(MenuStatesTest, MultiplayerMenuReadsTheConnectionOnce) {
  MultiplayerMenuState outside(actions, renderer, container, menu_templates::kMultiplayerSubItem, room);
  auto listening_outside = Listen(outside);
  outside.Open();
  EXPECT_EQ(Labels(*container), (std::vector<std::string>{"Create room", "Join room"}));
  ItemLabelled(*container, "Create room")->Select();
  ItemLabelled(*container, "Join room")->Select();
  // The connection changes while the state exists, and reopening it still shows the old choice. A
  // state built after the change, like the one below, offers leaving the room.
  room.connected = true;
  outside.Close();
  world->Step(0.f);
  outside.Open();
  EXPECT_EQ(Labels(*container), (std::vector<std::string>{"Create room", "Join room"}));
  outside.Close();
  world->Step(0.f);
  MultiplayerMenuState inside(actions, renderer, container, menu_templates::kMultiplayerSubItem, room);
  auto listening_inside = Listen(inside);
  inside.Open();
  EXPECT_EQ(Labels(*container), std::vector<std::string>{"Leave room"});
  ItemLabelled(*container, "Leave room")->Select();
  EXPECT_EQ(actions.calls, (std::vector<std::string>{"CreateRoom", "EnterJoinRoomMenu", "LeaveRoom"}));
}

TEST_F(MenuStatesTest, KeypadJoinsAtTheFourthDigit) {
  Node* joinContainer = world->CreateNode("Join");
  JoinRoomMenuState keypad(actions, joinContainer, menu_templates::kJoinMenu);
  auto listening_keypad = Listen(keypad);
  keypad.Open();
  Node* menu = keypad.menu();
  ASSERT_NE(menu, nullptr);
  auto* code = menu->FindDeep(JoinRoomMenuState::kRoomCodeName)->GetComponent<engine::Label>();
  ItemLabelled(*menu, "1")->Select();
  ItemLabelled(*menu, "2")->Select();
  // Missing digits are shown as underscores, so two digits read "12__".
  EXPECT_EQ(code->text, "12__");
  EXPECT_TRUE(actions.calls.empty());
  // The close button is no key.
  menu->FindDeep("CloseButton")->GetComponent<MenuItem>()->Select();
  EXPECT_EQ(actions.calls, std::vector<std::string>{"ExitMenu"});
  ItemLabelled(*menu, "3")->Select();
  ItemLabelled(*menu, "4")->Select();
  EXPECT_EQ(actions.calls, (std::vector<std::string>{"ExitMenu", "JoinRoom 1234"}));
  // Joining empties the code, so the next digit starts a new one.
  EXPECT_EQ(keypad.typedRoomCode(), "");
  keypad.Close();
  world->Step(0.f);
  EXPECT_EQ(joinContainer->childCount(), 0);
}

TEST_F(MenuStatesTest, KeypadWithoutRoomCodeTextStillJoins) {
  world->templates().Register("BareKeypad", [](engine::World& w, Node* parent) {
    Node* root = w.Instantiate(menu_templates::kJoinMenu, parent);
    // The destroyed node can still be found, as the next line relies on. Renaming it keeps the
    // keypad from finding it under the known name.
    w.Destroy(root->FindDeep(JoinRoomMenuState::kRoomCodeName));
    root->FindDeep(JoinRoomMenuState::kRoomCodeName)->name = "Gone";
    return root;
  });
  JoinRoomMenuState keypad(actions, container, "BareKeypad");
  auto listening_keypad = Listen(keypad);
  keypad.Open();
  for (const char* d : {"9", "0", "0", "1"}) ItemLabelled(*keypad.menu(), d)->Select();
  EXPECT_EQ(actions.calls, std::vector<std::string>{"JoinRoom 9001"});
}

TEST_F(MenuStatesTest, SeriesBoxFliesOutOpensAndComesBackBeforeItsPanelGoes) {
  auto main = MainMenu();
  main->Open();
  Node* target = world->CreateNode("SeriesMenuContainer");
  target->SetPosition({0.f, 1.f, 2.f});
  target->SetRotation(engine::Euler(0.f, 30.f, 0.f));
  SeriesBox* box = seriesContainer->GetComponentsInChildren<SeriesBox>()[0];
  // Taken before the menu opens, since the box leaves this place and has to return to it.
  const engine::Vec3 home = box->node().position();
  SeriesMenuState series(actions, renderer, target, menu_templates::kModelButton, modelDB, cutDB,
                         modelDB->seriesInfos[0], &box->node(), nullptr);
  auto listening_series = Listen(series);
  series.Open();
  // The box is disabled while its panel is open and enabled again once it is back home.
  EXPECT_FALSE(box->enabled());
  EXPECT_EQ(Labels(*box->insideMenuContainer).size(), 2u);
  // All six cuts of the crate are counted, the two own ones included.
  EXPECT_EQ(Labels(*box->insideMenuContainer)[0],
            "[Download]\nCrate\n<size=70%>by Gildrave</size>\n<size=50%>6 puzzles</size>");
  world->StepFrames(70);
  EXPECT_LT(glm::distance(box->node().position(), target->position()), 1e-4f);
  EXPECT_NEAR(box->animation->time(), menu_templates::kSeriesBoxOpenSeconds, 1e-4f);
  series.Close();
  // After 30 frames the box is still on its way and the panel is untouched; 40 more make 70 again,
  // and by then the box is home, closed and empty.
  world->StepFrames(30);
  EXPECT_EQ(box->insideMenuContainer->childCount(), 3);  // still flying home
  world->StepFrames(40);
  EXPECT_LT(glm::distance(box->node().position(), home), 1e-4f);
  EXPECT_TRUE(box->enabled());
  EXPECT_EQ(box->insideMenuContainer->childCount(), 0);
  EXPECT_NEAR(box->animation->time(), 0.f, 1e-4f);
}

// A rebuild (close and open at once, as when a guest comes back from the room's puzzle) leaves
// one panel: the closing box's late removal does not take the new panel, and the old one goes.
TEST_F(MenuStatesTest, RebuildingAnOpenSeriesMenuLeavesOnePanel) {
  auto main = MainMenu();
  main->Open();
  Node* target = world->CreateNode("SeriesMenuContainer");
  SeriesBox* box = seriesContainer->GetComponentsInChildren<SeriesBox>()[0];
  SeriesMenuState series(actions, renderer, target, menu_templates::kModelButton, modelDB, cutDB,
                         modelDB->seriesInfos[0], &box->node(), nullptr);
  auto listening_series = Listen(series);
  series.Open();
  world->StepFrames(70);
  const int panel = box->insideMenuContainer->childCount();
  ASSERT_EQ(panel, 3);
  for (int rebuild = 0; rebuild < 3; ++rebuild) {
    // No frame passes between the two, so the new panel is built while the old one still waits for
    // its removal. If the removal took both, the count would fall to 0; if the old one stayed, it
    // would be 6 after one rebuild.
    series.Close();
    series.Open();
    // 80 frames outlast the 70 the box needs, so a late removal has had its turn before the count.
    world->StepFrames(80);
    EXPECT_EQ(box->insideMenuContainer->childCount(), panel) << "rebuild " << rebuild;
    EXPECT_EQ(Labels(*box->insideMenuContainer).size(), 2u) << "each button once";
  }
}

}  // namespace
}  // namespace gildrave::testing
