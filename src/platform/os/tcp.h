#pragma once
// TCP server sockets (IPv4) for servers that run on a thread of their own: a listener that
// accepts one connection after another, and blocking connections. Stop and Shutdown may be called
// from another thread to end a blocked Accept or Read, so a server thread can always be joined.
// Connect is the client side, used by tools and tests on loopback.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <optional>
#include <string>
#include <string_view>

namespace engine::os {

// A socket operation failed; what() is the full text ("bind 0.0.0.0:1337: Address already in use").
// code() is the system's error number, 0 when the failure has none.
class TcpError : public std::runtime_error {
 public:
  explicit TcpError(const std::string& what, int code = 0) : std::runtime_error(what), code_(code) {}
  int code() const { return code_; }
  // The process or the system ran out of descriptors or memory: the socket itself is fine, and
  // the same call may succeed once some are given back.
  bool outOfResources() const;

 private:
  int code_;
};

// Splits "ADDRESS:PORT" (a dotted IPv4 address, a port from 0 to 65535); false when it is not one.
bool ParseIPv4Endpoint(std::string_view text, std::string& address, uint16_t& port);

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
  // As Read, waiting at most `timeout` for the first byte: nullopt when none came.
  std::optional<size_t> ReadFor(void* buffer, size_t size, std::chrono::milliseconds timeout);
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
  // Waits for the next client. Throws TcpError when accepting fails or the listener is stopped;
  // after an error that is outOfResources() the listener still works and Accept may be called again.
  TcpConnection Accept();
  // Stops listening; a blocked Accept ends with TcpError. Thread-safe; repeatable.
  void Stop();

 private:
  std::atomic<int> fd_{-1};
  std::atomic<bool> stopped_{false};
  uint16_t port_ = 0;
};

}  // namespace engine::os
