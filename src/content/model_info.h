#pragma once
// The records of the model catalogue "modeldb.json": models, series and environments.
#include "store/json_record.h"
#include "store/versionable_info.h"

#include <string>
#include <vector>

namespace gildrave {

// The record's URL for a platform: the Windows desktop player uses windowsURL, every other
// platform (the headset, editors, Linux) androidURL.
inline const std::string& PlatformURL(const std::string& platform, const std::string& androidURL,
                                      const std::string& windowsURL) {
  return platform == "WindowsPlayer" ? windowsURL : androidURL;
}

struct ModelInfo : VersionableInfo {
  std::string id;
  std::string name;
  std::string seriesId;
  std::string author;
  std::string resourcePath;
  std::string androidURL;
  std::string windowsURL;
  float maxEdgeLength = 0;
  std::string environmentName;
  std::string environmentId;
  // Not stored: the environment bundle's URL for this platform, resolved when the catalogue is
  // built.
  std::string environmentBundleURL;

  void Fields(FieldVisitor& v) {
    VersionableInfo::Fields(v);
    v.Field("id", id);
    v.Field("name", name);
    v.Field("seriesId", seriesId);
    v.Field("author", author);
    v.Field("resourcePath", resourcePath);
    v.Field("androidURL", androidURL);
    v.Field("windowsURL", windowsURL);
    v.Field("maxEdgeLength", maxEdgeLength);
    v.Field("environmentName", environmentName);
    v.Field("environmentId", environmentId);
  }
  const std::string& GetModelBundleURL(const std::string& platform) const {
    return PlatformURL(platform, androidURL, windowsURL);
  }
};

struct SeriesInfo : VersionableInfo {
  std::string id;
  std::string name;
  // Not stored: the number of visible models of the series.
  int32_t modelCount = 0;

  void Fields(FieldVisitor& v) {
    VersionableInfo::Fields(v);
    v.Field("id", id);
    v.Field("name", name);
  }
};

struct EnvironmentInfo : VersionableInfo {
  std::string id;
  std::string name;
  std::string androidURL;
  std::string windowsURL;

  void Fields(FieldVisitor& v) {
    VersionableInfo::Fields(v);
    v.Field("id", id);
    v.Field("name", name);
    v.Field("androidURL", androidURL);
    v.Field("windowsURL", windowsURL);
  }
};

struct ModelDBJson {
  // The initial updateURL is the content server's base address + "/modeldb.json"; a record read
  // without the key holds kUnsetUpdateURL until ModelDB puts that address in its place.
  static constexpr const char* kUnsetUpdateURL = "\x01unset";
  std::string updateURL = kUnsetUpdateURL;
  std::vector<ModelInfo> modelInfos;
  std::vector<SeriesInfo> seriesInfos;
  std::vector<EnvironmentInfo> environmentInfos;

  void Fields(FieldVisitor& v) {
    v.Field("updateURL", updateURL);
    v.Field("modelInfos", modelInfos);
    v.Field("seriesInfos", seriesInfos);
    v.Field("environmentInfos", environmentInfos);
  }
};

// One asset bundle of a model: its cache id and URL.
struct BundleInfo {
  std::string id;
  std::string bundleURL;
  bool operator==(const BundleInfo&) const = default;
};

}  // namespace gildrave
