#pragma once
// Facts about the running application, and where it keeps its files.
#include <filesystem>
#include <string>

namespace engine {

struct AppInfo {
  // From the CMake project version.
  std::string version;
  // "Linux" here; "Android" on the headset.
  std::string platform = "Linux";
  bool isDevelopmentBuild = false;
  std::string deviceModel;
  // The writable per-application folder (the game keeps its files in its "Gildrave" sub-folder).
  std::filesystem::path persistentDataPath;
  // Read-only files shipped with the game (box textures and the like).
  std::filesystem::path assetPath;

  // Version, platform and device model of this build; the data folder under
  // $XDG_DATA_HOME (or ~/.local/share) and the asset folder from GILDRAVE_ASSET_DIR or the
  // installed content folder.
  static AppInfo Default();
};

}  // namespace engine
