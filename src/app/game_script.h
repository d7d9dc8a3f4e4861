#pragma once
// Game scripts: a small line-based language that drives the game as a tester would, so that a
// bug report can be replayed and a content author can check a build. The script driver runs in
// the game loop on any host: the main scene is loaded, then the script runs line by line inside
// the frames; the first failed line ends the run. The language is documented in docs/scripts.md.
#include "game_loop/game_driver.h"
#include "platform/engine/world.h"
#include "platform/log/log.h"

#include <memory>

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
// and \\ stand for " and \; any other backslash is kept, for the regular expressions). Blank lines and lines starting with '#' are skipped. Unknown commands
// and wrong argument counts are errors here, before anything runs (message names the line).
bool ParseGameScript(const std::string& text, std::vector<ScriptLine>& lines, std::string& error);

struct GameScriptOptions {
  // Longest wall-clock wait of a wait-label / wait-log / wait-solved line without its own limit.
  double defaultTimeoutSeconds = 60.0;
};

class ScriptRunner;

// Runs the script line by line inside the frames of the game loop; the first failed line (or a
// host that ends the game in the middle of a line: "stopped") ends it. Each line is reported to
// `progress` as it starts. Exit code 0 when every line passed.
class ScriptDriver : public GameDriver {
 public:
  ScriptDriver(std::vector<ScriptLine> lines, const GameScriptOptions& options,
               std::function<void(const std::string&)> progress);
  ~ScriptDriver() override;

  void Begin(engine::World& world, GameHost& host) override;
  bool Frame(engine::World& world) override;
  int End(engine::World& world, const GameOutcome& outcome) override;

  const ScriptResult& result() const { return result_; }

 private:
  void Fail(const ScriptLine& line, const std::string& error);

  std::vector<ScriptLine> lines_;
  GameScriptOptions options_;
  std::function<void(const std::string&)> progress_;
  engine::World* world_ = nullptr;
  std::shared_ptr<engine::LogSink> log_;
  std::unique_ptr<ScriptRunner> runner_;
  size_t next_ = 0;
  bool finished_ = false;
  ScriptResult result_;
};

// The script run on a headless host in `world` (data folder and content settings set).
ScriptResult RunGameScript(engine::World& world, const std::vector<ScriptLine>& lines,
                           const GameScriptOptions& options, const std::function<void(const std::string&)>& progress);

}  // namespace gildrave
