// The camera pose listener over real loopback sockets: a test client streams packets the way the
// capture device does, and the world's frames hand the pose to the scripted VR runtime.
#include "tools/camera_pose_listener.h"

#include "platform/engine/world.h"
#include "platform/os/tcp.h"
#include "platform/vr/vr_runtime.h"
#include "support/quiet_world.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace gildrave {
namespace {

using engine::Pose;
using engine::Quat;
using engine::Vec3;
using engine::os::TcpConnection;
using engine::os::TcpListener;

// Lines() strips this prefix and CountLine() puts it back, so the tests write the listener's log
// texts without it.
constexpr const char* kPrefix = "[CameraPoseListener] ";

// Shifts by 0, 8, 16 and 24 put the low byte first whatever the host's own byte order.
// PACKETMAGIC, 13371337 or 0x00CC07C9, goes out as C9 07 CC 00.
void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
// Copies the bit pattern without converting the value, so NaN and infinity reach the wire
// unchanged. 1.0f is 0x3F800000 and goes out as 00 00 80 3F.
void PutF32(std::string& out, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  PutU32(out, bits);
}

// One packet as the capture device sends it: little-endian, right-handed.
std::string Packet(Vec3 p, engine::Vec4 q, uint32_t magic = CameraPoseListener::PACKETMAGIC) {
  // Four bytes of magic and seven floats make 32 bytes, with w last in the rotation. The tests
  // that cut the stream at fixed offsets count on this length.
  std::string out;
  PutU32(out, magic);
  for (float f : {p.x, p.y, p.z, q.x, q.y, q.z, q.w}) PutF32(out, f);
  return out;
}
// Packet k of a numbered stream: position (k, 2k, 3k), rotation a quarter turn about y.
std::string Numbered(int k) { return Packet(Vec3(k, 2 * k, 3 * k), {0.f, 0.7071068f, 0.f, 0.7071068f}); }

void ExpectSamePose(const Pose& a, const Pose& b, const char* what) {
  SCOPED_TRACE(what);
  EXPECT_NEAR(glm::distance(a.position, b.position), 0.f, 1e-4f);
  // Rotations compared by what they do (q and -q are one rotation).
  for (Vec3 v : {Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1)})
    EXPECT_NEAR(glm::distance(a.rotation * v, b.rotation * v), 0.f, 1e-4f);
}

// The server works on its own thread, while the world's frames run only when a test steps them. A
// test therefore polls with Until() for what the server does, and steps a frame itself for what a
// frame does.
class CameraPoseListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink goes in before the listener is created, so that the log holds the listener's lines
    // from the first one on.
    world.log().AddSink(log);
    vr = &engine::VrRuntime::Of(world);
    scripted = vr->scripted();
    scripted->mediaCaptureReady = true;
    engine::MixedRealityCamera camera;
    // Given in the right-handed frame, like the packets. Neither the position nor the turn is
    // trivial, so a missed mirroring shows in the calibrated pose.
    camera.extrinsics = {true, {Vec3(0.5f, 1.5f, 2.f), engine::QuatFromXYZW(0.5f, 0.5f, 0.5f, 0.5f)}};
    camera.intrinsics.isValid = true;
    camera.intrinsics.fov.rightTan = 0.75f;
    camera.intrinsics.imageSensorPixelWidth = 1920;
    camera.intrinsics.imageSensorPixelHeight = 1080;
    scripted->mixedRealityCameras = {camera};
    // A stage away from the origin and turned keeps the node's place in the world distinct from
    // the pose handed to the backend.
    scripted->stage = {Vec3(0.f, 0.f, 3.f), engine::AngleAxis(90.f, Vec3(0, 1, 0))};
    // Port 0 lets the system pick a free port, so a port in use elsewhere cannot fail the tests.
    // Port() asks for the number that was picked.
    listener = &CameraPoseListener::Create(world, 0);
  }

  // Steps frames until `done` holds. The server works on its own thread in real time, so the
  // wait is bounded by the wall clock; nothing is timed.
  template <typename F>
  bool Until(F&& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The condition is asked before the first step, so one that already holds runs no frame at
    // all. A test that needs a frame after the event has to step it itself.
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      world.Step(1.f / 90.f);
      std::this_thread::yield();
    }
    return true;
  }
  // The listening port reads 0 until the server listens, so this steps frames until it is known.
  // On a timeout the failure is recorded and 0 is returned.
  uint16_t Port() {
    EXPECT_TRUE(Until([&] { return listener->listeningPort() != 0; }));
    return listener->listeningPort();
  }
  // Success means only that the system has completed the connection, perhaps just into the listen
  // queue. Whether the server has taken the client is a separate question, asked with
  // clientConnected() or packetsReceived().
  TcpConnection Connect() { return TcpConnection::Connect("127.0.0.1", Port()); }
  static void Send(TcpConnection& c, const std::string& bytes) { c.Write(bytes.data(), bytes.size()); }
  // Waits for at least `count` and then demands exactly `count`, so a packet too many fails at
  // once instead of running into the timeout. The count runs on from client to client and starts
  // again only with a new listener.
  bool UntilReceived(int64_t count) {
    return Until([&] { return listener->packetsReceived() >= count; }) && listener->packetsReceived() == count;
  }
  // Waits until the server has noticed the close, so that the next client does not queue behind
  // this one.
  void Disconnect(TcpConnection& c) {
    c.Close();
    EXPECT_TRUE(Until([&] { return !listener->clientConnected(); }));
  }
  // The listener's own lines, without their prefix.
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    for (auto& e : log->Entries())
      if (e.text.rfind(kPrefix, 0) == 0) out.push_back(e.text.substr(std::strlen(kPrefix)));
    return out;
  }
  int CountLine(const std::string& line) const { return log->Count(kPrefix + line); }
  // Replaces the listener by a new one, with a clean log.
  void Recreate(int32_t port, const std::string& address = "127.0.0.1") {
    // The order matters: the step after Destroy() ends the old server, and only then is the log
    // cleared, so its closing lines do not mix with those of the new listener. The old pointer
    // must not be used after the step.
    world.Destroy(&listener->node());
    world.Step(1.f / 90.f);
    log->Clear();
    listener = &CameraPoseListener::Create(world, port, address);
  }

  // Declared before the world and so destroyed after it: the sink is still there for whatever is
  // logged while the world is torn down.
  std::shared_ptr<engine::CapturingLogSink> log = std::make_shared<engine::CapturingLogSink>();
  engine::World world{testing::QuietWorldOptions(1)};
  engine::VrRuntime* vr = nullptr;
  engine::ScriptedVrBackend* scripted = nullptr;
  // A plain pointer: the listener lives in the world and is ended by destroying its node.
  CameraPoseListener* listener = nullptr;
};

TEST_F(CameraPoseListenerTest, AStreamedPoseBecomesTheExternalCameraOverride) {
  TcpConnection client = Connect();
  Send(client, Packet(Vec3(1.f, 2.f, 3.f), {0.f, 0.3826834f, 0.f, 0.9238795f}));  // 45 degrees about y
  ASSERT_TRUE(UntilReceived(1));
  // While a client is connected every frame hands on the latest pose (the rest pose before its
  // first packet), so the pose that has just arrived is handed on by the next frame.
  world.Step(1.f / 90.f);
  ASSERT_TRUE(Until([&] { return vr->externalCameraOverride(0).enabled; }));

  // Mirrored into the engine's frame: z flips, and so does the sense of the turn about y.
  const Pose received{Vec3(1.f, 2.f, -3.f), engine::AngleAxis(-45.f, Vec3(0, 1, 0))};
  ExpectSamePose(listener->receivedCameraPose(), received, "received");
  // Mirroring keeps x and y of the quaternion and negates z and w, so (0.5, 0.5, 0.5, 0.5) becomes
  // (0.5, 0.5, -0.5, -0.5). By the same rule the packet's (0, 0.38, 0, 0.92) becomes (0, 0.38, 0,
  // -0.92), which is the turn by -45 degrees above.
  const Pose calibrated{Vec3(0.5f, 1.5f, -2.f), engine::QuatFromXYZW(0.5f, 0.5f, -0.5f, -0.5f)};
  ExpectSamePose(listener->calibratedCameraPose(), calibrated, "calibrated");
  // The received pose is relative to the calibrated one, so the calibration stands on the left.
  // Swapped, the product would be another pose.
  const Pose camera = calibrated * received;
  ExpectSamePose(vr->externalCameraOverride(0).pose, camera, "override");
  ASSERT_FALSE(scripted->staticPoseCalls.empty());
  EXPECT_EQ(scripted->staticPoseCalls.back().id, 0);
  ExpectSamePose(scripted->staticPoseCalls.back().pose.ToEnginePose(), camera, "handed to the backend");
  // Several frames have run by now, yet the reset belongs to the one-time set-up and is counted
  // once.
  EXPECT_EQ(scripted->defaultExternalCameraResets, 1);
  // The stage goes into the node's place only; the override and the backend get the pose without
  // it.
  const Pose placed = scripted->stage * camera;
  ExpectSamePose({listener->node().localPosition(), listener->node().localRotation()}, placed, "node");
  EXPECT_TRUE(listener->cameraPropVisible());
  EXPECT_TRUE(listener->cameraProp->activeSelf());

  Disconnect(client);
  // Disconnect() may return without a frame after the close, and it is a frame that hides the
  // prop.
  world.Step(1.f / 90.f);
  EXPECT_FALSE(listener->cameraPropVisible());
  EXPECT_FALSE(listener->cameraProp->activeSelf());
  const std::string port = std::to_string(listener->listeningPort());
  // The whole list is compared, so an extra line, such as one logged per frame, fails as well as a
  // missing or misplaced one. The extrinsics are logged as the runtime gave them, the calibrated
  // pose after mirroring.
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "CameraPoseServer listening on port " + port,
                         "CameraPoseServer client connected",
                         "cameraExtrinsics: pos=(0.50, 1.50, 2.00) rot=(0.50, 0.50, 0.50, 0.50)",
                         "cameraIntrinsics: fov=0.75, res=1920x1080",
                         "calibratedCameraPose: (0.500, 1.500, -2.000), (0.500, 0.500, -0.500, -0.500)",
                         "CameraPoseServer client disconnected",
                     }));
}

// TCP keeps no packet bounds, so the server has to put the 32-byte packets together from whatever
// each read returns.
TEST_F(CameraPoseListenerTest, PacketsAreReadHoweverTheStreamCutsThem) {
  std::string thirtyTwo, thousand;
  for (int k = 1; k <= 32; ++k) thirtyTwo += Numbered(k);
  for (int k = 1; k <= 1000; ++k) thousand += Numbered(k);
  const std::string one = Numbered(1), two = Numbered(2);
  struct Case {
    const char* what;
    // Each string is written on its own. In the third case the writes are 2, 61 and 1 bytes long:
    // the first ends inside the magic, the second one byte short of the second packet's end.
    std::vector<std::string> writes;
    int packets;  // the last one is Numbered(packets)
  } cases[] = {
      {"two packets in one write", {one + two}, 2},
      {"a packet split across two writes", {one.substr(0, 13), one.substr(13)}, 1},
      {"a split inside the magic, and one behind",
       {one.substr(0, 2), one.substr(2) + two.substr(0, 31), two.substr(31)},
       2},
      {"a full receive buffer of 32 packets in one write", {thirtyTwo}, 32},
      {"a thousand packets in one write", {thousand}, 1000},
  };
  // The listener's count is not reset between clients, so the expected totals are 2, 3, 5, 37 and
  // 1037.
  int64_t before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TcpConnection client = Connect();
    for (const std::string& w : c.writes) Send(client, w);
    ASSERT_TRUE(UntilReceived(before + c.packets)) << listener->packetsReceived();
    before += c.packets;
    const float k = static_cast<float>(c.packets);
    ExpectSamePose(listener->receivedCameraPose(), {Vec3(k, 2 * k, -3 * k), engine::AngleAxis(-90.f, Vec3(0, 1, 0))},
                   "the last packet wins");
    Disconnect(client);
  }
  // A client that closes after a whole packet is an ordinary end and earns no warning.
  EXPECT_EQ(log->CountAt(engine::LogLevel::Warning), 0);
}

TEST_F(CameraPoseListenerTest, ABadMagicDropsTheClientWithAWarningAndTheNextOneIsServed) {
  struct Case {
    uint32_t magic;
    // The magic is logged as an unsigned decimal, so 0xffffffff has to appear as 4294967295 and
    // not as -1.
    const char* shown;
  } cases[] = {{0u, "0"}, {0xffffffffu, "4294967295"}, {CameraPoseListener::PACKETMAGIC + 1, "13371338"}};
  int64_t received = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    TcpConnection client = Connect();
    // The packet behind the bad one goes with the connection.
    Send(client, Numbered(1) + Packet(Vec3(9.f), {0, 0, 0, 1}, c.magic) + Numbered(2));
    char b[8];
    // The server sends nothing, so this read waits until the connection ends, and 0 bytes means
    // end of stream.
    EXPECT_EQ(client.Read(b, sizeof b), 0u) << "the server closes the connection";
    ASSERT_TRUE(Until([&] { return !listener->clientConnected(); }));
    // Of the three packets only the one in front of the bad one counts, so the total grows by one
    // per case.
    EXPECT_EQ(listener->packetsReceived(), ++received);
    EXPECT_EQ(CountLine(std::string("Bad packet magic ") + c.shown + ", disconnecting client"), 1);
  }
  TcpConnection next = Connect();
  Send(next, Numbered(3));
  ASSERT_TRUE(UntilReceived(received + 1));
  ExpectSamePose(listener->receivedCameraPose(), {Vec3(3, 6, -9), engine::AngleAxis(-90.f, Vec3(0, 1, 0))}, "next");
  // One for each dropped client; `next` is still connected.
  EXPECT_EQ(CountLine("CameraPoseServer client disconnected"), 3);
}

TEST_F(CameraPoseListenerTest, OneClientIsServedAtATime) {
  TcpConnection first = Connect();
  Send(first, Numbered(1));
  ASSERT_TRUE(UntilReceived(1));
  // The second client's connection is taken by the system, but nobody reads it yet.
  TcpConnection second = Connect();
  // Sent before the first client's next packet, so a server reading both clients would have this
  // one at hand. The pose checked below, from packet 3, shows that the second count came from the
  // first client.
  Send(second, Numbered(2));
  Send(first, Numbered(3));
  ASSERT_TRUE(Until([&] { return listener->packetsReceived() >= 2; }));
  EXPECT_EQ(listener->packetsReceived(), 2);
  ExpectSamePose(listener->receivedCameraPose(), {Vec3(3, 6, -9), engine::AngleAxis(-90.f, Vec3(0, 1, 0))}, "first");
  EXPECT_EQ(CountLine("CameraPoseServer client connected"), 1);

  // Closing the first client lets the server turn to the second, whose packet has been waiting; it
  // brings the total to 3.
  first.Close();
  ASSERT_TRUE(UntilReceived(3));
  ExpectSamePose(listener->receivedCameraPose(), {Vec3(2, 4, -6), engine::AngleAxis(-90.f, Vec3(0, 1, 0))}, "second");
  EXPECT_EQ(CountLine("CameraPoseServer client connected"), 2);
}

TEST_F(CameraPoseListenerTest, NoOverrideUntilMediaCaptureIsReadyAndTheCalibrationIsReadOnce) {
  // Has to be set before Connect(), which steps frames while it waits for the port. One frame with
  // capture ready would already do the set-up.
  scripted->mediaCaptureReady = false;
  TcpConnection client = Connect();
  Send(client, Numbered(1));
  // Packets are read and counted even while media capture is not ready; only handing the pose on
  // has to wait.
  ASSERT_TRUE(UntilReceived(1));
  world.StepFrames(5);
  EXPECT_FALSE(listener->inited());
  EXPECT_FALSE(vr->externalCameraOverride(0).enabled);
  EXPECT_TRUE(scripted->staticPoseCalls.empty());
  EXPECT_EQ(scripted->defaultExternalCameraResets, 0);
  EXPECT_FALSE(listener->cameraPropVisible());

  scripted->mediaCaptureReady = true;
  // No new packet is sent: the client that is still connected is enough for the override to start.
  world.StepFrames(2);
  EXPECT_TRUE(listener->inited());
  EXPECT_TRUE(vr->externalCameraOverride(0).enabled);
  EXPECT_TRUE(listener->cameraPropVisible());

  // The next client finds the calibration in place.
  Disconnect(client);
  TcpConnection again = Connect();
  Send(again, Numbered(2));
  ASSERT_TRUE(UntilReceived(2));
  ASSERT_TRUE(Until([&] { return listener->cameraPropVisible(); }));
  EXPECT_EQ(scripted->defaultExternalCameraResets, 1);
  EXPECT_EQ(log->CountContaining("calibratedCameraPose: "), 1);
}

TEST_F(CameraPoseListenerTest, ThePoseIsAlwaysOneWholePacket) {
  // Every field of packet k is k (z mirrored), so a pose put together from two packets shows.
  constexpr int kPackets = 3000;
  TcpConnection client = Connect();
  // Only this thread touches the client until the join, while the test's own thread steps frames
  // and reads poses.
  std::thread sender([&] {
    for (int k = 1; k <= kPackets; ++k) {
      // Whole numbers up to 3000 are exact in a float, so the check below can use == without a
      // tolerance.
      const float f = static_cast<float>(k);
      Send(client, Packet(Vec3(f), {f, f, f, f}));
    }
  });
  int torn = 0, frames = 0;
  const bool all = Until([&] {
    // One copy is taken per round and its fields are compared with each other. Reading the
    // listener again for each field could mix two packets in the test itself.
    const Pose p = listener->receivedCameraPose();
    const float k = p.position.x;
    // x is 0 only in the rest pose before the first packet, which does not follow the numbering.
    if (k != 0.f) {
      ++frames;
      const Quat& q = p.rotation;
      torn += !(p.position.y == k && p.position.z == -k && q.x == k && q.y == k && q.z == -k && q.w == -k);
    }
    return listener->packetsReceived() == kPackets;
  });
  // Joined before any check, since destroying a thread that is still joinable would end the whole
  // program.
  sender.join();
  EXPECT_TRUE(all);
  EXPECT_EQ(torn, 0) << "of " << frames << " frames";
  EXPECT_EQ(listener->receivedCameraPose().position.x, static_cast<float>(kPackets));
}

TEST_F(CameraPoseListenerTest, ATakenPortEndsTheServerWithOneWarningAndTheGameGoesOn) {
  // Holds its port until the test ends, so the listener cannot get it at any point.
  TcpListener taken(0);
  Recreate(taken.port());
  const std::string line = std::string(kPrefix) + "Port " + std::to_string(taken.port()) +
                           " on 127.0.0.1 is in use by another program: no camera poses this run "
                           "(--camera-pose-port picks another port, -1 none)";
  ASSERT_TRUE(Until([&] { return log->Count(line) == 1; }));
  EXPECT_EQ(log->CountAt(engine::LogLevel::Error), 0) << "a taken port is no fault of the game";
  EXPECT_EQ(log->CountAt(engine::LogLevel::Warning), 1);
  world.StepFrames(10);
  // The port stays 0 because the server never got to listen, which is also why Port() is not used
  // here.
  EXPECT_EQ(listener->listeningPort(), 0);
  EXPECT_FALSE(listener->clientConnected());
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Stopping TcpListener", line.substr(std::strlen(kPrefix))}))
      << "the stop is logged before the warning, as for every other end of the server";
}

// 127.0.0.2 stands for the capture device's network: a loopback address all the same, so that
// nothing leaves this machine.
TEST_F(CameraPoseListenerTest, ItListensOnLoopbackUnlessGivenTheCaptureNetworksAddress) {
  EXPECT_EQ(listener->address, "127.0.0.1");
  struct Case {
    // Null keeps the listener from SetUp, made without an address, so that the default itself is
    // tested.
    const char* address;
    bool reachedFromOtherAddress;
  } cases[] = {{nullptr, false}, {"127.0.0.2", true}, {"0.0.0.0", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address ? c.address : "the default");
    if (c.address) Recreate(0, c.address);
    const uint16_t port = Port();
    if (!c.reachedFromOtherAddress) {
      EXPECT_THROW(TcpConnection::Connect("127.0.0.2", port), engine::os::TcpError);
      continue;
    }
    TcpConnection client = TcpConnection::Connect("127.0.0.2", port);
    Send(client, Numbered(1));
    // Each Recreate() starts a new count, so 1 is right for every address.
    ASSERT_TRUE(UntilReceived(1));
  }
}

TEST_F(CameraPoseListenerTest, AClientThatSendsNothingIsDroppedSoThatTheNextOneGetsIn) {
  listener->idleTimeoutSeconds = 0.25f;
  TcpConnection silent = Connect();
  // Makes sure the silent client is the one being served before the next one queues behind it.
  ASSERT_TRUE(Until([&] { return listener->clientConnected(); }));
  TcpConnection next = Connect();
  Send(next, Numbered(1));
  // This packet can be read only after the silent client has been dropped, so its arrival proves
  // the timeout.
  ASSERT_TRUE(UntilReceived(1));
  char b[8];
  EXPECT_EQ(silent.Read(b, sizeof b), 0u) << "the silent client's connection is closed";
  EXPECT_EQ(CountLine("Client sent nothing for 0.25 s, disconnecting client"), 1);
  EXPECT_EQ(CountLine("CameraPoseServer client connected"), 2);
}

TEST_F(CameraPoseListenerTest, APoseThatIsNotFiniteDropsTheClientLikeABadMagic) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    Vec3 position;
    engine::Vec4 rotation;
  } cases[] = {
      {"NaN position x", Vec3(nan, 0.f, 0.f), {0.f, 0.f, 0.f, 1.f}},
      {"infinite position z", Vec3(0.f, 0.f, -inf), {0.f, 0.f, 0.f, 1.f}},
      {"infinite rotation x", Vec3(1.f), {inf, 0.f, 0.f, 1.f}},
      {"NaN rotation w", Vec3(1.f), {0.f, 0.f, 0.f, nan}},
  };
  int64_t received = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TcpConnection client = Connect();
    // The bad packet has the right magic and sits between two good ones: the first must count, the
    // last must go with the connection.
    Send(client, Numbered(1) + Packet(c.position, c.rotation) + Numbered(2));
    char b[8];
    EXPECT_EQ(client.Read(b, sizeof b), 0u) << "the server closes the connection";
    ASSERT_TRUE(Until([&] { return !listener->clientConnected(); }));
    EXPECT_EQ(listener->packetsReceived(), ++received);
    ExpectSamePose(listener->receivedCameraPose(), {Vec3(1, 2, -3), engine::AngleAxis(-90.f, Vec3(0, 1, 0))},
                   "the packet before stays the newest pose");
  }
  EXPECT_EQ(CountLine("Packet pose is not finite, disconnecting client"), 4);
  TcpConnection next = Connect();
  Send(next, Numbered(3));
  ASSERT_TRUE(UntilReceived(received + 1));
}

// Out of descriptors, accept fails while the next client waits in the queue; the server pauses
// and takes it once descriptors are free again. Every descriptor below kLimit is taken before
// the server starts, so that its own sockets lie above the limit that is set afterwards.
TEST_F(CameraPoseListenerTest, RunningOutOfDescriptorsPausesTheServerInsteadOfEndingIt) {
  constexpr int kLimit = 256;
  std::vector<int> filler;
  // open() returns the lowest free descriptor, so once it returns 255 or more, none below 256 is
  // free. The loop runs on while the last one is below 255.
  for (int fd = -1; fd < kLimit - 1;) {
    fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    filler.push_back(fd);
  }
  listener->acceptRetrySeconds = 0.05f;
  const uint16_t port = Port();
  TcpConnection first = Connect();
  // The first client must hold its connection before the limit drops; otherwise its own accept
  // could be the one that fails.
  ASSERT_TRUE(Until([&] { return listener->clientConnected(); }));
  TcpConnection second = Connect();  // queued behind the first
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = kLimit;
  // Only the soft limit is lowered, so it can be raised again afterwards. Descriptors already open
  // above it keep working; only new ones are refused.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  Send(first, Packet(Vec3(0.f), {0, 0, 0, 1}, 0));  // a bad magic ends the first client
  const std::string warning = "Cannot accept a client for now, retrying: accept on port " + std::to_string(port) +
                              ": Too many open files";
  // The result is kept and not asserted here, because a failed assertion would leave the test with
  // the low limit still set and the fillers open.
  const bool warned = Until([&] { return CountLine(warning) == 1; });
  ::setrlimit(RLIMIT_NOFILE, &saved);
  for (int fd : filler) ::close(fd);
  ASSERT_TRUE(warned) << ::testing::PrintToString(Lines());
  Send(second, Numbered(1));
  ASSERT_TRUE(UntilReceived(1));
  // The retry time is 0.05 s, so several attempts may have failed before the limit was raised, and
  // still there is one line.
  EXPECT_EQ(CountLine(warning), 1) << "said once, not at every retry";
  EXPECT_EQ(CountLine("Stopping TcpListener"), 0);
  EXPECT_EQ(log->CountAt(engine::LogLevel::Error), 0);
}

TEST_F(CameraPoseListenerTest, DestroyingItEndsTheServerAndFreesThePort) {
  for (bool withClient : {false, true}) {
    SCOPED_TRACE(withClient ? "a client connected and silent" : "waiting for a client");
    // The first round destroyed the listener from SetUp, so the second needs one of its own.
    if (withClient) listener = &CameraPoseListener::Create(world, 0);
    const uint16_t port = Port();
    TcpConnection client;
    if (withClient) {
      client = Connect();
      // Without this wait the client might still be in the queue, and no disconnect line would be
      // logged.
      ASSERT_TRUE(Until([&] { return listener->clientConnected(); }));
    }
    // Cleared only once the server is in the state under test, so that just the lines of the
    // shutdown are compared.
    log->Clear();
    world.Destroy(&listener->node());
    world.Step(1.f / 90.f);  // joins the server thread
    std::vector<std::string> expected{"Destroying server"};
    if (withClient) expected.push_back("CameraPoseServer client disconnected");
    expected.push_back("Stopping TcpListener");
    // Without a client the server is waiting in accept, which the stop interrupts, and that is
    // logged. With a client no accept is under way, so the line is missing.
    if (!withClient)
      expected.push_back("SocketException accept on port " + std::to_string(port) + ": the listener was stopped");
    EXPECT_EQ(Lines(), expected);
    EXPECT_EQ(log->CountAt(engine::LogLevel::Error), 0);
    // Binding the same port is the proof; the new listener is gone again at the end of the
    // statement.
    EXPECT_NO_THROW(TcpListener again(port)) << "the port is free again";
  }
}

}  // namespace
}  // namespace gildrave
