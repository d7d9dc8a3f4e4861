/*
 * The constructor spawns the server with its standard output on a pipe and reads lines until one
 * names the port, so a constructed object can take clients at once. The destructor and Kill both
 * go through Stop, which signals the child, reaps it and closes the pipe.
 */
#pragma once
// The real room server (GILDRAVE_ROOM_SERVER_EXE) as a child process on 127.0.0.1 (any free
// port), stopped, or killed without warning, by the test.
#include "support/program_command.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace gildrave::testing {

class RoomServerProcess {
 public:
  // port 0: any free port; else that one (a server started again where its clients look).
  explicit RoomServerProcess(std::vector<std::string> extra = {}, uint16_t port = 0) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args = {GILDRAVE_ROOM_SERVER_EXE, "--listen", "127.0.0.1:" + std::to_string(port)};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<std::string> command = ProgramCommand(args);
    // These pointers point into the strings of command, which must stay unchanged until
    // posix_spawn returns.
    std::vector<char*> argv;
    for (std::string& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held this end open, fgets would never see the end of the output of a server
    // that exits early.
    close(out[1]);
    if (rc != 0) throw std::runtime_error("cannot start the room server");
    out_ = fdopen(out[0], "r");
    char line[512];
    while (!port_ && std::fgets(line, sizeof line, out_)) {
      std::string s = line;
      auto at = s.find("listening on 127.0.0.1:");
      // The searched text is 23 characters long, so atoi starts at the port's first digit.
      if (at != std::string::npos) port_ = static_cast<uint16_t>(std::atoi(s.c_str() + at + 23));
    }
    if (!port_) {
      // A throwing constructor runs no destructor, so the child is ended here.
      Kill();
      throw std::runtime_error("the room server did not start");
    }
  }
  ~RoomServerProcess() { Stop(SIGTERM); }
  RoomServerProcess(const RoomServerProcess&) = delete;
  RoomServerProcess& operator=(const RoomServerProcess&) = delete;

  uint16_t port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  void Kill() { Stop(SIGKILL); }

 private:
  void Stop(int signal) {
    // Clearing pid_ lets the destructor call Stop again after Kill.
    if (pid_ > 0) {
      kill(pid_, signal);
      waitpid(pid_, nullptr, 0);
      pid_ = 0;
    }
    if (out_) {
      fclose(out_);
      out_ = nullptr;
    }
  }
  pid_t pid_ = 0;
  FILE* out_ = nullptr;
  uint16_t port_ = 0;
};

}  // namespace gildrave::testing
