// Content settings: defaults, the settings file, the environment and the command line.
#include "content/content_settings.h"

#include "support/content_world.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace gildrave::testing {
namespace {

TEST(ContentSettingsTest, LaterSourcesWin) {
  ContentWorld w;
  unsetenv("GILDRAVE_CONTENT_URL");
  unsetenv("GILDRAVE_WEB_SITE_URL");
  ContentSettings defaults;
  defaults.Load(w.gildrave());
  EXPECT_EQ(defaults.contentServerUrl, ContentSettings::kDefaultContentServerUrl);

  WriteFile(w.gildrave() / "settings.json", R"({"contentServerUrl": "http://files.example/", "webSiteUrl": "https://site.example"})");
  ContentSettings fromFile;
  fromFile.Load(w.gildrave());
  EXPECT_EQ(fromFile.contentServerUrl, "http://files.example");  // no trailing slash
  EXPECT_EQ(fromFile.webSiteUrl, "https://site.example");

  setenv("GILDRAVE_CONTENT_URL", "http://env.example", 1);
  ContentSettings fromEnv;
  fromEnv.Load(w.gildrave());
  EXPECT_EQ(fromEnv.contentServerUrl, "http://env.example");
  EXPECT_EQ(fromEnv.webSiteUrl, "https://site.example");

  ContentSettings fromArgs;
  fromArgs.Load(w.gildrave(), {"--content-url=http://arg.example", "--web-site-url=https://arg.site"});
  EXPECT_EQ(fromArgs.contentServerUrl, "http://arg.example");
  EXPECT_EQ(fromArgs.webSiteUrl, "https://arg.site");
  unsetenv("GILDRAVE_CONTENT_URL");

  // A malformed file is logged and leaves the defaults.
  WriteFile(w.gildrave() / "settings.json", "{");
  ContentSettings broken;
  broken.Load(w.gildrave());
  EXPECT_EQ(broken.contentServerUrl, ContentSettings::kDefaultContentServerUrl);
  EXPECT_EQ(w.log->CountContaining("Error loading " + (w.gildrave() / "settings.json").string()), 1);
}

}  // namespace
}  // namespace gildrave::testing
