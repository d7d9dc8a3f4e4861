// The content server's request handling: the input is sent as it stands over a loopback
// connection to a server serving a small content root, and the answer read to the end.
#include "content_server/content_server.h"
#include "fuzz_target.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

namespace {

namespace cs = gildrave::content_server;

struct RunningServer {
  std::unique_ptr<cs::Server> server;
  std::thread thread;
  int port = 0;
};

RunningServer& Server() {
  static RunningServer* running = [] {
    auto* r = new RunningServer;
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("gildrave-fuzz-content-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "cuts" / "crate-4");
    std::ofstream(root / "modeldb.json") << R"({"updateURL":"{{CONTENT_BASE_URL}}/modeldb.json","modelInfos":[]})";
    std::ofstream(root / "cutdb.json") << R"({"cutInfos":[{"id":"crate-4","cutDataUrl":"{{CONTENT_BASE_URL}}/cuts/crate-4/a.json"}]})";
    std::ofstream(root / "cuts" / "crate-4" / "a.json") << R"({"id":"crate-4","slicers":[]})";
    std::ofstream(root / "bundle.glb", std::ios::binary) << std::string(3000, 'b');
    cs::Options o;
    o.root = root.string();
    o.dataFolder = (root.string() + "-data");
    o.database = "memory";
    o.port = 0;
    o.threads = 4;
    o.logRequests = false;
    o.roomTicketSecret = "fuzz-secret";
    r->server = std::make_unique<cs::Server>(o);
    r->port = r->server->Bind();
    r->thread = std::thread([r] { r->server->Run(); });
    return r;
  }();
  return *running;
}

}  // namespace

GILDRAVE_FUZZ_TARGET(content_server) {
  const int port = Server().port;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval timeout{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    for (size_t sent = 0; sent < size;) {
      const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    char buf[4096];
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
  }
  ::close(fd);
  return 0;
}
