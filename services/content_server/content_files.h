#pragma once
// The content root as the HTTP layer serves it: request paths checked and resolved to files
// inside the root, and catalogues (".json" files) with the base-address placeholder replaced.
//
// A catalogue is rendered once per version of its file (size, modification time and inode) into
// a private folder, so that the file handler serves it like any other file: ranges, ETags and
// revalidation included. What a path resolves to is remembered for a short while per serving
// thread, so a busy server neither re-checks the path nor re-reads the file on every request.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace gildrave::content_server {

// A request path (still percent-encoded, without its query) as a relative path under the root,
// or empty when it could name anything outside it: parent steps, hidden names, back-slashes,
// control characters, a bad escape.
std::string SafeRelativePath(std::string_view requestPath);

struct ResolvedFile {
  enum class Kind { kMissing, kStatic, kRendered };
  Kind kind = Kind::kMissing;
  // kStatic: the path under the root ("/bundles/a.glb"); kRendered: the rendered file's name
  // under the rendered folder ("/<name>.json").
  std::string servePath;
  int64_t size = 0;  // of the file that will be served
  bool gzipped = false;
};

class ContentFiles {
 public:
  // One per serving thread: what paths resolved to, and when that was checked.
  struct ThreadCache {
    struct Entry {
      ResolvedFile file;
      int64_t checkedAtMs = 0;  // when the path was last resolved whole
      std::string version;      // of the file in the root then
    };
    std::unordered_map<std::string, Entry> entries;
  };

  // Throws std::runtime_error when the root is not a readable folder or the rendered folder
  // cannot be made.
  ContentFiles(const std::filesystem::path& root, const std::filesystem::path& renderedFolder, bool gzip);
  ~ContentFiles();
  ContentFiles(const ContentFiles&) = delete;
  ContentFiles& operator=(const ContentFiles&) = delete;

  // The base address put in place of the placeholder; set before serving.
  void SetPublicUrl(std::string url) { publicUrl_ = std::move(url); }
  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& renderedFolder() const { return rendered_; }

  // What a (safe, relative) path serves; `nowMs` is a monotonic clock. Thread-safe given a cache
  // per thread.
  ResolvedFile Resolve(const std::string& relative, ThreadCache& cache, int64_t nowMs);

  // How long a path's resolution (where its links lead) is trusted; the file itself is looked
  // at on every request, so a changed file is served at once.
  static constexpr int64_t kRecheckMs = 1000;

 private:
  ResolvedFile ResolveNow(const std::string& relative, std::string& version);
  std::filesystem::path root_;      // canonical
  std::filesystem::path rendered_;  // canonical
  bool gzip_;
  std::string publicUrl_;
  std::mutex renderMutex_;
  // Rendered name of each catalogue version, by "<relative>\n<version>".
  std::unordered_map<std::string, std::string> renderedByVersion_;
  // The current and the previous rendered name of each catalogue, so that older ones are removed.
  std::unordered_map<std::string, std::string> currentByPath_;
  std::unordered_map<std::string, std::string> previousByPath_;
};

}  // namespace gildrave::content_server
