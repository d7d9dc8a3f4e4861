/*
 * Takes camera poses from a TCP client on a server thread and applies the newest one to the VR
 * runtime's external camera on the main thread. Start creates the shared state and launches the
 * thread, which accepts one client at a time, cuts its byte stream into packets, checks and
 * decodes them and stores the last pose. Update takes that pose once a frame, after a one-time
 * calibration step that waits until the runtime's media capture is ready. OnDestroy raises the
 * stop flag, ends whatever socket call is blocking and joins the thread.
 */
#include "tools/camera_pose_listener.h"

#include "platform/engine/node.h"
#include "platform/engine/world.h"
#include "platform/os/tcp.h"
#include "platform/render/components.h"
#include "platform/render_data/material.h"
#include "platform/render_data/mesh.h"
#include "platform/vr/vr_runtime.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>

namespace gildrave {

using engine::Pose;
using engine::os::TcpConnection;
using engine::os::TcpError;
using engine::os::TcpListener;

// What the server thread and the main thread share. It outlives neither of them: the component
// joins the thread before it goes.
struct CameraPoseListener::Shared {
  // Copies the settings, so the server thread never reads the component's own fields and later
  // changes to them have no effect on a running server.
  Shared(engine::Log& l, const CameraPoseListener& settings)
      : log(l),
        address(settings.address),
        idleTimeout(Milliseconds(settings.idleTimeoutSeconds)),
        acceptRetry(Milliseconds(settings.acceptRetrySeconds)) {}
  // Raises the value to at least one millisecond, so a zero or negative setting cannot become a
  // zero or negative wait: 0.5 gives 500, 0 gives 1.
  static std::chrono::milliseconds Milliseconds(float seconds) {
    return std::chrono::milliseconds(static_cast<int64_t>(std::max(seconds, 0.001f) * 1000.f));
  }
  engine::Log& log;
  const std::string address;
  const std::chrono::milliseconds idleTimeout;
  const std::chrono::milliseconds acceptRetry;
  // Set while socketMutex is held, because the server thread publishes each socket and then tests
  // this flag under the same lock.
  std::atomic<bool> stopServer{false};
  std::atomic<bool> clientConnected{false};
  std::atomic<uint16_t> listeningPort{0};
  std::atomic<int64_t> packetsReceived{0};

  std::mutex poseMutex;
  Pose receivedCameraPose;

  // The sockets, published so that the main thread can end a blocked accept or read.
  std::mutex socketMutex;
  std::unique_ptr<TcpListener> tcpListener;
  // Not owned: it points at the client held by the accept loop and is cleared under the lock
  // before that client goes out of scope.
  TcpConnection* connection = nullptr;
  std::condition_variable stopped;  // wakes the pause between failed accepts
};

namespace {

// Assembles the value byte by byte, so the result does not depend on the host's byte order or on
// alignment. Bytes 1, 2, 0, 0 give 1 + 2 * 256 = 513. The casts come before the shifts because a
// byte would otherwise be promoted to a signed int.
uint32_t ReadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

float ReadF32(const uint8_t* p) {
  const uint32_t bits = ReadU32(p);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// A NaN or infinite field would poison the camera's matrices from the next frame on.
bool PoseIsFinite(const uint8_t* packet) {
  // Field 0 is the magic, not a float, so the check covers fields 1 to 7 at byte offsets 4 to 28.
  for (int field = 1; field < 8; ++field)
    if (!std::isfinite(ReadF32(packet + 4 * field))) return false;
  return true;
}

std::string Fixed3(const engine::Vec3& v) { return fmt::format("({:.3f}, {:.3f}, {:.3f})", v.x, v.y, v.z); }
std::string Fixed3(const engine::Quat& q) {
  return fmt::format("({:.3f}, {:.3f}, {:.3f}, {:.3f})", q.x, q.y, q.z, q.w);
}

// A small box that stands for the physical camera in the scene.
engine::MeshPtr CameraPropMesh() {
  auto mesh = std::make_shared<engine::Mesh>("CameraProp");
  const engine::Vec3 h(0.05f, 0.04f, 0.08f);
  std::vector<engine::Vec3> v;
  // The bits of i pick the signs of x, y and z: corner 5 (binary 101) is (+x, -y, +z). The
  // triangle indices below rely on this numbering.
  for (int i = 0; i < 8; ++i) v.emplace_back(i & 1 ? h.x : -h.x, i & 2 ? h.y : -h.y, i & 4 ? h.z : -h.z);
  mesh->SetVertices(std::move(v));
  mesh->SetSubMeshCount(1);
  // Two triangles per face, clockwise seen from outside (the engine's front faces).
  mesh->SetTriangles({0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                      2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5},
                     0);
  mesh->RecalculateNormals();
  mesh->RecalculateBounds();
  return mesh;
}

}  // namespace

CameraPoseListener& CameraPoseListener::Create(engine::World& world, int32_t port, const std::string& address) {
  engine::Node* node = world.CreateNode("CameraPoseListener");
  engine::Node* prop = world.CreateNode("CameraProp", node);
  prop->AddComponent<engine::MeshFilter>()->mesh = CameraPropMesh();
  auto material = std::make_shared<engine::Material>(engine::ShaderRegistry::kDefaultShader);
  material->SetColor(engine::Material::kColor, engine::Vec4(0.15f, 0.15f, 0.15f, 1.f));
  prop->AddComponent<engine::MeshRenderer>()->SetMaterial(material);
  // Hidden to match the initial cameraPropVisible_ of false; Update only touches the prop when
  // that flag has to change.
  prop->SetActive(false);
  auto* listener = node->AddComponent<CameraPoseListener>();
  listener->cameraProp = prop;
  listener->port = port;
  listener->address = address;
  return *listener;
}

// These getters also work when there is no shared state, before Start or after it refused the
// port, and then return zero, false or an identity pose.
uint16_t CameraPoseListener::listeningPort() const { return shared_ ? shared_->listeningPort.load() : 0; }
bool CameraPoseListener::clientConnected() const { return shared_ && shared_->clientConnected; }
int64_t CameraPoseListener::packetsReceived() const { return shared_ ? shared_->packetsReceived.load() : 0; }

Pose CameraPoseListener::receivedCameraPose() const {
  if (!shared_) return {};
  std::lock_guard lock(shared_->poseMutex);
  return shared_->receivedCameraPose;
}

// Mirroring z turns a rotation (x, y, z, w) into (-x, -y, z, w). The code builds the negative of
// that, (x, y, -z, -w), which is the same rotation. A position (1, 2, 3) becomes (1, 2, -3).
Pose CameraPoseListener::DecodePacket(const uint8_t* p) {
  // The sender's frame is right-handed: mirroring z makes it the engine's.
  return {engine::Vec3(ReadF32(p + 4), ReadF32(p + 8), -ReadF32(p + 12)),
          engine::QuatFromXYZW(ReadF32(p + 16), ReadF32(p + 20), -ReadF32(p + 24), -ReadF32(p + 28))};
}

// ------------------------------------------------------------------------------ lifecycle

void CameraPoseListener::Start() {
  // Checked before the cast to 16 bits below, which would silently turn 65537 into port 1.
  if (port < 0 || port > 65535) {
    world().log().Error("[CameraPoseListener] Port {0} is out of range", port);
    return;
  }
  shared_ = std::make_shared<Shared>(world().log(), *this);
  tcpListenerThread_ = std::thread(ListenForIncomingRequests, shared_, static_cast<uint16_t>(port));
}

void CameraPoseListener::OnDestroy() {
  world().log().Info("[CameraPoseListener] Destroying server");
  if (!shared_) return;
  {
    // The flag and the sockets are handled under one lock. Either the socket is already published
    // and gets stopped here, or the server thread publishes it later, finds the flag set and stops
    // it itself.
    std::lock_guard lock(shared_->socketMutex);
    shared_->stopServer = true;
    if (shared_->tcpListener) shared_->tcpListener->Stop();
    // A client that keeps its connection open would hold the thread in its read.
    if (shared_->connection) shared_->connection->Shutdown();
    shared_->stopped.notify_all();
  }
  // Joined after the lock is released: the server thread needs socketMutex to withdraw its
  // connection, so joining inside the block would deadlock.
  if (tcpListenerThread_.joinable()) tcpListenerThread_.join();
}

// ------------------------------------------------------------------------------ server thread

void CameraPoseListener::ListenForIncomingRequests(std::shared_ptr<Shared> shared, uint16_t port) {
  Shared& s = *shared;
  try {
    // However the server ends, a listener that could not even be made included.
    struct StopWhenDone {
      Shared& s;
      // Runs before a catch handler below does, since unwinding destroys it first. The listener is
      // null here if its constructor threw.
      ~StopWhenDone() {
        s.clientConnected = false;
        s.log.Info("[CameraPoseListener] Stopping TcpListener");
        if (s.tcpListener) s.tcpListener->Stop();
      }
    } stopWhenDone{s};
    {
      // Made before the lock is taken, so OnDestroy does not have to wait for the socket to be set
      // up.
      auto listener = std::make_unique<TcpListener>(port, s.address);
      std::lock_guard lock(s.socketMutex);
      s.tcpListener = std::move(listener);
      if (s.stopServer) s.tcpListener->Stop();  // destroyed while the listener was being made
    }
    s.log.Info("[CameraPoseListener] CameraPoseServer listening on port {0}", s.tcpListener->port());
    // Asks the listener rather than using the parameter, because port 0 lets the system choose
    // one.
    s.listeningPort = s.tcpListener->port();
    // A stopped listener fails its Accept, so the loop ends there unless a client was being served.
    while (true) {
      TcpConnection client = AcceptClient(s);
      {
        std::lock_guard lock(s.socketMutex);
        s.connection = &client;
        if (s.stopServer) client.Shutdown();
      }
      struct Release {
        Shared& s;
        TcpConnection& client;
        // Runs on an exception too, and before client is destroyed because it is declared after
        // it. Clearing the pointer and closing under one lock keeps OnDestroy from shutting down a
        // connection that is already closed.
        ~Release() {
          std::lock_guard lock(s.socketMutex);
          s.connection = nullptr;
          client.Close();
        }
      } release{s, client};
      s.log.Info("[CameraPoseListener] CameraPoseServer client connected");
      s.clientConnected = true;
      ServeClient(s);
      s.log.Info("[CameraPoseListener] CameraPoseServer client disconnected");
      s.clientConnected = false;
      if (s.stopServer) break;
    }
  } catch (const TcpError& e) {
    // Being stopped while waiting for a client is how the server normally ends.
    if (s.stopServer)
      s.log.Info("[CameraPoseListener] SocketException {0}", e.what());
    else if (e.code() == EADDRINUSE)
      // Another program (often a second game) has the port: the game goes on without poses.
      s.log.Warning("[CameraPoseListener] Port {0} on {1} is in use by another program: no camera poses this run "
                    "(--camera-pose-port picks another port, -1 none)",
                    port, s.address);
    else
      s.log.Error("[CameraPoseListener] SocketException {0}", e.what());
  }
}

// Returns only with a client. Running out of resources leads to a pause and another try; other
// errors, and any error once the server is stopping, go to the caller's handler. A stop during the
// pause ends it early, and the next Accept then fails on the stopped listener.
TcpConnection CameraPoseListener::AcceptClient(Shared& s) {
  bool warned = false;
  for (;;) {
    try {
      return s.tcpListener->Accept();
    } catch (const TcpError& e) {
      // Out of descriptors the waiting client stays queued: it is taken once some are free.
      if (!e.outOfResources() || s.stopServer) throw;
      if (!warned) s.log.Warning("[CameraPoseListener] Cannot accept a client for now, retrying: {0}", e.what());
      warned = true;
      std::unique_lock lock(s.socketMutex);
      // The wait releases socketMutex, which OnDestroy needs to set the flag. The predicate covers
      // a stop that came before the wait and ignores spurious wakeups.
      s.stopped.wait_for(lock, s.acceptRetry, [&] { return s.stopServer.load(); });
    }
  }
}

// TCP keeps no packet boundaries, so bytes are collected until a whole packet is there. A first
// read of 50 bytes yields one packet and leaves 18 bytes, which the next 14 complete. It returns
// when the client closes, stays silent, sends a bad packet, or the server is stopping.
void CameraPoseListener::ServeClient(Shared& s) {
  TcpConnection& client = *s.connection;  // set and cleared by the caller, on this thread
  // Holds 32 packets. At most 31 bytes are left over between reads, so at least 993 are free.
  uint8_t buffer[1024];
  size_t fill = 0;
  uint8_t packet[PACKETSIZE];
  for (;;) {
    // Whole packets leave the buffer after every read, so the free part is never empty.
    const std::optional<size_t> n = client.ReadFor(buffer + fill, sizeof buffer - fill, s.idleTimeout);
    if (!n) {
      s.log.Warning("[CameraPoseListener] Client sent nothing for {0} s, disconnecting client",
                    static_cast<double>(s.idleTimeout.count()) / 1000.0);
      return;
    }
    if (*n == 0 || s.stopServer) return;
    fill += *n;
    size_t at = 0;
    while (fill - at >= static_cast<size_t>(PACKETSIZE)) {
      // Checked for each packet: after a mismatch the packet boundaries are unknown, so the client
      // is dropped instead of searching for the next magic.
      const uint32_t magic = ReadU32(buffer + at);
      if (magic != PACKETMAGIC) {
        s.log.Warning("[CameraPoseListener] Bad packet magic {0}, disconnecting client", magic);
        client.Shutdown();
        return;
      }
      std::memcpy(packet, buffer + at, PACKETSIZE);
      if (!PoseIsFinite(packet)) {
        s.log.Warning("[CameraPoseListener] Packet pose is not finite, disconnecting client");
        client.Shutdown();
        return;
      }
      const Pose pose = DecodePacket(packet);
      {
        std::lock_guard lock(s.poseMutex);
        s.receivedCameraPose = pose;
      }
      // Counted after the pose is stored, so a reader that sees the new count also gets this pose
      // or a newer one.
      ++s.packetsReceived;
      at += PACKETSIZE;
    }
    // When no whole packet was there, at is 0 and source and destination are the same, which
    // memcpy does not allow.
    std::memmove(buffer, buffer + at, fill - at);
    fill -= at;
  }
}

// ------------------------------------------------------------------------------ main thread

void CameraPoseListener::Update() {
  if (!clientConnected()) {
    if (cameraPropVisible_) ShowCameraProp(false);
    return;
  }
  if (!inited_) {
    // Called again each frame while a client is connected until it succeeds; poses are applied
    // from the following frame on.
    Initialize();
    return;
  }
  auto* vr = world().GetSystem<engine::VrRuntime>();
  if (!vr) return;
  // The order of the factors matters: the received pose is expressed within the calibrated one.
  const Pose cameraPose = calibratedCameraPose_ * receivedCameraPose();
  vr->OverrideExternalCameraStaticPose(0, true, cameraPose);
  const Pose worldPose = vr->trackingSpaceStageOrigin() * cameraPose;
  // The runtime gets the pose without the stage origin, the node gets it with. Local setters
  // suffice because Create puts the node at the root.
  node().SetLocalPosition(worldPose.position);
  node().SetLocalRotation(worldPose.rotation);
  if (!cameraPropVisible_) ShowCameraProp(true);
}

// The flag changes even when the prop is gone, so Update does not try again every frame.
void CameraPoseListener::ShowCameraProp(bool visible) {
  if (engine::Node* prop = cameraProp.get()) prop->SetActive(visible);
  cameraPropVisible_ = visible;
}

void CameraPoseListener::Initialize() {
  auto* vr = world().GetSystem<engine::VrRuntime>();
  if (inited_ || !vr || !vr->isMediaCaptureInitialized()) return;
  // The reset precedes the reads, so the recorded extrinsics are those in force after it. inited_
  // is set last and never cleared, so a reconnecting client reuses the same calibration.
  vr->ResetDefaultExternalCamera();
  DumpMixedRealityCameraInfo();
  RecordCalibratedCameraPose();
  inited_ = true;
}

void CameraPoseListener::DumpMixedRealityCameraInfo() {
  auto& vr = world().RequireSystem<engine::VrRuntime>();
  const engine::MixedRealityCameraExtrinsics extrinsics = vr.GetMixedRealityCameraExtrinsics(0);
  const engine::MixedRealityCameraIntrinsics intrinsics = vr.GetMixedRealityCameraIntrinsics(0);
  world().log().Info("[CameraPoseListener] cameraExtrinsics: pos={0} rot={1}",
                     engine::RuntimeText(extrinsics.relativePose.position),
                     engine::RuntimeText(extrinsics.relativePose.orientation));
  world().log().Info("[CameraPoseListener] cameraIntrinsics: fov={0}, res={1}x{2}", intrinsics.fov.rightTan,
                     intrinsics.imageSensorPixelWidth, intrinsics.imageSensorPixelHeight);
}

void CameraPoseListener::RecordCalibratedCameraPose() {
  auto& vr = world().RequireSystem<engine::VrRuntime>();
  // Converted to the engine's frame here, since Update multiplies it with poses that DecodePacket
  // has already converted.
  calibratedCameraPose_ = vr.GetMixedRealityCameraExtrinsics(0).relativePose.ToEnginePose();
  world().log().Info("[CameraPoseListener] calibratedCameraPose: {0}, {1}", Fixed3(calibratedCameraPose_.position),
                     Fixed3(calibratedCameraPose_.rotation));
}

}  // namespace gildrave
