// The content server's request handling: the input is sent as it stands over a loopback
// connection to a server serving a small content root, and the answer read to the end. An input
// that asks for "Connection: close" gets its connection kept open until the server closes it
// after its answers (an HTTP layer may answer nothing to a client that half-closed); any other
// input is followed by a half-close, so that a keep-alive connection ends with the answers too.
// The session calls are not rate limited here, so that inputs reach their handlers.
#include "content_server/content_server.h"
#include "fuzz_target.h"
#include "targets/content_server_answer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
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
    o.sessionCallsPerSecond = 0;
    r->server = std::make_unique<cs::Server>(o);
    r->port = r->server->Bind();
    r->thread = std::thread([r] { r->server->Run(); });
    return r;
  }();
  return *running;
}

std::string& LastAnswer() {
  static std::string answer;
  return answer;
}

bool AsksToClose(std::string_view input) {
  std::string lower(input);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower.find("connection: close") != std::string::npos;
}

}  // namespace

const std::string& gildrave::fuzz::ContentServerAnswer() { return LastAnswer(); }

GILDRAVE_FUZZ_TARGET(content_server) {
  std::string& answer = LastAnswer();
  answer.clear();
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
    if (!AsksToClose(gildrave::fuzz::AsText(data, size))) ::shutdown(fd, SHUT_WR);
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
      if (answer.size() < (size_t{1} << 20)) answer.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return 0;
}
