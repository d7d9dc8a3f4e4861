/*
 * Wraps blocking IPv4 sockets and turns failed calls into TcpError. A connection comes from
 * Connect or Accept and owns its descriptor; moving it leaves -1 in the source. The descriptor is
 * atomic, and whoever exchanges it for -1 is the one who closes it. Shutdown and Stop end another
 * thread's blocked call while leaving the descriptor open; Close and the destructors release the
 * number, so they belong after that thread has left its call.
 */
#include "platform/os/tcp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

namespace engine::os {

namespace {

TcpError Failure(const std::string& what, int error) { return TcpError(what + ": " + std::strerror(error), error); }

// inet_pton accepts dotted numbers only, so a host name such as "localhost" throws, with code 0
// because no system error is involved.
sockaddr_in Address(const std::string& host, uint16_t port, const std::string& what) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) throw TcpError(what + ": not an IPv4 address");
  return a;
}

}  // namespace

bool TcpError::outOfResources() const {
  return code_ == EMFILE || code_ == ENFILE || code_ == ENOBUFS || code_ == ENOMEM;
}

bool ParseIPv4Endpoint(std::string_view text, std::string& address, uint16_t& port) {
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == text.size() || text.size() - colon > 6) return false;
  unsigned value = 0;
  for (char c : text.substr(colon + 1)) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  in_addr parsed{};
  const std::string host(text.substr(0, colon));
  if (value > 65535 || inet_pton(AF_INET, host.c_str(), &parsed) != 1) return false;
  address = host;
  port = static_cast<uint16_t>(value);
  return true;
}

// ---- connection

TcpConnection& TcpConnection::operator=(TcpConnection&& o) noexcept {
  // Without this test a self-move would close the connection's own descriptor.
  if (this != &o) {
    Close();
    fd_ = o.fd_.exchange(-1);
  }
  return *this;
}

TcpConnection TcpConnection::Connect(const std::string& host, uint16_t port) {
  const std::string what = "connect " + host + ":" + std::to_string(port);
  sockaddr_in a = Address(host, port, what);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw Failure(what, errno);
  while (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (errno == EINTR) continue;
    const int error = errno;
    ::close(fd);
    throw Failure(what, error);
  }
  // Turns off Nagle's algorithm, so a small write does not wait for earlier data to be
  // acknowledged.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return TcpConnection(fd);
}

size_t TcpConnection::Read(void* buffer, size_t size) {
  const int fd = fd_;
  if (fd < 0) throw TcpError("read: the connection is closed");
  for (;;) {
    ssize_t n = ::recv(fd, buffer, size, 0);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    // A connection shut down from our side reads as closed.
    if (errno == ENOTCONN || errno == ECONNRESET) return 0;
    throw Failure("read", errno);
  }
}

std::optional<size_t> TcpConnection::ReadFor(void* buffer, size_t size, std::chrono::milliseconds timeout) {
  const int fd = fd_;
  if (fd < 0) throw TcpError("read: the connection is closed");
  // A fixed deadline, so signals that interrupt poll do not lengthen the total wait.
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    // Clamped to 0 because poll takes a negative timeout as waiting without limit; a deadline
    // already passed still gets one immediate check.
    const int ready = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
    if (ready > 0) return Read(buffer, size);  // bytes, the peer's close or an error: Read tells which
    if (ready == 0) return std::nullopt;
    if (errno != EINTR) throw Failure("read", errno);
  }
}

// When this throws, part of the data may already have been sent, and the caller is not told how
// much.
void TcpConnection::Write(const void* data, size_t size) {
  const int fd = fd_;
  if (fd < 0) throw TcpError("write: the connection is closed");
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Failure("write", errno);
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
}

void TcpConnection::Shutdown() {
  if (int fd = fd_; fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void TcpConnection::Close() {
  // The exchange makes a repeated Close harmless: the second call finds -1 and does nothing.
  if (int fd = fd_.exchange(-1); fd >= 0) ::close(fd);
}

// ---- listener

TcpListener::TcpListener(uint16_t port, const std::string& address) {
  const std::string what = "bind " + address + ":" + std::to_string(port);
  sockaddr_in a = Address(address, port, what);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw Failure(what, errno);
  // A restarted server may listen again while connections of the last run linger; a port that
  // another socket listens on stays refused.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) {
    // The descriptor is closed by hand here because a constructor that throws never reaches its
    // destructor, and fd_ is set only at the end.
    const int error = errno;
    ::close(fd);
    throw Failure(what, error);
  }
  sockaddr_in bound{};
  // With port 0 the system picks the number during bind, so the real one is read back from the
  // socket.
  socklen_t length = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  port_ = ntohs(bound.sin_port);
  fd_ = fd;
}

// A thread blocked in Accept must have returned before destruction: Stop wakes it but does not
// wait for it.
TcpListener::~TcpListener() {
  Stop();
  if (int fd = fd_.exchange(-1); fd >= 0) ::close(fd);
}

TcpConnection TcpListener::Accept() {
  const std::string what = "accept on port " + std::to_string(port_);
  for (;;) {
    // Catches a Stop made before this call or between retries.
    if (stopped_) throw TcpError(what + ": the listener was stopped");
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return TcpConnection(fd);
    }
    // The shutdown in Stop makes accept4 fail with an ordinary error number, so the flag is tested
    // before errno is judged; otherwise a deliberate stop would be reported as a socket failure.
    if (stopped_) throw TcpError(what + ": the listener was stopped");
    // A client that gave up before being accepted, or whose network failed meanwhile, is no
    // failure of the listener.
    switch (errno) {
      case EINTR: case ECONNABORTED: case EPROTO: case ENETDOWN: case ENETUNREACH: case EHOSTDOWN:
      case EHOSTUNREACH: case ENONET: case ENOPROTOOPT: case EOPNOTSUPP: continue;
      default: break;
    }
    throw Failure(what, errno);
  }
}

void TcpListener::Stop() {
  // The flag is set before the shutdown, so an Accept woken by it already sees the stop. Later
  // calls return at once.
  if (stopped_.exchange(true)) return;
  // Shutting a listening socket down wakes a blocked accept (the descriptor stays ours until the
  // destructor, so no other socket can take its number meanwhile).
  if (int fd = fd_; fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

}  // namespace engine::os
