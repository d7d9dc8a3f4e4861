// Game scripts as `gildrave --script` reads them: parsed (a pattern that cannot compile refuses
// the script), then every line's pattern searched through log lines and labels of the kinds the
// game shows, long ones included. However nested, repeated or prone to backtracking a pattern is,
// it neither overflows the stack nor takes more than linear time.
#include "app/game_script.h"
#include "app/script_patterns.h"
#include "fuzz_target.h"

#include <string>
#include <vector>

GILDRAVE_FUZZ_TARGET(game_script) {
  std::vector<gildrave::ScriptLine> lines;
  std::string error;
  if (!gildrave::ParseGameScript(std::string(gildrave::fuzz::AsText(data, size)), lines, error)) {
    FUZZ_CHECK(error.rfind("script line ", 0) == 0);
    return 0;
  }
  static const std::vector<std::string> texts = {
      "[MenuSystem] Loading Crate/Crate in four",
      "<size=30%>Shapes</size>\nCrate in four",
      std::string(20000, 'a') + "!",
      "",
  };
  for (const gildrave::ScriptLine& line : lines) {
    if (!gildrave::TakesPattern(line.command)) continue;
    const gildrave::TextPattern pattern = gildrave::CompileScriptPattern(line.args.at(0));  // parsed: it compiles
    for (const std::string& text : texts) (void)pattern.Search(text);
  }
  return 0;
}
