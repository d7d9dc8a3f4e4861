/*
 * Turns a request path into a file to serve: SafeRelativePath decodes and checks the text, then
 * Resolve finds what it names on disk. Resolve answers from the calling thread's own cache while
 * the entry is young and the file's version unchanged; otherwise ResolveNow follows the links and
 * looks at the file itself. A ".json" file is rendered into a second folder under a name that
 * carries its version, so a changed file gets a new name. The maps of rendered names are shared by
 * the threads and guarded by renderMutex_.
 */
#include "content_files.h"

#include "content_server.h"
#include "gzip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>

namespace gildrave::content_server {

namespace fs = std::filesystem;

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  // `from` must not be empty: an empty match is found at every position, so the loop would not
  // end.
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    // Goes on behind the inserted text, so a `to` that contains `from` is not replaced again.
    pos += to.size();
  }
}

// Writes a file whole under a temporary name and renames it into place.
bool WriteWhole(const fs::path& file, const std::string& data) {
  // Lies beside the target, so the rename stays within one file system and a reader finds either
  // the old file or the new one.
  const fs::path temp = file.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out.good()) {
      std::error_code ec;
      fs::remove(temp, ec);
      return false;
    }
  }
  std::error_code ec;
  fs::rename(temp, file, ec);
  if (ec) fs::remove(temp, ec);
  return !ec;
}

// Size, modification time and inode: a file written anew, or replaced by another, differs.
std::string FileVersion(const struct stat& st) {
  // Size 1200, modified at 5 s and 7 ns, inode 42 gives "1200-5000000007-42".
  return std::to_string(st.st_size) + "-" +
         std::to_string(static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec) + "-" +
         std::to_string(st.st_ino);
}

// Empty when the file cannot be looked at: this equals the version kept for a missing file, and
// differs from that of any file found.
std::string FileVersion(const char* path) {
  struct stat st{};
  return ::stat(path, &st) == 0 ? FileVersion(st) : std::string();
}

}  // namespace

std::string SafeRelativePath(std::string_view requestPath) {
  if (requestPath.empty() || requestPath[0] != '/') return {};
  std::string decoded;
  decoded.reserve(requestPath.size());
  // Decoding comes before the split into segments, so "%2e%2e" is refused like ".." and "%2F"
  // separates like a plain slash. It is done once: "%252e" stays the literal text "%2e".
  for (size_t i = 0; i < requestPath.size(); ++i) {
    char c = requestPath[i];
    if (c == '%') {
      if (i + 2 >= requestPath.size()) return {};
      int hi = HexValue(requestPath[i + 1]), lo = HexValue(requestPath[i + 2]);
      if (hi < 0 || lo < 0) return {};
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    decoded += c;
  }
  std::string rel;
  size_t i = 1;
  while (i <= decoded.size()) {
    size_t j = decoded.find('/', i);
    if (j == std::string::npos) j = decoded.size();
    std::string_view seg(decoded.data() + i, j - i);
    i = j + 1;
    // Repeated and trailing slashes vanish: "//a///b/" becomes "/a/b", and "/" alone gives the
    // empty result.
    if (seg.empty()) continue;
    if (seg[0] == '.') return {};  // ".", "..", and hidden files
    for (char ch : seg)
      if (ch == '\\' || static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) return {};
    rel += '/';
    rel += seg;
  }
  return rel;
}

ContentFiles::ContentFiles(const fs::path& root, const fs::path& renderedFolder, bool gzip) : gzip_(gzip) {
  std::error_code ec;
  // Canonical, because ResolveNow compares this text with what realpath returns.
  root_ = fs::canonical(root, ec);
  if (ec || !fs::is_directory(root_, ec))
    throw std::runtime_error("content root '" + root.string() + "' is not a folder");
  if (::access(root_.c_str(), R_OK | X_OK) != 0)
    throw std::runtime_error("content root '" + root.string() + "' is not readable: " + std::strerror(errno));
  fs::create_directories(renderedFolder, ec);
  rendered_ = fs::canonical(renderedFolder, ec);
  if (ec) throw std::runtime_error("cannot make the folder '" + renderedFolder.string() + "': " + ec.message());
  // Catalogues rendered by an earlier run name an address that may have changed.
  for (const auto& e : fs::directory_iterator(rendered_, ec)) fs::remove(e.path(), ec);
}

ContentFiles::~ContentFiles() = default;

ResolvedFile ContentFiles::Resolve(const std::string& relative, ThreadCache& cache, int64_t nowMs) {
  auto it = cache.entries.find(relative);
  // An entry checked at 5000 ms still counts at 5999 and is resolved anew at 6000, or earlier if
  // the version differs.
  if (it != cache.entries.end() && nowMs - it->second.checkedAtMs < kRecheckMs &&
      it->second.version == FileVersion((root_.native() + relative).c_str()))
    return it->second.file;
  std::string version;
  ResolvedFile file = ResolveNow(relative, version);
  // A client naming ever new paths must not grow the cache without bound.
  if (cache.entries.size() > 4096) cache.entries.clear();
  cache.entries[relative] = {file, nowMs, version};
  return file;
}

ResolvedFile ContentFiles::ResolveNow(const std::string& relative, std::string& version) {
  ResolvedFile out;
  const std::string full = root_.string() + relative;
  // Symbolic links inside the root must not lead out of it.
  char real[PATH_MAX];
  if (!::realpath(full.c_str(), real)) return out;
  const std::string& rootText = root_.native();
  // The character after the prefix must be a slash: with the root "/srv/content", the path
  // "/srv/content-old/a" has the same prefix but lies outside.
  if (std::strncmp(real, rootText.c_str(), rootText.size()) != 0 || real[rootText.size()] != '/') return out;
  struct stat st{};
  if (::stat(real, &st) != 0 || !S_ISREG(st.st_mode)) return out;
  version = FileVersion(st);
  if (fs::path(relative).extension() != ".json") {
    out.kind = ResolvedFile::Kind::kStatic;
    out.servePath = relative;
    out.size = st.st_size;
    return out;
  }
  // SafeRelativePath refuses control characters, so the line break cannot be part of the path and
  // the key is unambiguous.
  const std::string key = relative + "\n" + version;
  // Held through the rendering, so threads that want the same version wait and then find it
  // instead of writing it twice.
  std::lock_guard lock(renderMutex_);
  auto found = renderedByVersion_.find(key);
  std::string name;
  if (found != renderedByVersion_.end()) {
    name = found->second;
  } else {
    std::ifstream in(real, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return out;
    ReplaceAll(data, kBaseUrlPlaceholder, publicUrl_);
    char hash[32];
    std::snprintf(hash, sizeof hash, "%016zx", std::hash<std::string>{}(relative));
    // The hash stands in for the path, whose slashes would need subfolders here.
    name = std::string("/") + hash + "-" + version + (gzip_ ? "-gz" : "") + ".json";
    if (!WriteWhole(rendered_.string() + name, gzip_ ? GzipCompress(data) : data)) return out;
    // The version before the current one goes (other threads may still name the current one
    // for a moment; a request still sending an older one keeps its open file).
    std::string& previous = previousByPath_[relative];
    if (!previous.empty()) {
      std::error_code ec;
      fs::remove(rendered_.string() + previous, ec);
      // The index forgets the removed file too; otherwise a later lookup would name a file that is
      // gone.
      for (auto v = renderedByVersion_.begin(); v != renderedByVersion_.end();)
        v = v->second == previous ? renderedByVersion_.erase(v) : std::next(v);
    }
    // The old current name moves down before it is overwritten. After versions A and B, rendering
    // C removes A and leaves B as previous.
    previous = currentByPath_[relative];
    currentByPath_[relative] = name;
    renderedByVersion_[key] = name;
  }
  struct stat rendered{};
  // The size on disk, compressed if gzip is on, is what ranges are checked against.
  if (::stat((rendered_.string() + name).c_str(), &rendered) != 0) return out;
  out.kind = ResolvedFile::Kind::kRendered;
  out.servePath = name;
  out.size = rendered.st_size;
  out.gzipped = gzip_;
  return out;
}

}  // namespace gildrave::content_server
