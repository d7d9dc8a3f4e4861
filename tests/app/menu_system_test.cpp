// The menu system's machinery in the running game: the menu button, the pending action, the
// stack unwinding before an action, following a room into a puzzle, the credits link and the
// audio mix.
#include "game_fixture.h"
#include "menus/multiplayer_menu_states.h"
#include "menus/box_components.h"
#include "menus/room_audio_mix.h"
#include "menus/series_menu_state.h"
#include "platform/audio/audio_mixer.h"

namespace gildrave::testing {
namespace {

class MenuSystemTest : public GameFixture {
 protected:
  engine::ScriptedVrBackend& Vr() { return *engine::VrRuntime::Of(*world).scripted(); }
  RoomAudioMix& AudioMix() { return *world->FindFirst<RoomAudioMix>(); }
};

TEST_F(MenuSystemTest, AMenuButtonHeldAtStartIsIgnoredUntilPressedAgain) {
  StartGame("", [](engine::World& w) {
    engine::VrRuntime::Of(w).scripted()->SetButton(engine::Hand::Left, engine::VrButton::Start, true);
  });
  ASSERT_TRUE(Grab("^Shapes"));
  world->StepFrames(3);
  EXPECT_EQ(menus->menuDepth(), 2u);  // held since the start: no press
  Vr().SetButton(engine::Hand::Left, engine::VrButton::Start, false);
  world->StepFrames(2);
  PressMenuButton();
  EXPECT_EQ(menus->menuDepth(), 1u);
  // At the bottom of the stack a press pops nothing.
  PressMenuButton();
  EXPECT_EQ(menus->menuDepth(), 1u);
  // Without a left controller the flag that the test helpers set stands in for the button.
  ASSERT_TRUE(Grab("^Shapes"));
  Vr().SetConnected(engine::Hand::Left, false);
  TestHelpers::MenuButton(*world);
  world->StepFrames(20);
  EXPECT_EQ(menus->menuDepth(), 1u);
  EXPECT_FALSE(menus->menuButtonDown);
}

TEST_F(MenuSystemTest, TheShortcutsAtTheBottomOfTheStack) {
  StartGame();
  auto& vr = Vr();
  // A alone reloads the main scene.
  vr.SetButton(engine::Hand::Right, engine::VrButton::One, true);
  PressMenuButton();
  MenuSystem* fresh = FindMenuSystem(*world);
  EXPECT_NE(fresh, menus);
  menus = fresh;
  loader = FindPuzzleLoader(*world);
  ASSERT_TRUE(StepUntil([&] { return menus->started() && menus->menuVisible(); }));
  EXPECT_EQ(world->FindNode(TestHelpers::kObjectName), nullptr);
  // A, B and both triggers together start the campaign loop, which selects the campaign box.
  vr.SetButton(engine::Hand::Right, engine::VrButton::Two, true);
  vr.SetIndexTrigger(engine::Hand::Right, 1.f);
  vr.SetGrip(engine::Hand::Right, 1.f);
  world->StepFrames(3);
  PressMenuButton();
  EXPECT_NE(world->FindNode(TestHelpers::kObjectName), nullptr);
  vr.state.controllers[1] = engine::ControllerState{};
  ASSERT_TRUE(StepUntil([&] { return loader->enabled(); }));
  EXPECT_EQ(loader->cutId, "crate-4");
}

TEST_F(MenuSystemTest, APendingActionStaysUntilDoneOrReplaced) {
  StartGame();
  int calls = 0;
  struct Case {
    const char* what;
    std::function<bool()> action;
    bool pendingAfter;
  } cases[] = {
      {"not done yet", [&] { ++calls; return true; }, true},
      {"done", [&] { ++calls; return false; }, false},
      {"done, having installed the next step",
       [&] {
         ++calls;
         menus->RetryUntilNewAction([] { return true; });
         return false;
       },
       true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    calls = 0;
    menus->RetryUntilNewAction(c.action);
    EXPECT_EQ(calls, 0);  // actions first run in the next frame
    world->Step(1.f / 90.f);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(menus->retrying(), c.pendingAfter);
  }
  // Any selection drops what is pending.
  ASSERT_TRUE(Grab("^\\[not connected\\]$"));
  EXPECT_FALSE(menus->retrying());
}

TEST_F(MenuSystemTest, SelectingInALowerMenuClosesEverythingAboveFirst) {
  StartGame();
  ASSERT_TRUE(Grab("^Shapes"));
  ASSERT_TRUE(StepUntil([&] { return world->FindAll<ModelButton>().size() == 5u; }));
  ASSERT_TRUE(Grab("Crate\n<size"));
  ASSERT_TRUE(StepUntil([&] { return menus->menuDepth() == 3u; }));
  ASSERT_TRUE(Grab("^\\[not connected\\]$"));
  ASSERT_EQ(menus->menuDepth(), 2u);
  EXPECT_NE(dynamic_cast<MultiplayerMenuState*>(menus->topMenu()), nullptr);
  world->Step(1.f / 90.f);
  EXPECT_EQ(menus->containers.modelMenu->childCount(), 0);
}

TEST_F(MenuSystemTest, JoiningAPuzzleUnloadsTheRunningOneFirst) {
  StartGame();
  menus->LoadPuzzle(menus->cutDB->Get("crate-8"));
  ASSERT_TRUE(StepUntil([&] { return loader->Done(); }));
  menus->JoinPuzzle("crate-4");
  EXPECT_TRUE(Logged("[MenuSystem] requesting unload"));
  bool unloaded = false;
  ASSERT_TRUE(StepUntil([&] {
    unloaded = unloaded || !loader->enabled();
    // The guest load starts only once the running puzzle is gone.
    if (loader->enabled() && loader->cutId == "crate-4") {
      EXPECT_TRUE(unloaded);
    }
    return loader->Done() && loader->cutId == "crate-4";
  }));
  EXPECT_EQ(loader->multiplayerMode, MultiplayerMode::Guest);
  EXPECT_TRUE(Logged("[MenuSystem] retrying"));
  EXPECT_TRUE(Logged("[MenuSystem] calling LoadPuzzle"));
  EXPECT_TRUE(Logged("[MenuSystem] Loading Crate/Crate in four"));
}

TEST_F(MenuSystemTest, AnUnknownRoomPuzzleIsTriedUntilReplaced) {
  StartGame();
  menus->JoinPuzzle("no-such-cut");
  world->StepFrames(3);
  EXPECT_TRUE(menus->retrying());
  world->StepFrames(30);
  EXPECT_TRUE(menus->retrying());
  // Once per location, not once a frame.
  EXPECT_EQ(log->Count("[MenuSystem] No Cut found with id 'no-such-cut'"), 1);
  EXPECT_EQ(log->Count("[MenuSystem] joining no-such-cut"), 1);
  menus->JoinPuzzle("no-such-cut");
  world->StepFrames(3);
  EXPECT_EQ(log->Count("[MenuSystem] No Cut found with id 'no-such-cut'"), 2);
  EXPECT_FALSE(loader->enabled());
}

TEST_F(MenuSystemTest, TheCreditsOpenTheWebSite) {
  StartGame();
  std::vector<std::string> opened;
  menus->openUrl = [&](const std::string& url) {
    opened.push_back(url);
    return true;
  };
  ASSERT_TRUE(Grab("^Site & Credits"));
  // The page opens behind the screen fade: two seconds of frames, which a loaded machine may take
  // longer than ten seconds of wall clock to run (the fixture's own bound).
  ASSERT_TRUE(StepUntil([&] { return !opened.empty(); }));
  EXPECT_EQ(opened, std::vector<std::string>{ContentSettings::Of(*world).webSiteUrl});
}

TEST_F(MenuSystemTest, TheRoomSwitchesTheAudioSnapshot) {
  StartGame();
  AudioMix().OnMultiplayerStarted();
  EXPECT_EQ(AudioMix().audioMixer->targetSnapshot()->name(), "Multiplayer");
  AudioMix().OnMultiplayerEnded();
  EXPECT_EQ(AudioMix().audioMixer->targetSnapshot()->name(), "Default");
  AudioMix().SetAudioLevels("Nope");
  EXPECT_TRUE(Logged("[MenuSystem] Audio snapshot 'Nope' not found on AudioMixer!"));
  EXPECT_EQ(AudioMix().audioMixer->targetSnapshot()->name(), "Default");
  EXPECT_TRUE(Logged("[MenuSystem] Multiplayer started"));
}

}  // namespace
}  // namespace gildrave::testing
