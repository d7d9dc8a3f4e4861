/*
 * Implements version parsing, the visibility rule built on it, and the file access beneath the
 * JSON reading and writing. Bad versions and failed reads are reported through return values,
 * while write failures propagate to the caller.
 */
#include "store/db_util.h"

#include "platform/log/log.h"
#include "platform/os/files.h"

#include <system_error>

namespace gildrave {

namespace fs = std::filesystem;

std::optional<AppVersion> AppVersion::Parse(std::string_view text) {
  AppVersion v;
  size_t count = 0;
  size_t pos = 0;
  while (true) {
    if (count == 4) return std::nullopt;
    size_t end = text.find('.', pos);
    std::string_view part = text.substr(pos, end == std::string_view::npos ? end : end - pos);
    // Ten digits are enough for 2147483647 and cannot overflow the 64-bit sum. Empty parts reject
    // "", "1..2" and "1.2.".
    if (part.empty() || part.size() > 10) return std::nullopt;
    int64_t value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    if (value > INT32_MAX) return std::nullopt;
    v.components[count++] = static_cast<int32_t>(value);
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  if (count < 2) return std::nullopt;
  return v;
}

void DBUtil::WriteText(std::string_view text, const fs::path& path) {
  if (path.has_parent_path()) engine::os::CreateDirectories(path.parent_path());
  engine::os::AtomicReplace(path, text);
}

// The lower bound is inclusive and the upper exclusive: with 1.2 to 2.0, version 1.9.5 is visible
// and 2.0 is not. A bound that does not parse, such as an empty one, sets no limit.
bool DBUtil::IsVisible(const VersionableInfo& record, const AppVersion& app) {
  if (auto min = AppVersion::Parse(record.minVersion); min && *min > app) return false;
  if (auto max = AppVersion::Parse(record.maxVersion); max && app >= *max) return false;
  return true;
}

std::optional<AppVersion> DBUtil::ParseAppVersion(const std::string& appVersion) {
  auto app = AppVersion::Parse(appVersion);
  if (!app) engine::LogError("[DBUtil] Could not parse application version '{0}'", appVersion);
  return app;
}

bool DBUtil::ReadText(const fs::path& path, std::string& text) {
  std::error_code ec;
  // The error code keeps exists() from throwing; a path that cannot be checked counts as missing
  // and is not logged.
  if (!fs::exists(path, ec)) return false;
  if (fs::is_directory(path, ec)) {
    LogLoadError(path, "is a directory");
    return false;
  }
  auto content = engine::os::ReadFile(path);
  if (!content) {
    LogLoadError(path, "the file could not be read");
    return false;
  }
  text = std::move(*content);
  // A byte-order mark written by another tool is not part of the JSON.
  if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  return true;
}

void DBUtil::LogLoadError(const fs::path& path, std::string_view what) {
  engine::LogError("Error loading {0}: {1}", path.string(), what);
}

}  // namespace gildrave
