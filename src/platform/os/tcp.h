#pragma once
// TCP server sockets (IPv4) for servers that run on a thread of their own: a listener that
// accepts one connection after another, and blocking connections. Stop and Shutdown may be called
// from another thread to end a blocked Accept or Read, so a server thread can always be joined.
// Connect is the client side, used by tools and tests on loopback.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace engine::os {

// A socket operation failed; what() is the full text ("bind 0.0.0.0:1337: Address already in use").
class TcpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TcpConnection {
 public:
  TcpConnection() = default;
  explicit TcpConnection(int fd) : fd_(fd) {}
  TcpConnection(TcpConnection&& o) noexcept : fd_(o.fd_.exchange(-1)) {}
  TcpConnection& operator=(TcpConnection&& o) noexcept;
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;
  ~TcpConnection() { Close(); }

  // Connects to host:port (a dotted IPv4 address); throws TcpError.
  static TcpConnection Connect(const std::string& host, uint16_t port);

  bool isOpen() const { return fd_ >= 0; }
  // Waits for bytes and reads up to `size` of them; 0 when the peer closed the connection or it
  // was shut down. Throws TcpError.
  size_t Read(void* buffer, size_t size);
  // Sends every byte; throws TcpError (never raises SIGPIPE).
  void Write(const void* data, size_t size);
  // Ends the connection in both directions without releasing it: a Read blocked in another
  // thread returns 0. Safe to call from another thread while the connection is open.
  void Shutdown();
  void Close();

 private:
  std::atomic<int> fd_{-1};
};

class TcpListener {
 public:
  // Listens on `address` (dotted IPv4; "0.0.0.0": every local address) at `port` (0: a free port
  // that the system picks). Throws TcpError, for instance when the port is taken.
  explicit TcpListener(uint16_t port, const std::string& address = "0.0.0.0");
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;
  ~TcpListener();

  // The port listened on.
  uint16_t port() const { return port_; }
  // Waits for the next client. Throws TcpError when accepting fails or the listener is stopped.
  TcpConnection Accept();
  // Stops listening; a blocked Accept ends with TcpError. Thread-safe; repeatable.
  void Stop();

 private:
  std::atomic<int> fd_{-1};
  std::atomic<bool> stopped_{false};
  uint16_t port_ = 0;
};

}  // namespace engine::os
