// Game scripts: what the parser refuses, and scripts run against the real content server that
// drive the game through its menus (the cut editor's "+", a custom cut played and deleted).
#include "app/game_script.h"
#include "game_fixture.h"
#include "slicing/cut_data.h"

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
  ASSERT_TRUE(ParseGameScript("wait-label \"^\\[Down\\\"load\\\\\" 5", lines, error));
  ASSERT_EQ(lines[0].args.size(), 2u);
  EXPECT_EQ(lines[0].args[0], "^\\[Down\"load\\");  // \" and \\ unescaped, \[ kept for the pattern
}

class GameScriptTest : public GameFixture {
 protected:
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

TEST_F(GameScriptTest, TheCutEditorIsReachedFromThePlusButtonAndACustomCutIsPlayedEditedAndDeleted) {
  // A cut made in the cut editor is a local cut file; the script then finds it in the menus.
  ScriptResult first = Run(R"(
wait-label ^Shapes
grab ^Shapes
wait-label "^(\[Download\]\n)?Crate\n"
grab "^(\[Download\]\n)?Crate\n"
wait-label "^<b>\+</b>$"
expect-label "^Custom Puzzles$|^<b>\+</b>$"
grab "^<b>\+</b>$"
wait-log "^\[MenuSystem\] Loading crate \(Crate\) for cutting$"
wait-loaded
menu-button
wait-menu
)");
  ASSERT_TRUE(first.ok) << first.message;
  MenuSystem* ms = FindMenuSystem(*world);
  CutData cut;
  cut.id = "scripted-cut";
  cut.modelId = "crate";
  cut.name = "Scripted cut";
  SlicerInfo half;
  SlicerVolumeInfo v;
  v.type = "box";
  v.position = {0.f, 0.5f, 0.f};
  v.scale = {2.f, 1.f, 2.f};
  half.volumes.push_back(v);
  cut.slicers.push_back(half);
  ms->cutDB->Save(cut);

  ScriptResult second = Run(R"(
wait-label ^Shapes
grab ^Shapes
wait-label "Crate\n<size"
grab "Crate\n<size"
wait-label "^Scripted cut"
grab "^Scripted cut"
expect-label "^Play$"
expect-label "^Edit$"
grab ^Play$
wait-log "^\[MenuSystem\] Loading Crate/Scripted cut$"
auto-player
wait-solved 120
menu-button
wait-menu
grab ^Edit$
wait-log "^\[MenuSystem\] Loading crate \(Crate\) for cutting$"
wait-loaded
menu-button
wait-menu
grab ^Delete$
wait-label "^Really delete\?$"
grab "^Really delete\?$"
wait 0.1
expect-no-label "^Scripted cut"
expect-log "^\[MenuSystem\] Deleting cut scripted-cut$"
)");
  ASSERT_TRUE(second.ok) << second.message;
}

}  // namespace
}  // namespace gildrave::testing
