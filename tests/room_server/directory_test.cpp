// The room directory: the embedded SQLite backend, and PostgreSQL on a throw-away cluster that
// the test starts itself (skipped where the PostgreSQL server binaries are not installed).
#include "room_server/room_directory.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace {

using namespace engine::room;
namespace fs = std::filesystem;

// What both backends must do; `reopen` opens the same directory again.
void CheckDirectory(const std::function<std::unique_ptr<RoomDirectory>()>& reopen) {
  {
    auto d = reopen();
    d->Heartbeat({"a", "10.0.0.1:7777", 100, 3, 60, 1000});
    d->Heartbeat({"b", "10.0.0.2:7777", 100, 1, 10, 1000});
    auto first = d->AssignRoom("r1", 1005, 15);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->serverId, "b");  // least loaded
    EXPECT_EQ(first->address, "10.0.0.2:7777");
    d->Heartbeat({"b", "10.0.0.2:7777", 100, 2, 95, 1006});
    EXPECT_EQ(d->AssignRoom("r1", 1007, 15)->serverId, "b");  // stays where it is
    EXPECT_EQ(d->AssignRoom("r2", 1007, 15)->serverId, "a");
    // b stops beating: its rooms move on the next assignment.
    d->Heartbeat({"a", "10.0.0.1:7777", 100, 4, 61, 1030});
    EXPECT_EQ(d->AssignRoom("r1", 1030, 15)->serverId, "a");
    d->ReleaseRoom("r1");
    EXPECT_FALSE(d->RoomServer("r1"));
    d->PutJoinCode("1234", "r2", 2000);
  }
  auto d = reopen();  // stored, not just in memory
  EXPECT_EQ(d->ResolveJoinCode("1234", 1999), "r2");
  EXPECT_FALSE(d->ResolveJoinCode("1234", 2000));
  EXPECT_FALSE(d->ResolveJoinCode("' OR 1=1 --", 0));
  EXPECT_EQ(d->RoomServer("r2"), "a");
  d->RemoveServer("a");
  EXPECT_FALSE(d->RoomServer("r2"));
  EXPECT_FALSE(d->AssignRoom("r3", 1031, 15));  // nobody live

  // Rows that a broken or hostile room server could write name no live server, and keep no
  // assignment from the good one.
  const RoomServerRecord broken[] = {
      {"no-capacity", "10.0.0.3:7777", 0, 0, -1, 1031},   // clients * 1.0 / capacity divides by zero
      {"negative", "10.0.0.4:7777", -5, 0, -10, 1031},
      {"minus-rooms", "10.0.0.5:7777", 100, -3, 0, 1031},
      {"minus-clients", "10.0.0.6:7777", 100, 0, -1000, 1031},
  };
  for (const RoomServerRecord& s : broken) d->Heartbeat(s);
  d->Heartbeat({"good", "10.0.0.7:7777", 100, 5, 50, 1031});
  const auto live = d->LiveServers(1032, 15);
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].serverId, "good");
  EXPECT_EQ(d->AssignRoom("r4", 1032, 15)->serverId, "good");
}

TEST(RoomDirectory, SqliteAssignsRoomsToLiveServersAndKeepsThem) {
  auto dir = fs::temp_directory_path() / ("gd-dir-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string url = "sqlite:" + (dir / "rooms.db").string();
  CheckDirectory([&] { return OpenRoomDirectory(url); });
  fs::remove_all(dir);

  EXPECT_THROW(OpenRoomDirectory("mysql://x"), std::invalid_argument);
  EXPECT_THROW(OpenRoomDirectory("sqlite:"), std::invalid_argument);
  EXPECT_THROW(OpenRoomDirectory("sqlite:/nonexistent-dir/x/rooms.db"), std::runtime_error);
  EXPECT_NO_THROW(OpenRoomDirectory("sqlite::memory:"));
}

// A PostgreSQL cluster in a temporary folder, on a free loopback port.
class TempPostgres {
 public:
  ~TempPostgres() {
    if (pid_ > 0) {
      kill(pid_, SIGINT);  // fast shutdown
      waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Empty on success, else why not.
  std::string Start() {
    fs::path bin;
    if (fs::exists("/usr/lib/postgresql"))
      for (auto& e : fs::directory_iterator("/usr/lib/postgresql"))
        if (fs::exists(e.path() / "bin" / "postgres")) bin = e.path() / "bin";
    if (bin.empty()) return "no PostgreSQL server binaries";
    // The server refuses to run as root: run it as the postgres account then.
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (geteuid() == 0) {
      passwd* pw = getpwnam("postgres");
      if (!pw) return "running as root and there is no postgres account";
      uid = pw->pw_uid;
      gid = pw->pw_gid;
    }
    char tmpl[] = "/tmp/gd-pg-XXXXXX";
    if (!mkdtemp(tmpl)) return "no temporary folder";
    dir_ = tmpl;
    if (chown(dir_.c_str(), uid, gid) != 0) return "cannot hand the folder over";
    std::string data = (dir_ / "data").string();
    int port = FreePort();
    if (Run({(bin / "initdb").string(), "-D", data, "-U", "gildrave", "-A", "trust", "--no-sync",
             "-E", "UTF8"},
            uid, gid, true) != 0)
      return "initdb failed";
    pid_ = Spawn({(bin / "postgres").string(), "-D", data, "-p", std::to_string(port), "-k",
                  dir_.string(), "-c", "listen_addresses=127.0.0.1", "-F"},
                 uid, gid);
    url_ = "postgresql://gildrave@127.0.0.1:" + std::to_string(port) + "/postgres";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      try {
        OpenRoomDirectory(url_);
        return {};
      } catch (const std::runtime_error&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    return "the server did not come up";
  }
  const std::string& url() const { return url_; }

 private:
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

  fs::path dir_;
  pid_t pid_ = -1;
  std::string url_;
};

TEST(RoomDirectory, PostgresIsTheSameDirectoryByConfiguration) {
  TempPostgres pg;
  std::string why = pg.Start();
  if (!why.empty()) GTEST_SKIP() << why;
  CheckDirectory([&] { return OpenRoomDirectory(pg.url()); });
  EXPECT_THROW(OpenRoomDirectory("postgresql://gildrave@127.0.0.1:1/postgres"), std::runtime_error);
}

}  // namespace
