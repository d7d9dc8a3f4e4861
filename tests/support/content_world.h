#pragma once
// A headless world for the content tests: a fresh data folder, a web client, the content
// settings pointing at a given server, a captured log and a node that runs routines.
#include "content/content_settings.h"
#include "content/coroutine_utils.h"
#include "platform/engine/world.h"
#include "platform/web/web_client.h"
#include "support/temp_dir.h"
#include "support/quiet_world.h"

#include <exception>
#include <memory>
#include <string>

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

  // Runs a routine to its end (at most maxFrames frames); rethrows its failure.
  void Run(engine::Routine routine, int maxFrames = 20000) {
    bool finished = false;
    std::exception_ptr failure;
    host->StartRoutine(CoroutineUtils::RunThrowingIterator(std::move(routine), [&](std::exception_ptr e) {
      finished = true;
      failure = e;
    }));
    if (!world.StepUntil([&] { return finished; }, maxFrames))
      throw std::runtime_error("routine did not finish");
    if (failure) std::rethrow_exception(failure);
  }
  template <typename F>
  bool StepUntil(F&& done, int maxFrames = 20000) {
    return world.StepUntil(std::forward<F>(done), maxFrames);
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
