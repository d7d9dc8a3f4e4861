#pragma once
// File-system helpers. Every file the game stores is replaced atomically: the new content goes to
// a temporary file beside the target, is flushed to disk, then renamed over the target, so a crash
// or a full disk mid-write leaves the old file whole.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace engine::os {

class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Replaces `path` with `content`; throws FileError (old file untouched) when anything fails.
void AtomicReplace(const std::filesystem::path& path, std::string_view content);
// Removes, under `folder` and its sub-folders, the temporary files that AtomicReplace leaves when
// a process is stopped in the middle of a write ("<name>.tmp-<random>-<process id>"), unless their
// process is still running. Returns the files removed.
std::vector<std::filesystem::path> RemoveStaleTemporaryFiles(const std::filesystem::path& folder);
// Creates the directory and its parents; throws FileError when that is impossible.
void CreateDirectories(const std::filesystem::path& path);
// The whole file, or nothing when it is missing or unreadable.
std::optional<std::string> ReadFile(const std::filesystem::path& path);
// Whether `name` can be used as one file name: not empty, not "." or "..", no path separators,
// no NUL or control characters.
bool IsPlainFileName(std::string_view name);

}  // namespace engine::os
