/*
 * Gathers the version, build kind, device model and data paths from build macros, uname and the
 * environment, with fallbacks where the system gives no answer.
 */
#include "platform/engine/app_info.h"

#include <sys/utsname.h>

#include <cstdlib>

#ifndef GILDRAVE_VERSION
#define GILDRAVE_VERSION "0.0.0"
#endif
#ifndef GILDRAVE_DEFAULT_ASSET_DIR
#define GILDRAVE_DEFAULT_ASSET_DIR ""
#endif

namespace engine {

AppInfo AppInfo::Default() {
  AppInfo a;
  a.version = GILDRAVE_VERSION;
#ifdef GILDRAVE_DEVELOPMENT_BUILD
  a.isDevelopmentBuild = true;
#endif
  utsname u{};
  a.deviceModel = uname(&u) == 0 ? std::string("Linux ") + u.machine : "Linux";

  namespace fs = std::filesystem;
  // The first variable that is set and not empty wins. GILDRAVE_DATA_DIR is used as it stands; a
  // HOME of /home/u gives /home/u/.local/share/gildrave. No directory is created here.
  if (const char* d = std::getenv("GILDRAVE_DATA_DIR"); d && *d) {
    a.persistentDataPath = d;
  } else if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) {
    a.persistentDataPath = fs::path(x) / "gildrave";
  } else if (const char* h = std::getenv("HOME"); h && *h) {
    a.persistentDataPath = fs::path(h) / ".local" / "share" / "gildrave";
  } else {
    a.persistentDataPath = fs::temp_directory_path() / "gildrave";
  }
  if (const char* s = std::getenv("GILDRAVE_ASSET_DIR"); s && *s)
    a.assetPath = s;
  else
    a.assetPath = GILDRAVE_DEFAULT_ASSET_DIR;
  return a;
}

}  // namespace engine
