#pragma once
// The content settings of a World: the content server's base address (from which the catalogue,
// game-session and completion-report addresses are formed), the room server's address, the
// game's web site address, and the download timeout. They come, later ones winning, from
// built-in defaults, the settings file "Gildrave"/"settings.json" in the data folder, the
// environment (GILDRAVE_CONTENT_URL, GILDRAVE_ROOM_SERVER, GILDRAVE_WEB_SITE_URL) and the command
// line (--content-url=URL, --room-server=HOST:PORT, --web-site-url=URL). A room server address
// that is not HOST:PORT is logged and leaves the previous one.
#include "platform/engine/world.h"

#include <string>
#include <vector>

namespace gildrave {

class ContentSettings : public engine::WorldSystem {
 public:
  static constexpr engine::SystemOrder kSystemOrder = engine::SystemOrder::kContent;
  static constexpr const char* kDefaultContentServerUrl = "http://127.0.0.1:8080";
  static constexpr const char* kDefaultRoomServer = "127.0.0.1:7777";
  static constexpr const char* kDefaultWebSiteUrl = "https://gildrave.example.org";
  static constexpr const char* kFileName = "settings.json";

  // Base address of the content server, without a trailing slash.
  std::string contentServerUrl = kDefaultContentServerUrl;
  std::string webSiteUrl = kDefaultWebSiteUrl;
  // The room server (or the region's load balancer) that room clients connect to, "HOST:PORT".
  std::string roomServerAddress = kDefaultRoomServer;
  // Limit of one JSON download, in seconds.
  double jsonDownloadTimeoutSeconds = 5.0;
  // A bundle download that receives nothing for this long (whole seconds) is given up.
  double bundleStallSeconds = 30.0;

  // Applies the settings file of `dataFolder` (the "Gildrave" folder), then the environment, then
  // `args` (a malformed settings file is logged and ignored).
  void Load(const std::filesystem::path& gildraveFolder, const std::vector<std::string>& args = {});

  // Splits "HOST:PORT" (a port of 1 to 65535); false when it is not of that form.
  static bool SplitHostPort(const std::string& address, std::string& host, uint16_t& port);

  // The settings of `world`, added with their defaults when it has none yet.
  static ContentSettings& Of(engine::World& world);
  // The "Gildrave" folder inside the world's persistent data folder.
  static std::filesystem::path DataFolder(const engine::World& world);

 private:
  void SetRoomServer(const std::string& address, const std::string& source);
};

}  // namespace gildrave
