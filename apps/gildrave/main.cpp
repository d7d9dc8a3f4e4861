// The game. Without a headset or window it plays the campaign headless: the catalogues come from
// the content server, the next campaign puzzle is cut and the auto player solves it, and the
// completion goes into the player profile and to the content server.
//
//   gildrave [--content-url=URL] [--data-dir=DIR] [--puzzles=N] [--direct-grab] [--verbose]
#include "app/headless_campaign.h"
#include "content/content_settings.h"
#include "platform/engine/world.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

int Usage(const char* error) {
  if (error) std::fprintf(stderr, "gildrave: %s\n", error);
  std::fprintf(stderr,
               "usage: gildrave [--content-url=URL] [--data-dir=DIR] [--puzzles=N] [--direct-grab] [--verbose]\n"
               "  --content-url=URL  the content server (also GILDRAVE_CONTENT_URL or the settings file)\n"
               "  --data-dir=DIR     the persistent data folder (default: under the user's data home)\n"
               "  --puzzles=N        campaign puzzles to play, 0 for all that are left (default 1)\n"
               "  --direct-grab      the auto player grabs by direct calls instead of the grip\n"
               "  --verbose          print every log line\n");
  return 2;
}

bool Value(const std::string& arg, const std::string& flag, std::string& out) {
  if (arg.rfind(flag + "=", 0) != 0) return false;
  out = arg.substr(flag.size() + 1);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  engine::WorldOptions options;
  gildrave::HeadlessCampaignOptions campaign;
  std::vector<std::string> settingsArgs;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i], v;
    if (a == "--help") return Usage(nullptr);
    if (a == "--verbose") {
      options.verboseConsole = true;
    } else if (a == "--direct-grab") {
      campaign.useDirectGrab = true;
    } else if (Value(a, "--data-dir", v)) {
      options.app.persistentDataPath = v;
    } else if (Value(a, "--puzzles", v)) {
      try {
        campaign.puzzles = std::stoi(v);
      } catch (const std::exception&) {
        return Usage("--puzzles takes a number");
      }
      if (campaign.puzzles < 0) return Usage("--puzzles takes a number of 0 or more");
    } else if (a.rfind("--content-url=", 0) == 0 || a.rfind("--web-site-url=", 0) == 0) {
      settingsArgs.push_back(a);
    } else {
      return Usage(("unknown argument " + a).c_str());
    }
  }

  engine::World world(options);
  engine::LogScope scope(world.log());
  gildrave::ContentSettings::Of(world).Load(gildrave::ContentSettings::DataFolder(world), settingsArgs);
  auto say = [](const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  };
  try {
    auto played = gildrave::PlayCampaignHeadless(world, campaign, say);
    int solved = 0;
    for (auto& p : played) {
      solved += p.completed;
      std::printf("%-16s %-14s pieces=%-3d snaps=%-3d completed=%s playTime=%.1fs cut=%.0fms frames=%lld\n",
                  p.cutId.c_str(), p.modelId.c_str(), p.pieces, p.snaps, p.completed ? "yes" : "no", p.timeTaken,
                  p.slicingMs, p.frames);
    }
    std::printf("gildrave: %d of %zu puzzles solved\n", solved, played.size());
    return solved == static_cast<int>(played.size()) ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gildrave: %s\n", e.what());
    return 1;
  }
}
