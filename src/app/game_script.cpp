#include "app/game_script.h"

#include "app/game_scene.h"
#include "app/puzzle_container.h"
#include "app/script_patterns.h"
#include "menus/menu_item.h"
#include "menus/menu_system.h"
#include "platform/engine/node.h"
#include "platform/log/log.h"
#include "platform/render/components.h"
#include "platform/vr/camera_rig.h"
#include "platform/vr/vr_runtime.h"
#include "puzzle/piece_manager.h"
#include "puzzle_loader/puzzle_loader.h"
#include "tools/test_helpers.h"

#include <chrono>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace gildrave {

namespace {

using Clock = std::chrono::steady_clock;

// Commands with their argument counts (minimum, maximum; -1: any number).
const std::map<std::string, std::pair<int, int>>& Commands() {
  static const std::map<std::string, std::pair<int, int>> commands = {
      {"wait", {1, 1}},         {"wait-label", {1, 2}}, {"wait-log", {1, 2}},  {"wait-solved", {0, 1}},
      {"wait-menu", {0, 1}},    {"wait-loaded", {0, 1}},    {"grab", {1, 1}},       {"menu-button", {0, 0}}, {"controller", {2, -1}},
      {"auto-player", {0, 0}},  {"expect-label", {1, 1}}, {"expect-log", {1, 1}}, {"expect-no-label", {1, 1}},
  };
  return commands;
}

bool SplitWords(const std::string& line, std::vector<std::string>& words) {
  words.clear();
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string word;
    if (line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char c = line[i++];
        if (c == '\\' && i < line.size() && (line[i] == '"' || line[i] == '\\')) {
          word += line[i++];
        } else if (c == '"') {
          closed = true;
          break;
        } else {
          word += c;
        }
      }
      if (!closed) return false;
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') word += line[i++];
    }
    words.push_back(std::move(word));
  }
  return true;
}

// Every log line of the world, kept for expect-log and wait-log.
class ScriptLog : public engine::LogSink {
 public:
  void Write(engine::LogLevel, std::string_view text) override {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(text);
  }
  // Whether a line from `from` on matches; `from` moves past the lines looked at.
  bool Search(const TextPattern& pattern, size_t& from) {
    std::lock_guard lock(mutex_);
    for (; from < lines_.size(); ++from)
      if (pattern.Search(lines_[from])) return true;
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

bool ParseFloat(const std::string& s, float& out) {
  try {
    size_t used = 0;
    out = std::stof(s, &used);
    return used == s.size();
  } catch (const std::exception&) {
    return false;
  }
}

bool AnyLabel(engine::World& world, const TextPattern& pattern) {
  for (MenuItem* item : TestHelpers::MenuItems(world))
    if (item->HasLabel() && pattern.Search(item->Label())) return true;
  return false;
}

class ScriptRunner {
 public:
  ScriptRunner(engine::World& world, const GameScriptOptions& options, std::shared_ptr<ScriptLog> log)
      : world_(world), options_(options), log_(std::move(log)) {}

  // Runs one line; returns an error text or "".
  std::string Run(const ScriptLine& line) {
    const auto& a = line.args;
    const std::string& c = line.command;
    try {
      if (c == "wait") return Wait(a[0]);
      if (c == "wait-label") return WaitFor([&, p = CompileScriptPattern(a[0])] { return AnyLabel(world_, p); }, a, 1,
                                            "no label matched \"" + a[0] + "\"");
      if (c == "wait-log") {
        size_t from = 0;
        const TextPattern p = CompileScriptPattern(a[0]);
        return WaitFor([&] { return log_->Search(p, from); }, a, 1, "no log line matched \"" + a[0] + "\"");
      }
      if (c == "wait-solved")
        return WaitFor([&] { return solved_; }, a, 0, "the puzzle was not solved");
      if (c == "wait-menu")
        return WaitFor([&] {
          MenuSystem* m = FindMenuSystem(world_);
          PuzzleLoader* l = FindPuzzleLoader(world_);
          return m && m->menuVisible && l && !l->enabled();
        }, a, 0, "the menu did not come back");
      if (c == "wait-loaded")
        return WaitFor([&] {
          PuzzleLoader* l = FindPuzzleLoader(world_);
          return l && l->enabled() && !l->busy();
        }, a, 0, "no puzzle or model finished loading");
      if (c == "grab") return TestHelpers::GrabItem(world_, a[0]) ? "" : "no menu item to grab matched \"" + a[0] + "\"";
      if (c == "menu-button") return MenuButton();
      if (c == "controller") return Controller(a);
      if (c == "auto-player") {
        TestHelpers::StartAutoPlayer(world_);
        return "";
      }
      if (c == "expect-label") return AnyLabel(world_, CompileScriptPattern(a[0])) ? "" : "no label matched \"" + a[0] + "\"";
      if (c == "expect-no-label")
        return AnyLabel(world_, CompileScriptPattern(a[0])) ? "a label matched \"" + a[0] + "\"" : "";
      if (c == "expect-log") {
        size_t from = 0;
        return log_->Search(CompileScriptPattern(a[0]), from) ? "" : "no log line matched \"" + a[0] + "\"";
      }
    } catch (const ScriptPatternError& e) {
      return e.what();
    }
    return "unknown command " + c;
  }

  void Step() {
    world_.Step(options_.nextFrameDelta ? options_.nextFrameDelta() : 1.f / 90.f);
    WatchCompletion();
    std::this_thread::yield();
  }
  bool KeepRunning() const { return !options_.keepRunning || options_.keepRunning(); }

 private:
  // Follows the piece manager of the running puzzle so that wait-solved can see the completion.
  void WatchCompletion() {
    PuzzleLoader* loader = FindPuzzleLoader(world_);
    PieceManager* pm = loader ? loader->pieceManager() : nullptr;
    if (pm == watched_.get()) return;
    watched_ = pm;
    solved_ = false;
    completed_ = pm ? pm->PuzzleCompleted.Subscribe([this](PieceManager*, float) { solved_ = true; })
                    : engine::Subscription{};
  }

  std::string Wait(const std::string& seconds) {
    float s = 0.f;
    if (!ParseFloat(seconds, s) || s < 0.f) return "wait takes a number of seconds";
    const double until = world_.time().time + s;
    while (world_.time().time < until) {
      if (!KeepRunning()) return "stopped";
      Step();
    }
    return "";
  }

  template <typename F>
  std::string WaitFor(F&& condition, const std::vector<std::string>& args, size_t timeoutArg, const std::string& failure) {
    float timeout = static_cast<float>(options_.defaultTimeoutSeconds);
    if (args.size() > timeoutArg && (!ParseFloat(args[timeoutArg], timeout) || timeout < 0.f))
      return "the time limit is a number of seconds";
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
    while (!condition()) {
      if (Clock::now() > deadline) {
        std::ostringstream limit;
        limit << timeout;
        return failure + " within " + limit.str() + " s";
      }
      if (!KeepRunning()) return "stopped";
      Step();
    }
    return "";
  }

  std::string MenuButton() {
    auto& vr = engine::VrRuntime::Of(world_);
    engine::ScriptedVrBackend* scripted = vr.scripted();
    if (scripted && scripted->controller(engine::Hand::Left).connected) {
      scripted->SetButton(engine::Hand::Left, engine::VrButton::Start, true);
      Step();
      Step();
      scripted->SetButton(engine::Hand::Left, engine::VrButton::Start, false);
      Step();
      return "";
    }
    TestHelpers::MenuButton(world_);
    return Wait("0.2");
  }

  // controller left|right [pose X Y Z [RX RY RZ]] [grip V] [trigger V] [buttons NAMES...|none]
  //                       [connected yes|no]
  std::string Controller(const std::vector<std::string>& a) {
    engine::ScriptedVrBackend* vr = engine::VrRuntime::Of(world_).scripted();
    if (!vr) return "the controllers are not scripted";
    engine::Hand hand;
    if (a[0] == "left")
      hand = engine::Hand::Left;
    else if (a[0] == "right")
      hand = engine::Hand::Right;
    else
      return "controller takes left or right";
    engine::ControllerState& c = vr->controller(hand);
    for (size_t i = 1; i < a.size();) {
      const std::string& key = a[i++];
      auto number = [&](float& out) {
        return i < a.size() && ParseFloat(a[i++], out);
      };
      if (key == "pose" && i < a.size() && a[i] == "model") {
        ++i;
        // The centre of the loaded model, in the rig's tracking space.
        PuzzleLoader* loader = FindPuzzleLoader(world_);
        engine::Node* model = loader ? loader->model() : nullptr;
        if (!model) return "no model is loaded";
        const engine::Bounds bounds = engine::RendererBounds(*model, *model);
        engine::Vec3 centre = model->TransformPoint(bounds.center);
        engine::Vec3 offset(0.f);
        float x = 0.f;
        if (i < a.size() && ParseFloat(a[i], x))
          if (!number(offset.x) || !number(offset.y) || !number(offset.z)) return "pose model takes DX DY DZ";
        centre += offset;
        world_.log().Info("[GameScript] Model centre plus offset at {0} {1} {2}; half size {3} {4} {5}", centre.x,
                          centre.y, centre.z, bounds.extents.x, bounds.extents.y, bounds.extents.z);
        if (engine::CameraRig* rig = engine::CameraRig::Find(world_); rig && rig->trackingSpace)
          centre = rig->trackingSpace->InverseTransformPoint(centre);
        vr->SetControllerPose(hand, centre, engine::QuatIdentity());
      } else if (key == "pose") {
        engine::Vec3 p, r(0.f);
        if (!number(p.x) || !number(p.y) || !number(p.z)) return "pose takes X Y Z";
        float x = 0.f;
        if (i < a.size() && ParseFloat(a[i], x)) {
          if (!number(r.x) || !number(r.y) || !number(r.z)) return "pose rotation takes RX RY RZ";
        }
        vr->SetControllerPose(hand, p, engine::Euler(r));
      } else if (key == "grip" || key == "trigger") {
        float v = 0.f;
        if (!number(v) || v < 0.f || v > 1.f) return key + " takes a value from 0 to 1";
        (key == "grip" ? c.handTrigger : c.indexTrigger) = v;
      } else if (key == "buttons") {
        c.buttons = 0;
        static const std::map<std::string, engine::VrButton> names = {
            {"one", engine::VrButton::One}, {"a", engine::VrButton::One}, {"x", engine::VrButton::One},
            {"two", engine::VrButton::Two}, {"b", engine::VrButton::Two}, {"y", engine::VrButton::Two},
            {"thumbstick", engine::VrButton::Thumbstick}, {"start", engine::VrButton::Start},
            {"menu", engine::VrButton::Start}};
        for (; i < a.size() && names.count(a[i]); ++i) c.buttons |= static_cast<uint32_t>(names.at(a[i]));
        if (i < a.size() && a[i] == "none") ++i;
      } else if (key == "connected") {
        if (i >= a.size() || (a[i] != "yes" && a[i] != "no")) return "connected takes yes or no";
        c.connected = a[i++] == "yes";
      } else {
        return "unknown controller setting " + key;
      }
    }
    Step();
    return "";
  }

  engine::World& world_;
  const GameScriptOptions& options_;
  std::shared_ptr<ScriptLog> log_;
  engine::Ref<PieceManager> watched_;
  engine::Subscription completed_;
  bool solved_ = false;
};

}  // namespace

bool ParseGameScript(const std::string& text, std::vector<ScriptLine>& lines, std::string& error) {
  lines.clear();
  std::istringstream in(text);
  std::string raw;
  int number = 0;
  while (std::getline(in, raw)) {
    ++number;
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    std::vector<std::string> words;
    if (!SplitWords(raw, words)) {
      error = "script line " + std::to_string(number) + ": a quote is not closed";
      return false;
    }
    if (words.empty() || words[0][0] == '#') continue;
    auto it = Commands().find(words[0]);
    if (it == Commands().end()) {
      error = "script line " + std::to_string(number) + ": unknown command " + words[0];
      return false;
    }
    const int n = static_cast<int>(words.size()) - 1;
    if (n < it->second.first || (it->second.second >= 0 && n > it->second.second)) {
      error = "script line " + std::to_string(number) + ": wrong number of arguments for " + words[0];
      return false;
    }
    if (std::string problem = CheckScriptPattern(words[0], {words.begin() + 1, words.end()}); !problem.empty()) {
      error = "script line " + std::to_string(number) + ": " + problem;
      return false;
    }
    ScriptLine line;
    line.number = number;
    line.command = words[0];
    line.args.assign(words.begin() + 1, words.end());
    line.text = raw;
    lines.push_back(std::move(line));
  }
  return true;
}

ScriptResult RunGameScript(engine::World& world, const std::vector<ScriptLine>& lines, const GameScriptOptions& options,
                           const std::function<void(const std::string&)>& progress) {
  auto log = std::make_shared<ScriptLog>();
  world.log().AddSink(log);
  AddGameServices(world);
  GameSceneOptions scene;
  scene.cameraPosePort = options.cameraPosePort;
  scene.cameraPoseAddress = options.cameraPoseAddress;
  RegisterGameScene(world, scene);
  world.scenes().Load(kMainScene);
  ScriptRunner runner(world, options, log);
  ScriptResult result;
  for (const ScriptLine& line : lines) {
    progress("script line " + std::to_string(line.number) + ": " + line.text);
    const std::string error = runner.Run(line);
    if (!error.empty()) {
      result.failedLine = line.number;
      result.message = "script line " + std::to_string(line.number) + ": " + error + " (" + line.text + ")";
      return result;
    }
  }
  result.ok = true;
  return result;
}

}  // namespace gildrave
