// The player's profile: the file is written where the game keeps it and loaded as at start-up
// (a current, a later or a legacy version), then queried and recorded into.
#include "content/profile_db.h"
#include "fuzz_target.h"
#include "platform/engine/world.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

engine::World& ProfileWorld() {
  static engine::World* world = [] {
    engine::WorldOptions o;
    o.console = false;
    o.workerThreads = 1;
    o.app.version = "0.1.0";
    o.app.persistentDataPath = std::filesystem::temp_directory_path() / ("gildrave-fuzz-profile-" + std::to_string(::getpid()));
    return new engine::World(o);
  }();
  return *world;
}

}  // namespace

GILDRAVE_FUZZ_TARGET(profile) {
  engine::World& world = ProfileWorld();
  engine::LogScope scope(world.log());
  gildrave::ProfileDB db(world);
  const std::filesystem::path path = db.filePath();
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  db.Load();
  (void)db.HasBeenOpened("crate-4");
  (void)db.HasBeenCompleted("crate-4");
  db.RecordPuzzleOpen("crate-4");
  return 0;
}
