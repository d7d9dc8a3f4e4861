#pragma once
// The content settings of a World: the content server's base address (from which the catalogue,
// game-session and completion-report addresses are formed), the game's web site address, and the
// download timeout. They come, later ones winning, from built-in defaults, the settings file
// "Gildrave"/"settings.json" in the data folder, the environment (GILDRAVE_CONTENT_URL,
// GILDRAVE_WEB_SITE_URL) and the command line (--content-url=URL, --web-site-url=URL).
#include "platform/engine/world.h"

#include <string>
#include <vector>

namespace gildrave {

class ContentSettings : public engine::WorldSystem {
 public:
  static constexpr engine::SystemOrder kSystemOrder = engine::SystemOrder::kContent;
  static constexpr const char* kDefaultContentServerUrl = "http://127.0.0.1:8080";
  static constexpr const char* kDefaultWebSiteUrl = "https://gildrave.example.org";
  static constexpr const char* kFileName = "settings.json";

  // Base address of the content server, without a trailing slash.
  std::string contentServerUrl = kDefaultContentServerUrl;
  std::string webSiteUrl = kDefaultWebSiteUrl;
  // Limit of one JSON download, in seconds.
  double jsonDownloadTimeoutSeconds = 5.0;

  // Applies the settings file of `dataFolder` (the "Gildrave" folder), then the environment, then
  // `args` (a malformed settings file is logged and ignored).
  void Load(const std::filesystem::path& gildraveFolder, const std::vector<std::string>& args = {});

  // The settings of `world`, added with their defaults when it has none yet.
  static ContentSettings& Of(engine::World& world);
  // The "Gildrave" folder inside the world's persistent data folder.
  static std::filesystem::path DataFolder(const engine::World& world);
};

}  // namespace gildrave
