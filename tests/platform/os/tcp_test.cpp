/*
 * Exercises the TCP classes over real sockets of this machine, then the parser for endpoint texts.
 * Listeners ask for port 0 and clients connect to the port read back, so no fixed port has to be
 * free. The connection tests tell three outcomes apart: bytes, a closed stream (0 bytes) and a
 * timeout (no value). One test ends blocked calls from a second thread.
 */
#include "platform/os/tcp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace {

using engine::os::TcpConnection;
using engine::os::TcpError;
using engine::os::TcpListener;

TEST(Tcp, BytesCrossLoopbackBothWaysUntilThePeerCloses) {
  TcpListener listener(0, "127.0.0.1");
  ASSERT_NE(listener.port(), 0);
  TcpConnection client = TcpConnection::Connect("127.0.0.1", listener.port());
  // Accept can follow Connect on the same thread because the kernel completes the handshake in the
  // listen queue.
  TcpConnection server = listener.Accept();
  client.Write("hello", 5);
  std::string got;
  char buffer[16];
  // TCP keeps no message borders, so "hello" may arrive in pieces. The assertion stops the loop if
  // the peer closes early, where reads of 0 would repeat forever.
  while (got.size() < 5) {
    size_t n = server.Read(buffer, sizeof buffer);
    ASSERT_GT(n, 0u);
    got.append(buffer, n);
  }
  EXPECT_EQ(got, "hello");
  server.Write("ok", 2);
  EXPECT_EQ(client.Read(buffer, sizeof buffer), 2u);
  client.Close();
  EXPECT_EQ(server.Read(buffer, sizeof buffer), 0u) << "a closed peer reads as 0 bytes";
}

TEST(Tcp, ATakenPortIsRefusedWithTheSystemsReason) {
  TcpListener first(0, "0.0.0.0");
  try {
    TcpListener second(first.port(), "0.0.0.0");
    FAIL() << "a second listener on one port";
  } catch (const TcpError& e) {
    EXPECT_EQ(std::string(e.what()), "bind 0.0.0.0:" + std::to_string(first.port()) + ": Address already in use");
  }
  EXPECT_THROW(TcpConnection::Connect("not an address", 1), TcpError);
}

// A server thread blocked in Accept or Read can always be ended from another thread, so that
// its owner can join it.
TEST(Tcp, StopAndShutdownEndBlockedCallsOfAnotherThread) {
  TcpListener listener(0, "127.0.0.1");
  std::string acceptFailure;
  std::thread waiting([&] {
    try {
      listener.Accept();
    } catch (const TcpError& e) {
      acceptFailure = e.what();
    }
  });
  // Stop may run before the thread reaches Accept; the expected message is the same in either
  // order.
  listener.Stop();
  waiting.join();
  // Reading acceptFailure needs the join above, which orders the thread's write before it.
  EXPECT_EQ(acceptFailure, "accept on port " + std::to_string(listener.port()) + ": the listener was stopped");

  TcpListener other(0, "127.0.0.1");
  TcpConnection client = TcpConnection::Connect("127.0.0.1", other.port());
  TcpConnection server = other.Accept();
  // 99 is more than the 8-byte buffer can yield, so a 0 later must come from Read itself.
  size_t read = 99;
  std::thread reading([&] {
    char b[8];
    read = server.Read(b, sizeof b);
  });
  // The client is still open here, so the 0 results from this Shutdown, not from a closing peer.
  server.Shutdown();
  reading.join();
  EXPECT_EQ(read, 0u);
}

}  // namespace

TEST(Tcp, ReadForWaitsAtMostItsTimeForTheFirstByte) {
  TcpListener listener(0, "127.0.0.1");
  TcpConnection client = TcpConnection::Connect("127.0.0.1", listener.port());
  TcpConnection server = listener.Accept();
  char buffer[8];
  EXPECT_FALSE(server.ReadFor(buffer, sizeof buffer, std::chrono::milliseconds(20))) << "nothing was sent";
  client.Write("abc", 3);
  std::optional<size_t> n = server.ReadFor(buffer, sizeof buffer, std::chrono::seconds(20));
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buffer, *n), "abc");
  client.Close();
  n = server.ReadFor(buffer, sizeof buffer, std::chrono::seconds(20));
  ASSERT_TRUE(n) << "a close is an answer, not a timeout";
  EXPECT_EQ(*n, 0u);
}

TEST(Tcp, EndpointsAreAnIPv4AddressAndAPort) {
  // The ports probe the 16-bit range: 65535 passes, and 65536 is refused instead of wrapping to 0.
  // "0000001337" is refused although its value would fit.
  struct Case {
    const char* text;
    bool ok;
    const char* address;
    uint16_t port;
  } cases[] = {
      {"127.0.0.1:1337", true, "127.0.0.1", 1337}, {"0.0.0.0:0", true, "0.0.0.0", 0},
      {"192.168.1.20:65535", true, "192.168.1.20", 65535}, {"127.0.0.1:65536", false, "", 0},
      {"127.0.0.1:", false, "", 0}, {":1337", false, "", 0}, {"1337", false, "", 0},
      {"localhost:1337", false, "", 0}, {"127.0.0.1:13x7", false, "", 0}, {"127.0.0.1:-1", false, "", 0},
      {"127.0.0.1:0000001337", false, "", 0}, {"::1:1337", false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // These start values show that a refused text leaves both outputs untouched.
    std::string address = "unchanged";
    uint16_t port = 7;
    EXPECT_EQ(engine::os::ParseIPv4Endpoint(c.text, address, port), c.ok);
    EXPECT_EQ(address, c.ok ? c.address : "unchanged");
    EXPECT_EQ(port, c.ok ? c.port : 7);
  }
}
