/*
 * Wraps IPv4 stream sockets in two types that own a descriptor and throw TcpError on failure. A
 * TcpListener binds and listens in its constructor, and its Accept hands each client on as a
 * TcpConnection, the type Connect returns on the client side. The descriptor is atomic because one
 * thread may block in Read or Accept while another calls Shutdown or Stop. Those two only wake the
 * blocked call; releasing the descriptor is left to Close and the destructors, which leave -1
 * behind.
 */
#include "platform/os/tcp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace engine::os {

namespace {

std::string ErrorText(const std::string& what, int error) { return what + ": " + std::strerror(error); }

sockaddr_in Address(const std::string& host, uint16_t port, const std::string& what) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) throw TcpError(what + ": not an IPv4 address");
  return a;
}

}  // namespace

// ---- connection

TcpConnection& TcpConnection::operator=(TcpConnection&& o) noexcept {
  if (this != &o) {
    Close();
    // The exchange leaves -1 in the source, so its destructor closes nothing and the descriptor
    // keeps a single owner.
    fd_ = o.fd_.exchange(-1);
  }
  return *this;
}

TcpConnection TcpConnection::Connect(const std::string& host, uint16_t port) {
  const std::string what = "connect " + host + ":" + std::to_string(port);
  sockaddr_in a = Address(host, port, what);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw TcpError(ErrorText(what, errno));
  while (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (errno == EINTR) continue;
    const int error = errno;
    ::close(fd);
    throw TcpError(ErrorText(what, error));
  }
  // Small writes go out at once instead of waiting for earlier data to be acknowledged.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return TcpConnection(fd);
}

// Returns after one successful recv, so a message may arrive in pieces and the caller has to loop
// until it has enough. A connection reset also gives 0, like an orderly end.
size_t TcpConnection::Read(void* buffer, size_t size) {
  const int fd = fd_;
  if (fd < 0) throw TcpError("read: the connection is closed");
  for (;;) {
    ssize_t n = ::recv(fd, buffer, size, 0);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    // A connection shut down from our side reads as closed.
    if (errno == ENOTCONN || errno == ECONNRESET) return 0;
    throw TcpError(ErrorText("read", errno));
  }
}

// When this throws, part of the data may already have been sent, since send can take fewer bytes
// than asked.
void TcpConnection::Write(const void* data, size_t size) {
  const int fd = fd_;
  if (fd < 0) throw TcpError("write: the connection is closed");
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw TcpError(ErrorText("write", errno));
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
}

void TcpConnection::Shutdown() {
  if (int fd = fd_; fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void TcpConnection::Close() {
  if (int fd = fd_.exchange(-1); fd >= 0) ::close(fd);
}

// ---- listener

TcpListener::TcpListener(uint16_t port, const std::string& address) {
  const std::string what = "bind " + address + ":" + std::to_string(port);
  sockaddr_in a = Address(address, port, what);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw TcpError(ErrorText(what, errno));
  // A restarted server may listen again while connections of the last run linger; a port that
  // another socket listens on stays refused.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) {
    const int error = errno;
    ::close(fd);
    throw TcpError(ErrorText(what, error));
  }
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  // With port 0 requested, the number the system picked is known only from the bound socket.
  port_ = ntohs(bound.sin_port);
  // Stored last: a constructor that throws runs no destructor, so the failure path above closes fd
  // itself.
  fd_ = fd;
}

TcpListener::~TcpListener() {
  Stop();
  if (int fd = fd_.exchange(-1); fd >= 0) ::close(fd);
}

TcpConnection TcpListener::Accept() {
  const std::string what = "accept on port " + std::to_string(port_);
  for (;;) {
    if (stopped_) throw TcpError(what + ": the listener was stopped");
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return TcpConnection(fd);
    }
    // Stop may come after the first check, while accept4 waits; checking again reports the woken
    // call as a stop, not as a socket error.
    if (stopped_) throw TcpError(what + ": the listener was stopped");
    // A client that gave up before being accepted is no failure of the listener.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    throw TcpError(ErrorText(what, errno));
  }
}

void TcpListener::Stop() {
  if (stopped_.exchange(true)) return;
  // Shutting a listening socket down wakes a blocked accept (the descriptor stays ours until the
  // destructor, so no other socket can take its number meanwhile).
  if (int fd = fd_; fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

}  // namespace engine::os
