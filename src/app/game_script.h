#pragma once
// Game scripts: a small line-based language that drives a headless game as a tester would, so
// that a bug report can be replayed and a content author can check a build. The main scene is
// loaded, then the script runs line by line inside the frames; the first failed line ends the
// run. The language is documented in docs/scripts.md.
#include "platform/engine/world.h"

#include <functional>
#include <string>
#include <vector>

namespace gildrave {

struct ScriptLine {
  int number = 0;       // 1-based line in the file
  std::string command;  // first word
  std::vector<std::string> args;
  std::string text;     // the whole line as written
};

struct ScriptResult {
  bool ok = false;
  int failedLine = 0;   // 0 when ok
  std::string message;  // what went wrong, "script line N: ..."
};

// Splits a script into lines of words; a word in double quotes may hold spaces (inside quotes \"
// and \\ stand for " and \; any other backslash is kept, for the regular expressions). Blank lines and lines starting with '#' are skipped. Unknown commands,
// wrong argument counts and patterns that do not compile (app/script_patterns.h) are errors here,
// before anything runs (message names the line).
bool ParseGameScript(const std::string& text, std::vector<ScriptLine>& lines, std::string& error);

struct GameScriptOptions {
  // Longest wall-clock wait of a wait-label / wait-log / wait-solved line without its own limit.
  double defaultTimeoutSeconds = 60.0;
  // Where the main scene's camera pose listener listens (0: a free port; -1: none).
  int cameraPosePort = -1;
  std::string cameraPoseAddress = "127.0.0.1";
  std::function<bool()> keepRunning;
  std::function<float()> nextFrameDelta;
};

// Loads the main scene in `world` (data folder and content settings set) and runs the script.
// Each line is reported to `progress` as it starts.
ScriptResult RunGameScript(engine::World& world, const std::vector<ScriptLine>& lines,
                           const GameScriptOptions& options, const std::function<void(const std::string&)>& progress);

}  // namespace gildrave
