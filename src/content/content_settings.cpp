#include "content/content_settings.h"

#include "store/json_record.h"
#include "platform/os/files.h"

#include <cstdlib>

namespace gildrave {

namespace {

// The settings file: keys that are absent keep the values set before.
struct SettingsFileJson {
  std::string contentServerUrl;
  std::string webSiteUrl;
  void Fields(FieldVisitor& v) {
    v.Field("contentServerUrl", contentServerUrl);
    v.Field("webSiteUrl", webSiteUrl);
  }
};

std::string WithoutTrailingSlash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

void ContentSettings::Load(const std::filesystem::path& gildraveFolder,
                           const std::vector<std::string>& args) {
  std::filesystem::path file = gildraveFolder / kFileName;
  if (auto text = engine::os::ReadFile(file)) {
    SettingsFileJson s;
    try {
      FromJsonText(*text, s);
      if (!s.contentServerUrl.empty()) contentServerUrl = s.contentServerUrl;
      if (!s.webSiteUrl.empty()) webSiteUrl = s.webSiteUrl;
    } catch (const std::exception& e) {
      engine::LogError("Error loading {0}: {1}", file.string(), e.what());
    }
  }
  if (const char* v = std::getenv("GILDRAVE_CONTENT_URL"); v && *v) contentServerUrl = v;
  if (const char* v = std::getenv("GILDRAVE_WEB_SITE_URL"); v && *v) webSiteUrl = v;
  for (const std::string& a : args) {
    static const std::string kContent = "--content-url=", kSite = "--web-site-url=";
    if (a.rfind(kContent, 0) == 0) contentServerUrl = a.substr(kContent.size());
    if (a.rfind(kSite, 0) == 0) webSiteUrl = a.substr(kSite.size());
  }
  contentServerUrl = WithoutTrailingSlash(contentServerUrl);
}

ContentSettings& ContentSettings::Of(engine::World& world) {
  if (auto* s = world.GetSystem<ContentSettings>()) return *s;
  return world.AddSystem<ContentSettings>();
}

std::filesystem::path ContentSettings::DataFolder(const engine::World& world) {
  return world.app().persistentDataPath / "Gildrave";
}

}  // namespace gildrave
