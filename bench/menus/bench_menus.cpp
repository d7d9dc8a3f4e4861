// The menus' costs on the main thread.
//  - Launch to the main menu shown, with the catalogues cached on the device: a new world loads
//    the main scene (catalogues refreshed from the content server on loopback, or read from the
//    device when the server is out of reach; box textures; main menu) until the menu is shown.
//  - One frame (World::Step) with the main menu and an open series, every label regenerated:
//    mean, 99th percentile and longest main-thread time.
//  - Allocations: per frame in that state, and in label regeneration alone (every menu item's
//    label generator asked again, texts unchanged), which must be none.
// Run pinned for 2-core figures: taskset -c 0,1 build/bench/menus/bench_menus
#include "app/main_scene.h"
#include "app/run_game.h"
#include "content/content_settings.h"
#include "menus/menu_item.h"
#include "menus/menu_system.h"
#include "platform/engine/world.h"
#include "platform/os/ids.h"
#include "support/content_server_process.h"
#include "tools/test_helpers.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <thread>
#include <vector>

// Every allocation of the process is counted (the bench reads differences around what it measures).
namespace {
std::atomic<uint64_t> g_allocations{0};
}
void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace fs = std::filesystem;
using namespace gildrave;
using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

unsigned Cores() {
  cpu_set_t set;
  return sched_getaffinity(0, sizeof(set), &set) == 0 ? static_cast<unsigned>(CPU_COUNT(&set))
                                                      : std::thread::hardware_concurrency();
}

std::unique_ptr<engine::World> NewWorld(const fs::path& data, const std::string& url) {
  engine::WorldOptions o;
  o.console = false;
  o.app.persistentDataPath = data;
  auto w = std::make_unique<engine::World>(o);
  ContentSettings::Of(*w).contentServerUrl = url;
  return w;
}

// Milliseconds from a new world to the main menu shown.
double Launch(const fs::path& data, const std::string& url) {
  const auto start = Clock::now();
  auto world = NewWorld(data, url);
  if (!StartGameToMainMenu(*world, 60.0)) {
    std::fprintf(stderr, "bench_menus: the main menu was not shown\n");
    std::exit(1);
  }
  return Ms(Clock::now() - start);
}

void Report(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  std::printf("%-46s median %7.1f ms   min %7.1f ms   max %7.1f ms   (%zu runs)\n", what, ms[ms.size() / 2],
              ms.front(), ms.back(), ms.size());
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / ("gildrave-bench-menus-" + engine::os::NewGuid());
  fs::create_directories(dir);
  std::printf("bench_menus: %u cores\n", Cores());
  {
    gildrave::testing::ContentServerProcess server(GILDRAVE_CONTENT_ROOT_DIR);
    // The first launch stores the catalogues on the device.
    Launch(dir, server.url());
    std::vector<double> online, offline;
    for (int i = 0; i < 7; ++i) online.push_back(Launch(dir, server.url()));
    for (int i = 0; i < 7; ++i) offline.push_back(Launch(dir, "http://127.0.0.1:9"));
    Report("launch to main menu, catalogues cached, online", online);
    Report("launch to main menu, catalogues cached, offline", offline);

    auto world = NewWorld(dir, server.url());
    StartGameToMainMenu(*world, 60.0);
    world->StepFrames(3);
    if (!TestHelpers::GrabItem(*world, "^Shapes")) return 1;
    world->StepFrames(120);  // the box has flown and opened
    const size_t items = TestHelpers::MenuItems(*world).size();

    constexpr int kFrames = 5000;
    std::vector<double> steps;
    steps.reserve(kFrames);
    const uint64_t before = g_allocations.load();
    for (int i = 0; i < kFrames; ++i) {
      const auto t = Clock::now();
      world->Step(1.f / 90.f);
      steps.push_back(Ms(Clock::now() - t));
    }
    const uint64_t frameAllocations = g_allocations.load() - before;
    std::sort(steps.begin(), steps.end());
    double mean = 0.0;
    for (double s : steps) mean += s;
    mean /= steps.size();
    std::printf("frame, main menu + open series (%zu items)       mean %6.3f ms   p99 %6.3f ms   max %6.3f ms\n", items,
                mean, steps[steps.size() * 99 / 100], steps.back());
    std::printf("allocations per frame, main menu + open series   %.2f\n",
                static_cast<double>(frameAllocations) / kFrames);

    std::vector<MenuItem*> all = TestHelpers::MenuItems(*world);
    const uint64_t labelsBefore = g_allocations.load();
    const auto t = Clock::now();
    constexpr int kRounds = 10000;
    for (int i = 0; i < kRounds; ++i)
      for (MenuItem* item : all) item->RefreshLabel();
    const double perRound = Ms(Clock::now() - t) / kRounds;
    std::printf("label regeneration, all %zu items, texts unchanged: %.4f ms, %.3f allocations per round\n", all.size(),
                perRound, static_cast<double>(g_allocations.load() - labelsBefore) / kRounds);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
