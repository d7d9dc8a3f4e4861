// Where the game is shown, from its command line: the switches, the frame limit, and what a
// headless host is given.
#include "game_loop/open_host.h"
#include "interaction/focus_handler.h"
#include "platform/os/command_line.h"
#include "support/quiet_world.h"

#include <gtest/gtest.h>

namespace gildrave {
namespace {

TEST(GameHost, SwitchesParseAndTheFrameLimitEndsTheGame) {
  struct Case {
    std::vector<const char*> argv;
    bool ok;
    HostOptions expected;
  } cases[] = {
      {{"gildrave", "--headless", "--frames", "3"}, true, {true, 3, "", false}},
      {{"gildrave", "--screenshot=shot.png", "--frames=10", "--inspect"}, true, {false, 10, "shot.png", true}},
      {{"gildrave"}, true, {false, 0, "", false}},
      {{"gildrave", "--frames", "0"}, false, {}},
  };
  for (const Case& c : cases) {
    HostOptions options;
    // The count arrives as text: Parse accepts whatever is given, and ParseHostOptions then turns
    // it into options.frames or reports an error. That is why "--frames 0" gets past the ASSERT
    // below and is refused one step later.
    std::string frames;
    engine::os::CommandLine cl("gildrave", "[options]");
    AddHostOptions(cl, options, frames);
    ASSERT_FALSE(cl.Parse(static_cast<int>(c.argv.size()), c.argv.data()).has_value());
    const bool ok = !ParseHostOptions(options, frames).has_value();
    EXPECT_EQ(ok, c.ok) << c.argv.back();
    if (!ok) continue;
    EXPECT_EQ(options.headless, c.expected.headless);
    EXPECT_EQ(options.frames, c.expected.frames);
    EXPECT_EQ(options.screenshot, c.expected.screenshot);
    EXPECT_EQ(options.inspect, c.expected.inspect);
  }

  engine::World world(gildrave::testing::QuietWorldOptions(1));
  HostOptions headless;
  headless.headless = true;
  headless.frames = 3;
  // Declared after the world it was given, so the host is destroyed before the world.
  std::unique_ptr<GameHost> host = OpenGameHost(world, headless);
  GameHost& display = *host;
  EXPECT_TRUE(display.ok());
  EXPECT_FALSE(display.rendering());
  EXPECT_FALSE(display.personCanPlay()) << "headless, the auto player plays";
  EXPECT_NE(world.FindFirst<FocusHandler>(), nullptr) << "focus handling in every mode";
  int frames = 0;
  // The cap of 10 turns a frame limit that never ends the game into a failed count instead of a
  // hang. With a limit of 3, KeepRunning is true three times and false on the fourth call.
  // NextFrameDelta is asked twice a pass, so asking for it must not use up a frame.
  while (display.KeepRunning() && frames < 10) {
    EXPECT_FLOAT_EQ(display.NextFrameDelta(), 1.f / 90.f);
    world.Step(display.NextFrameDelta());
    ++frames;
  }
  EXPECT_EQ(frames, 3);
  EXPECT_TRUE(display.Finish()) << "no screenshot asked for, nothing to write";
}

}  // namespace
}  // namespace gildrave
