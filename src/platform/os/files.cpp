/*
 * Writes, sweeps and reads whole files through POSIX descriptors and std::filesystem, keeping no
 * state between calls. AtomicReplace ends the name of its temporary file with the writer's process
 * id, and RemoveStaleTemporaryFiles parses that same name to find out whether the writer is gone,
 * so the two must change together. A failed write or directory creation surfaces as FileError,
 * while ReadFile answers nullopt.
 */
#include "platform/os/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

namespace engine::os {

namespace fs = std::filesystem;

void AtomicReplace(const fs::path& path, std::string_view content) {
  fs::path dir = path.parent_path();
  std::random_device rd;
  fs::path tmp = path;
  // Appending to the full path keeps the temporary file in the target's directory, and so normally
  // on its file system, which rename needs.
  tmp += ".tmp-" + std::to_string(rd() & 0xffffff) + "-" + std::to_string(::getpid());

  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw FileError("cannot write " + tmp.string() + ": " + std::strerror(errno));
  const char* data = content.data();
  size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first because close and unlink may overwrite errno.
      int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      throw FileError("cannot write " + tmp.string() + ": " + std::strerror(err));
    }
    data += n;
    // write may take only part of the data, so the loop goes on with the rest; empty content skips
    // it and leaves an empty file.
    left -= static_cast<size_t>(n);
  }
  // Close whatever fsync says, and report the first failure.
  int err = ::fsync(fd) != 0 ? errno : 0;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    throw FileError("cannot flush " + tmp.string() + ": " + std::strerror(err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    throw FileError("cannot replace " + path.string() + ": " + std::strerror(err));
  }
  // Make the rename itself durable.
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // By now the new content is in place, so a directory that cannot be opened is not reported as an
  // error.
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

std::vector<fs::path> RemoveStaleTemporaryFiles(const fs::path& folder) {
  std::vector<fs::path> removed;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const std::string name = it->path().filename().string();
    // "<name>.tmp-<digits>-<digits>"
    const size_t tmp = name.rfind(".tmp-");
    if (tmp == std::string::npos || tmp == 0) continue;
    const std::string tail = name.substr(tmp + 5);
    const size_t dash = tail.find('-');
    // For "a.txt.tmp-123-4567" the tail is "123-4567" and the process id 4567. A second dash in
    // the tail fails the digit test, and the limit of ten digits keeps std::stol within a 64-bit
    // long.
    auto digits = [](std::string_view s) {
      return !s.empty() && s.size() <= 10 && s.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (dash == std::string::npos || !digits(std::string_view(tail).substr(0, dash)) ||
        !digits(std::string_view(tail).substr(dash + 1)))
      continue;
    const long pid = std::stol(tail.substr(dash + 1));
    // A write of another running process (or of this one) is still under way.
    if (pid == ::getpid() || (pid > 0 && fs::exists("/proc/" + std::to_string(pid)))) continue;
    std::error_code rm;
    if (fs::remove(it->path(), rm)) removed.push_back(it->path());
  }
  return removed;
}

void CreateDirectories(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec || !fs::is_directory(path))
    throw FileError("cannot create directory " + path.string() + ": " + ec.message());
}

std::optional<std::string> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  // An empty file sets the fail bit on ss, not on in, so it still comes back as an empty string
  // rather than nullopt.
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
  // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and count as control
  // characters.
  for (unsigned char c : name)
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
  return true;
}

}  // namespace engine::os
