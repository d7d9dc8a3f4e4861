// Content settings: defaults, the settings file, the environment and the command line.
#include "content/content_settings.h"

#include "support/content_world.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace gildrave::testing {
namespace {

// Loads the content settings again and again in one world, adding a stronger source each time:
// built-in defaults, then settings.json, then environment variables, then command line arguments.
// Each ContentSettings is a new object, so a value can come only from the sources present at that
// moment. The settings file and the environment are shared by all the steps, which makes their
// order matter: the bad address checks depend on the file still being there and the variables
// being gone.
TEST(ContentSettingsTest, LaterSourcesWin) {
  ContentWorld w;
  // Variables from the shell that runs the tests would otherwise override the defaults and the
  // file.
  unsetenv("GILDRAVE_CONTENT_URL");
  unsetenv("GILDRAVE_WEB_SITE_URL");
  unsetenv("GILDRAVE_ROOM_SERVER");
  ContentSettings defaults;
  defaults.Load(w.gildrave());
  EXPECT_EQ(defaults.contentServerUrl, ContentSettings::kDefaultContentServerUrl);
  EXPECT_EQ(defaults.roomServerAddress, ContentSettings::kDefaultRoomServer);

  WriteFile(w.gildrave() / "settings.json", R"({"contentServerUrl": "http://files.example/", "webSiteUrl": "https://site.example", "roomServerAddress": "rooms.example:7001"})");
  ContentSettings fromFile;
  fromFile.Load(w.gildrave());
  EXPECT_EQ(fromFile.contentServerUrl, "http://files.example");  // no trailing slash
  EXPECT_EQ(fromFile.webSiteUrl, "https://site.example");
  EXPECT_EQ(fromFile.roomServerAddress, "rooms.example:7001");

  // Only two of the three variables are set, so webSiteUrl must still come from the file. Sources
  // are merged field by field, not as a whole.
  setenv("GILDRAVE_CONTENT_URL", "http://env.example", 1);
  setenv("GILDRAVE_ROOM_SERVER", "10.0.0.2:7002", 1);
  ContentSettings fromEnv;
  fromEnv.Load(w.gildrave());
  EXPECT_EQ(fromEnv.contentServerUrl, "http://env.example");
  EXPECT_EQ(fromEnv.webSiteUrl, "https://site.example");
  EXPECT_EQ(fromEnv.roomServerAddress, "10.0.0.2:7002");

  ContentSettings fromArgs;
  fromArgs.Load(w.gildrave(), {"--content-url=http://arg.example", "--web-site-url=https://arg.site", "--room-server=127.0.0.1:7003"});
  EXPECT_EQ(fromArgs.contentServerUrl, "http://arg.example");
  EXPECT_EQ(fromArgs.webSiteUrl, "https://arg.site");
  EXPECT_EQ(fromArgs.roomServerAddress, "127.0.0.1:7003");
  unsetenv("GILDRAVE_CONTENT_URL");
  unsetenv("GILDRAVE_ROOM_SERVER");

  // A room server address that is not HOST:PORT keeps the one before.
  for (const char* bad : {"rooms.example", ":7001", "host:0", "host:70000", "host:7x"}) {
    // The cases are a missing port, a missing host, port 0, a port above 65535, and a port with a
    // trailing letter.
    ContentSettings s;
    s.Load(w.gildrave(), {std::string("--room-server=") + bad});
    EXPECT_EQ(s.roomServerAddress, "rooms.example:7001") << bad;
  }
  // One message for each of the five bad addresses; the valid ones loaded earlier add none.
  EXPECT_EQ(w.log->CountContaining("expected HOST:PORT"), 5);

  // A malformed file is logged and leaves the defaults.
  WriteFile(w.gildrave() / "settings.json", "{");
  ContentSettings broken;
  broken.Load(w.gildrave());
  EXPECT_EQ(broken.contentServerUrl, ContentSettings::kDefaultContentServerUrl);
  // The environment was cleared above, so the defaults are what remains once the file fails to
  // parse.
  EXPECT_EQ(w.log->CountContaining("Error loading " + (w.gildrave() / "settings.json").string()), 1);
}

}  // namespace
}  // namespace gildrave::testing
