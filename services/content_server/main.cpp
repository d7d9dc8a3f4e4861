// gildrave-content-server: serves a content root and the game's web functions.
#include "content_server.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

int main(int argc, char** argv) {
  using namespace gildrave::content_server;
  Options options;
  std::string message;
  bool help = false;
  if (!ParseCommandLine(argc, argv, options, message, help)) {
    std::fputs(message.c_str(), help ? stdout : stderr);
    return help ? 0 : 2;
  }
  // SIGINT and SIGTERM stop the server cleanly: they are taken by one thread that stops it.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // One descriptor per connection: as many as the system lets this process have.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  try {
    Server server(options);
    int port = server.Bind();
    std::printf("gildrave-content-server listening on http://%s:%d (root %s, base %s)\n",
                options.host.c_str(), port, options.root.c_str(), server.publicUrl().c_str());
    if (options.roomTicketSecret.empty())
      std::fprintf(stderr,
                   "gildrave-content-server: no --ticket-secret-file: roomIDs are plain room names\n");
    std::fflush(stdout);
    std::atomic<bool> finished{false};
    std::thread stopper([&] {
      int sig = 0;
      sigwait(&signals, &sig);
      if (finished) return;
      server.Stop();
      // Idle keep-alive connections hold the server's workers for their whole timeout; every
      // answer has been written and every report committed, so do not wait for them long.
      for (int i = 0; i < 50 && !finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (!finished) {
        std::fflush(stdout);
        std::_Exit(0);
      }
    });
    server.Run();
    finished = true;
    // Run also returns when the server fails; wake the stopper in that case.
    pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gildrave-content-server: %s\n", e.what());
    return 1;
  }
  return 0;
}
