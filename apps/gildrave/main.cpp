// The game's executable. Until the whole game is assembled it runs a small headless demo world:
// a few nodes, components and routines over a few hundred frames, printing what happened.
#include "platform/engine/world.h"
#include "platform/render/render_system.h"

#include <cstdio>
#include <string>

namespace {

// Spins its node about y at a fixed rate.
class Spinner : public engine::Component {
 public:
  float degreesPerSecond = 90.f;
  void Update() override {
    node().SetLocalRotation(node().localRotation() *
                            engine::Euler(0.f, degreesPerSecond * world().time().deltaTime, 0.f));
  }
};

// Walks its node towards a target, then reports and destroys it.
class Walker : public engine::Component {
 public:
  engine::Vec3 target{0.f};
  void Start() override { StartRoutine(Walk()); }

 private:
  engine::Routine Walk() {
    auto& log = world().log();
    log.Info("[Demo] {0} sets off", node().name);
    while (glm::distance(node().position(), target) > 1e-3f) {
      node().SetPosition(engine::MoveTowards(node().position(), target, 1.f * world().time().deltaTime));
      co_await engine::NextFrame{};
    }
    log.Info("[Demo] {0} arrived at frame {1}", node().name, world().time().frameCount);
    co_await engine::WaitSeconds{0.5f};
    world().Destroy(&node());
  }
};

}  // namespace

int main(int argc, char** argv) {
  int frames = 400;
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--frames" && i + 1 < argc) frames = std::stoi(argv[++i]);

  engine::WorldOptions options;
  options.verboseConsole = true;
  options.workerThreads = 1;
  engine::World world(options);
  auto& render = world.AddSystem<engine::RenderSystem>();

  engine::Node* turntable = world.CreateNode("Turntable");
  turntable->AddComponent<Spinner>();
  for (int i = 0; i < 3; ++i) {
    engine::Node* n = world.CreateNode("Walker" + std::to_string(i), turntable);
    n->SetLocalPosition({static_cast<float>(i), 0.f, 0.f});
    n->AddComponent<Walker>()->target = engine::Vec3(0.f, static_cast<float>(i + 1), 0.f);
  }
  world.StepFrames(frames);

  engine::Vec3 e = turntable->localEulerAngles();
  std::printf("demo: %d frames, %.2f s of game time, turntable at %.1f degrees, %d walkers left, "
              "%d frames drawn\n",
              frames, world.time().time, e.y, turntable->childCount(),
              render.nullBackend()->framesDrawn());
  return 0;
}
