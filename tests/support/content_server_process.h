#pragma once
// Test helpers for the content side: the real content server started as a child process on
// 127.0.0.1 (any free port), and two deliberately broken servers: one that accepts connections
// and never answers, and one that answers with a cut-off body and hangs up.
#include "support/program_command.h"
#include "support/temp_dir.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace gildrave::testing {

class ContentServerProcess {
 public:
  // Starts GILDRAVE_CONTENT_SERVER_BIN with "--listen 127.0.0.1:0 --root root" and `extra`
  // arguments, and waits for its "listening on" line.
  explicit ContentServerProcess(const std::filesystem::path& root, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {GILDRAVE_CONTENT_SERVER_BIN, "--root", root.string(), "--listen",
                                     "127.0.0.1:0"};
    // A data folder of its own (its database and rendered catalogues) unless the test names one.
    if (std::find(extra.begin(), extra.end(), "--data") == extra.end()) {
      data_ = std::make_unique<TempDir>("content-server-data");
      args.insert(args.end(), {"--data", data_->path().string()});
    }
    args.insert(args.end(), extra.begin(), extra.end());
    args = ProgramCommand(std::move(args));
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    stdout_ = out[0];
    std::string line = ReadLine(10000);
    auto at = line.find("http://127.0.0.1:");
    if (at == std::string::npos) {
      Stop();
      throw std::runtime_error("content server did not start: '" + line + "'");
    }
    port_ = std::stoi(line.substr(at + 17));
    // Drain the request log so that the server never blocks on a full pipe.
    drain_ = std::thread([fd = stdout_, this] {
      char buf[4096];
      ssize_t n;
      while ((n = read(fd, buf, sizeof buf)) > 0) {
        std::lock_guard lock(logMutex_);
        log_.append(buf, static_cast<size_t>(n));
      }
    });
  }
  ~ContentServerProcess() { Stop(); }
  ContentServerProcess(const ContentServerProcess&) = delete;
  ContentServerProcess& operator=(const ContentServerProcess&) = delete;

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string log() const {
    std::lock_guard lock(logMutex_);
    return log_;
  }
  pid_t pid() const { return pid_; }
  // Terminates the server (SIGTERM, or `signal`) and waits for it.
  void Stop(int signal = SIGTERM) {
    if (pid_ > 0) {
      kill(pid_, signal);
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    if (drain_.joinable()) drain_.join();
    if (stdout_ >= 0) close(stdout_);
    stdout_ = -1;
  }

 private:
  std::string ReadLine(int timeoutMs) {
    std::string line;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{stdout_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char c;
      if (read(stdout_, &c, 1) != 1) break;
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }
  std::unique_ptr<TempDir> data_;
  pid_t pid_ = -1;
  int stdout_ = -1;
  int port_ = 0;
  std::thread drain_;
  mutable std::mutex logMutex_;
  std::string log_;
};

// A listening socket on 127.0.0.1 that completes connections (the kernel's backlog does) and never
// reads or answers.
class SilentServer {
 public:
  SilentServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 16) != 0)
      throw std::runtime_error("SilentServer: cannot listen");
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~SilentServer() { close(fd_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Answers every connection with the same raw bytes (status line, headers and body as given),
// then either closes the connection (a server going away mid-answer when the body is shorter
// than its Content-Length) or, with `hold`, keeps it open without sending more (a stalled
// download).
class RawHttpServer {
 public:
  explicit RawHttpServer(std::string rawAnswer, bool hold = false)
      : answer_(std::move(rawAnswer)), hold_(hold) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 16) != 0)
      throw std::runtime_error("RawHttpServer: cannot listen");
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  // An answer with status 200, the headers given (lines without CRLF) and a body of which only
  // the first `sent` bytes are sent, though Content-Length announces all of it.
  static std::string Answer(const std::string& body, const std::vector<std::string>& headers = {},
                            size_t sent = std::string::npos) {
    std::string a = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    for (const auto& h : headers) a += h + "\r\n";
    return a + "\r\n" + body.substr(0, sent);
  }
  ~RawHttpServer() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
    for (int c : held_) close(c);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int connections() const { return connections_; }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      ++connections_;
      char buf[4096];
      std::string head;
      while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      (void)send(c, answer_.data(), answer_.size(), MSG_NOSIGNAL);
      if (hold_) held_.push_back(c);
      else close(c);
    }
  }
  std::string answer_;
  bool hold_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::vector<int> held_;
  std::thread thread_;
};

}  // namespace gildrave::testing
