// Game scripts: what the parser refuses, and scripts run against the real content server that
// drive the game through its menus (the cut editor's "+", a custom cut played and deleted).
#include "app/game_script.h"
#include "game_fixture.h"

#include <cstdio>

namespace gildrave::testing {
namespace {

TEST(GameScriptParse, RefusesWhatCannotRun) {
  struct Case {
    const char* text;
    const char* error;  // "" when it parses
  } cases[] = {
      {"# a comment\n\n  grab \"Crate in four\"\r\nwait 2", ""},
      {"wait", "script line 1: wrong number of arguments for wait"},
      {"wait 1\nfly away", "script line 2: unknown command fly"},
      {"grab \"unclosed", "script line 1: a quote is not closed"},
      {"menu-button now", "script line 1: wrong number of arguments for menu-button"},
      // Patterns are RE2's: what it cannot compile refuses the script before it starts.
      {"wait 1\nexpect-log \"(a\"", "script line 2: bad pattern \"(a\": missing ): (a"},
      {"grab \"(?=Crate)\"", "script line 1: bad pattern \"(?=Crate)\": invalid perl operator: (?="},
      {"wait-log \"(x{999}){999}\" 5", "script line 1: bad pattern \"(x{999}){999}\": invalid repetition size: {999}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<ScriptLine> lines;
    std::string error;
    EXPECT_EQ(ParseGameScript(c.text, lines, error), std::string(c.error).empty());
    EXPECT_EQ(error, c.error);
  }
  std::vector<ScriptLine> lines;
  std::string error;
  // A long pattern is shown by its start.
  EXPECT_FALSE(ParseGameScript("expect-no-label \"" + std::string(70, '(') + "\"", lines, error));
  EXPECT_EQ(error, "script line 1: bad pattern \"" + std::string(60, '(') + "...\": missing ): " + std::string(70, '('));
  // \" and \\ unescaped, \[ kept for the pattern (which ends in an escaped backslash).
  ASSERT_TRUE(ParseGameScript("wait-label \"^\\[Down\\\"load\\\\\\\\\" 5", lines, error)) << error;
  ASSERT_EQ(lines[0].args.size(), 2u);
  EXPECT_EQ(lines[0].args[0], "^\\[Down\"load\\\\");
}

class GameScriptTest : public GameFixture {
 protected:
  // The world and the log stay in the fixture, so a test can inspect them after the script ends. A
  // parse error is reported with EXPECT because ASSERT cannot be used in a function that returns a
  // value.
  ScriptResult Run(const std::string& script) {
    engine::WorldOptions o = QuietWorldOptions(2);
    o.app.persistentDataPath = data.path();
    o.app.version = "0.2.0";
    world = std::make_unique<engine::World>(o);
    log = std::make_shared<engine::CapturingLogSink>();
    world->log().AddSink(log);
    ContentSettings::Of(*world).contentServerUrl = server->url();
    std::vector<ScriptLine> lines;
    std::string error;
    EXPECT_TRUE(ParseGameScript(script, lines, error)) << error;
    GameScriptOptions options;
    options.defaultTimeoutSeconds = 60.0;
    return RunGameScript(*world, lines, options, [](const std::string&) {});
  }
};

TEST_F(GameScriptTest, AFailedExpectationNamesItsLine) {
  ScriptResult r = Run("wait-label ^Shapes\nexpect-label ^Shapes\nexpect-label \"^No such thing$\"\nwait 1");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.failedLine, 3);
  EXPECT_EQ(r.message, "script line 3: no label matched \"^No such thing$\" (expect-label \"^No such thing$\")");
}

// Patterns that sent the regular expressions of old into a stack overflow (nested 10 000 deep)
// or into backtracking for far longer than the line's limit: the first matches, the second fails
// within its limit.
TEST_F(GameScriptTest, NoPatternOverflowsOrOverrunsItsLimit) {
  const std::string deep = std::string(10000, '(') + "Shapes" + std::string(10000, ')');
  ScriptResult r = Run("wait-label ^Shapes\nexpect-label \"" + deep + "\"\nwait-log \"^(.*.*)*\\x01\" 0.5");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.failedLine, 3);
  EXPECT_EQ(r.message.rfind("script line 3: no log line matched \"^(.*.*)*\\x01\" within 0.5 s", 0), 0u) << r.message;
}

TEST_F(GameScriptTest, ACutMadeFromThePlusButtonIsPlayedEditedAndDeletedThroughTheCutMenu) {
  ScriptResult r = Run(R"(
wait-label ^Shapes
grab ^Shapes
wait-label "Textured Box\n<size"
grab "Textured Box\n<size"
wait-label "^<b>\+</b>$"
grab "^<b>\+</b>$"
wait-log "^\[MenuSystem\] Loading box-textured \(Textured Box\) for cutting$"
wait-loaded
# One slice at a corner of the box, pulled out, then leave the editor: the cut is saved.
controller right pose model 0.3 0.3 0.3 trigger 0
wait 0.2
controller right trigger 1
wait 0.5
controller right pose model 0.3 1.0 0.3
controller right trigger 0
wait 0.2
menu-button
wait-menu
wait-log "^Saving cut "
expect-label "^Custom Puzzles$|^<b>\+</b>$"
wait-label "^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8}\n<size=80%>2 pieces"
grab "^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8}\n"
expect-label "^Play$"
grab ^Play$
wait-log "^\[MenuSystem\] Loading Textured Box/[0-9]{4}-"
auto-player
wait-solved 120
menu-button
wait-menu
grab ^Edit$
wait-log "Loading cut from "
wait-loaded
menu-button
wait-menu
grab ^Delete$
wait-label "^Really delete\?$"
grab "^Really delete\?$"
wait 0.1
expect-no-label "^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8}\n"
expect-log "^\[MenuSystem\] Deleting cut "
)");
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(log->CountAt(engine::LogLevel::Error), 0);
}

}  // namespace
}  // namespace gildrave::testing
