// glTF and GLB models as bundles hand them over: loaded from memory, built into nodes, destroyed.
#include "fuzz_target.h"
#include "platform/assets/gltf_import.h"
#include "platform/engine/world.h"

namespace {

engine::World& ModelWorld() {
  static engine::World* world = [] {
    engine::WorldOptions o;
    o.console = false;
    o.workerThreads = 1;
    return new engine::World(o);
  }();
  return *world;
}

}  // namespace

GILDRAVE_FUZZ_TARGET(gltf) {
  engine::World& world = ModelWorld();
  engine::LogScope scope(world.log());
  std::shared_ptr<engine::GltfAsset> asset;
  try {
    asset = engine::GltfAsset::LoadFromMemory(std::string(gildrave::fuzz::AsText(data, size)), "fuzz");
  } catch (const engine::GltfError&) {
    return 0;
  }
  for (int scene = -1; scene < static_cast<int>(asset->scenes.size()); ++scene) world.Destroy(asset->Instantiate(world, nullptr, scene));
  world.Step(0.01f);
  return 0;
}
