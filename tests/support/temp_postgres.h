#pragma once
// A throw-away PostgreSQL cluster for tests: initdb in a temporary folder, the server on a free
// loopback port (run as the postgres account when the tests run as root). Start reports why it
// cannot run where the server binaries are missing, so that the test can skip.
#include "room_server/room_directory.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace gildrave::testing {

namespace fs = std::filesystem;

// A PostgreSQL cluster in a temporary folder, on a free loopback port.
class TempPostgres {
 public:
  ~TempPostgres() {
    Stop();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Empty on success, else why not.
  std::string Start() {
    if (!bin_.empty()) return Launch();
    fs::path bin;
    if (fs::exists("/usr/lib/postgresql"))
      for (auto& e : fs::directory_iterator("/usr/lib/postgresql"))
        if (fs::exists(e.path() / "bin" / "postgres")) bin = e.path() / "bin";
    if (bin.empty()) return "no PostgreSQL server binaries";
    bin_ = bin;
    // The server refuses to run as root: run it as the postgres account then.
    uid_ = getuid();
    gid_ = getgid();
    if (geteuid() == 0) {
      passwd* pw = getpwnam("postgres");
      if (!pw) return "running as root and there is no postgres account";
      uid_ = pw->pw_uid;
      gid_ = pw->pw_gid;
    }
    char tmpl[] = "/tmp/gd-pg-XXXXXX";
    if (!mkdtemp(tmpl)) return "no temporary folder";
    dir_ = tmpl;
    if (chown(dir_.c_str(), uid_, gid_) != 0) return "cannot hand the folder over";
    std::string data = (dir_ / "data").string();
    port_ = FreePort();
    if (Run({(bin / "initdb").string(), "-D", data, "-U", "gildrave", "-A", "trust", "--no-sync",
             "-E", "UTF8"},
            uid_, gid_, true) != 0)
      return "initdb failed";
    url_ = "postgresql://gildrave@127.0.0.1:" + std::to_string(port_) + "/postgres";
    return Launch();
  }
  // Stops the server (a fast shutdown: clients are cut off); Start brings it back on its port.
  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGINT);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  const std::string& url() const { return url_; }

 private:
  std::string Launch() {
    pid_ = Spawn({(bin_ / "postgres").string(), "-D", (dir_ / "data").string(), "-p", std::to_string(port_), "-k",
                  dir_.string(), "-c", "listen_addresses=127.0.0.1", "-F"},
                 uid_, gid_);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      try {
        engine::room::OpenRoomDirectory(url_);
        return {};
      } catch (const std::runtime_error&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    return "the server did not come up";
  }
  static int FreePort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
  }
  static pid_t Spawn(const std::vector<std::string>& args, uid_t uid, gid_t gid,
                     bool quiet = true) {
    pid_t pid = fork();
    if (pid == 0) {
      if (quiet) {
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
      }
      if (setgid(gid) != 0 || setuid(uid) != 0) _exit(126);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    return pid;
  }
  static int Run(const std::vector<std::string>& args, uid_t uid, gid_t gid, bool quiet) {
    pid_t pid = Spawn(args, uid, gid, quiet);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fs::path bin_;
  fs::path dir_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  int port_ = 0;
  pid_t pid_ = -1;
  std::string url_;
};

}  // namespace gildrave::testing
