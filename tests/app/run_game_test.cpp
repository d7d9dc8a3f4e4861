// The one game loop: the order in which it asks its host and driver, and who decides the exit code.
#include "app/game_script.h"
#include "game_fixture.h"
#include "game_loop/game_host.h"

#include <gtest/gtest.h>

namespace gildrave::testing {
namespace {

// Runs RunGame with headless hosts, with and without a frame limit, against a driver that records
// its calls, the auto player and the script driver. MakeWorld leaves the main scene unloaded,
// because RunGame loads it and the first test checks that Begin comes earlier. A test calls
// MakeWorld before it builds a host on the world; a second call replaces that world, so the
// earlier host must not run again.
class RunGameTest : public GameFixture {
 protected:
  void MakeWorld() {
    engine::WorldOptions o = QuietWorldOptions(2);
    o.app.persistentDataPath = data.path();
    world = std::make_unique<engine::World>(o);
    ContentSettings::Of(*world).contentServerUrl = server->url();
  }
};

// Writes down what the loop asked of it.
class RecordingDriver : public GameDriver {
 public:
  // Frame returns true for this many calls and false on the next: with 3, the fourth call ends the
  // game after three steps.
  int framesToPlay = 1000;
  std::vector<std::string> calls;
  GameOutcome outcome;
  // Starts true so that the test also fails if Begin is never called.
  bool sceneAtBegin = true;
  std::vector<int64_t> framesSeen;

  void Begin(engine::World& world, GameHost&) override {
    calls.push_back("begin");
    sceneAtBegin = FindMenuSystem(world) != nullptr;
  }
  bool Frame(engine::World& world) override {
    // Consecutive frames collapse into one entry, leaving just the order of the phases. Begin must
    // have run first, since back() needs a non-empty vector.
    if (calls.back() != "frame") calls.push_back("frame");
    framesSeen.push_back(world.time().frameCount);
    return static_cast<int>(framesSeen.size()) <= framesToPlay;
  }
  int End(engine::World&, const GameOutcome& o) override {
    calls.push_back("end");
    outcome = o;
    return 7;
  }
};

TEST_F(RunGameTest, TheDriverBeginsBeforeTheSceneAndIsAskedBeforeEveryStepUntilOneSideEnds) {
  MakeWorld();
  // The host's frame limit ends the game.
  HeadlessHost limited(*world, 5);
  RecordingDriver driver;
  EXPECT_EQ(RunGame(*world, limited, driver), 7) << "the driver's End gives the exit code";
  EXPECT_EQ(driver.calls, (std::vector<std::string>{"begin", "frame", "end"}));
  EXPECT_FALSE(driver.sceneAtBegin) << "Begin comes before the main scene loads";
  EXPECT_NE(FindMenuSystem(*world), nullptr) << "RunGame started the main scene";
  EXPECT_EQ(driver.framesSeen, (std::vector<int64_t>{0, 1, 2, 3, 4, 5})) << "asked before each step, and once more";
  EXPECT_TRUE(driver.outcome.hostClosed);
  EXPECT_EQ(world->time().frameCount, 5);

  // The driver ends the game: the host is not what closed it.
  MakeWorld();
  HeadlessHost open(*world);
  RecordingDriver done;
  done.framesToPlay = 3;
  RunGame(*world, open, done);
  EXPECT_FALSE(done.outcome.hostClosed);
  EXPECT_EQ(world->time().frameCount, 3);
}

TEST_F(RunGameTest, AHostThatEndsTheGameLeavesTheAutoPlayerWithWhatWasPlayed) {
  MakeWorld();
  // Thirty frames end the game before the one requested puzzle is finished, so the played list
  // stays empty.
  HeadlessHost host(*world, 30);
  AutoPlayOptions options;
  options.puzzles = 1;
  std::vector<std::string> complaints;
  AutoPlayDriver driver(options, [](const std::string&) {}, {}, [&](const std::string& l) { complaints.push_back(l); });
  EXPECT_EQ(RunGame(*world, host, driver), 0) << "a frame limit is no failure";
  EXPECT_TRUE(driver.result().played.empty());
  EXPECT_TRUE(complaints.empty());
  EXPECT_EQ(world->FindNode("AutoPlayReporter"), nullptr) << "the reporter goes with the driver's end";
}

TEST_F(RunGameTest, AScriptStoppedByItsHostNamesTheLineItWasOn) {
  MakeWorld();
  HeadlessHost host(*world, 20);
  std::vector<ScriptLine> lines;
  std::string error;
  ASSERT_TRUE(ParseGameScript("expect-no-label ^Nothing$\nwait 5\nwait 1", lines, error));
  ScriptDriver driver(lines, {}, [](const std::string&) {});
  EXPECT_EQ(RunGame(*world, host, driver), 1);
  EXPECT_FALSE(driver.result().ok);
  EXPECT_EQ(driver.result().failedLine, 2);
  EXPECT_EQ(driver.result().message, "script line 2: stopped (wait 5)");
}

}  // namespace
}  // namespace gildrave::testing
