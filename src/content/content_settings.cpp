/*
 * Collects the content settings of a world from several sources and checks them on the way in.
 * Load applies the settings file, the environment and the arguments in that order, each
 * overwriting what came before. Room server addresses from all three pass through SetRoomServer,
 * which uses SplitHostPort as its test. Of adds the system with defaults and does not call Load,
 * so code that reads settings before Load sees the defaults.
 */
#include "content/content_settings.h"

#include "store/json_record.h"
#include "platform/os/files.h"

#include <cstdlib>

namespace gildrave {

namespace {

// The settings file: keys that are absent keep the values set before.
struct SettingsFileJson {
  // Empty after parsing means the key was absent or blank; Load then keeps the earlier value.
  std::string contentServerUrl;
  std::string webSiteUrl;
  std::string roomServerAddress;
  void Fields(FieldVisitor& v) {
    v.Field("contentServerUrl", contentServerUrl);
    v.Field("webSiteUrl", webSiteUrl);
    v.Field("roomServerAddress", roomServerAddress);
  }
};

std::string WithoutTrailingSlash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

bool ContentSettings::SplitHostPort(const std::string& address, std::string& host, uint16_t& port) {
  // The last colon is the separator, so "[::1]:7777" splits into "[::1]" and 7777. An empty host
  // or an empty port is refused.
  size_t colon = address.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 >= address.size()) return false;
  std::string digits = address.substr(colon + 1);
  // Five digits at most keeps std::stoul within range; "99999" passes here and fails the range
  // test below.
  if (digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  unsigned long n = std::stoul(digits);
  if (n < 1 || n > 65535) return false;
  // The outputs are written only once all checks have passed, so on false the caller's values are
  // unchanged.
  host = address.substr(0, colon);
  port = static_cast<uint16_t>(n);
  return true;
}

void ContentSettings::Load(const std::filesystem::path& gildraveFolder,
                           const std::vector<std::string>& args) {
  std::filesystem::path file = gildraveFolder / kFileName;
  if (auto text = engine::os::ReadFile(file)) {
    SettingsFileJson s;
    try {
      // Parsing ends before the first assignment, so a file that throws here changes no setting.
      FromJsonText(*text, s);
      if (!s.contentServerUrl.empty()) contentServerUrl = s.contentServerUrl;
      if (!s.webSiteUrl.empty()) webSiteUrl = s.webSiteUrl;
      if (!s.roomServerAddress.empty()) SetRoomServer(s.roomServerAddress, file.string());
    } catch (const std::exception& e) {
      engine::LogError("Error loading {0}: {1}", file.string(), e.what());
    }
  }
  // A variable that is set but empty counts as unset.
  if (const char* v = std::getenv("GILDRAVE_CONTENT_URL"); v && *v) contentServerUrl = v;
  if (const char* v = std::getenv("GILDRAVE_WEB_SITE_URL"); v && *v) webSiteUrl = v;
  if (const char* v = std::getenv("GILDRAVE_ROOM_SERVER"); v && *v) SetRoomServer(v, "GILDRAVE_ROOM_SERVER");
  // rfind at position 0 is a prefix test. If an option is repeated, the last valid one wins.
  for (const std::string& a : args) {
    static const std::string kContent = "--content-url=", kSite = "--web-site-url=", kRoom = "--room-server=";
    if (a.rfind(kRoom, 0) == 0) SetRoomServer(a.substr(kRoom.size()), "--room-server");
    if (a.rfind(kContent, 0) == 0) contentServerUrl = a.substr(kContent.size());
    if (a.rfind(kSite, 0) == 0) webSiteUrl = a.substr(kSite.size());
  }
  // Done after all sources, so the winning address is trimmed wherever it came from.
  contentServerUrl = WithoutTrailingSlash(contentServerUrl);
}

void ContentSettings::SetRoomServer(const std::string& address, const std::string& source) {
  std::string host;
  uint16_t port = 0;
  if (SplitHostPort(address, host, port))
    roomServerAddress = address;
  else
    engine::LogError("Ignoring the room server address '{0}' of {1}: expected HOST:PORT", address, source);
}

ContentSettings& ContentSettings::Of(engine::World& world) {
  if (auto* s = world.GetSystem<ContentSettings>()) return *s;
  return world.AddSystem<ContentSettings>();
}

std::filesystem::path ContentSettings::DataFolder(const engine::World& world) {
  return world.app().persistentDataPath / "Gildrave";
}

}  // namespace gildrave
