#pragma once
// A headless world for the content tests: a fresh data folder, a web client, the content
// settings pointing at a given server, a captured log and a node that runs routines.
#include "content/content_settings.h"
#include "content/coroutine_utils.h"
#include "platform/engine/world.h"
#include "platform/web/web_client.h"
#include "support/temp_dir.h"
#include "support/quiet_world.h"

#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <thread>

namespace gildrave::testing {

struct RoutineHost : engine::Component {};

class ContentWorld {
 public:
  explicit ContentWorld(const std::string& serverUrl = "http://127.0.0.1:9", const std::string& version = "1.4.0")
      : data("content-data"), world(Options(data.path(), version)) {
    log = std::make_shared<engine::CapturingLogSink>();
    world.log().AddSink(log);
    web = &world.AddSystem<engine::WebClient>();
    // Headless frames run back to back: let the client wait briefly for the sockets instead of
    // spinning through thousands of frames.
    web->pollWaitMilliseconds = 2;
    ContentSettings::Of(world).contentServerUrl = serverUrl;
    host = world.CreateNode("host")->AddComponent<RoutineHost>();
  }

  // Runs a routine to its end (at most maxFrames frames, and never before `seconds` of wall-clock
  // time have passed: downloads and file scans run on real threads, which a loaded machine may
  // keep waiting longer than the frames take); rethrows its failure.
  void Run(engine::Routine routine, int maxFrames = 20000, double seconds = 30.0) {
    bool finished = false;
    std::exception_ptr failure;
    host->StartRoutine(CoroutineUtils::RunThrowingIterator(std::move(routine), [&](std::exception_ptr e) {
      finished = true;
      failure = e;
    }));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (int frame = 0; !finished; ++frame) {
      if (frame >= maxFrames && std::chrono::steady_clock::now() > deadline)
        throw std::runtime_error("routine did not finish");
      world.Step(1.f / 90.f);
      if (frame >= maxFrames) std::this_thread::yield();
    }
    if (failure) std::rethrow_exception(failure);
  }
  // Steps until `done` holds, with the same bound as Run.
  template <typename F>
  bool StepUntil(F&& done, int maxFrames = 20000, double seconds = 30.0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (int frame = 0; !done(); ++frame) {
      if (frame >= maxFrames && std::chrono::steady_clock::now() > deadline) return false;
      world.Step(1.f / 90.f);
      if (frame >= maxFrames) std::this_thread::yield();
    }
    return true;
  }
  std::filesystem::path gildrave() const { return data.path() / "Gildrave"; }

  TempDir data;
  engine::World world;
  // Code outside the frame (catalogue readers called by the test) logs to this world too.
  engine::LogScope logScope{world.log()};
  std::shared_ptr<engine::CapturingLogSink> log;
  engine::WebClient* web = nullptr;
  RoutineHost* host = nullptr;

 private:
  static engine::WorldOptions Options(const std::filesystem::path& dataPath, const std::string& version) {
    engine::WorldOptions o = gildrave::testing::QuietWorldOptions(1);
    o.app.version = version;
    o.app.deviceModel = "Test Device";
    o.app.persistentDataPath = dataPath;
    return o;
  }
};

}  // namespace gildrave::testing
