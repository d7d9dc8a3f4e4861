#pragma once
// CameraPoseListener: receives the pose of a mixed-reality capture camera from another device and
// hands it to the VR runtime, so that the game renders a second view from where the physical
// camera films the player. A TCP server on a thread of its own accepts one client at a time and
// reads 32-byte pose packets (little-endian: uint32 magic 13371337, position x y z, rotation
// x y z w, all float32, in a right-handed frame); every frame the newest pose, applied after the
// camera's calibrated pose, becomes the static pose override of external camera 0, and this
// node and the camera model (`cameraProp`) follow it while a client is connected.
//
// The server listens on loopback unless given the address of the capture device's network. A
// client that sends nothing for idleTimeoutSeconds is dropped so that the next one gets in, a
// packet whose pose is not finite is refused like one with a bad magic, and running out of
// descriptors while accepting only pauses the server.
//
// Threads: the server thread writes the received pose and the connected flag; the main thread
// reads them once a frame, the pose under a lock so that it is always one whole packet's.
#include "platform/engine/component.h"
#include "platform/engine/object.h"
#include "platform/vr/mixed_reality_capture.h"

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace engine::os {
class TcpConnection;
}

namespace engine {
class Node;
class World;
}  // namespace engine

namespace gildrave {

class CameraPoseListener : public engine::Component {
 public:
  static constexpr int32_t PORT = 1337;
  static constexpr int32_t PACKETSIZE = 32;
  static constexpr uint32_t PACKETMAGIC = 13371337;

  // ---- scene settings (read when the component starts)
  engine::Ref<engine::Node> cameraProp;  // the camera model shown while a client is connected
  int32_t port = PORT;                   // 0: a free port that the system picks (tests)
  std::string address = "127.0.0.1";     // dotted IPv4; "0.0.0.0": every local address
  float idleTimeoutSeconds = 5.f;        // a client silent this long is dropped
  float acceptRetrySeconds = 0.5f;       // pause after an accept that ran out of descriptors

  // Creates "CameraPoseListener" with a small camera model under it, listening on address:port.
  static CameraPoseListener& Create(engine::World& world, int32_t port = PORT, const std::string& address = "127.0.0.1");

  // ---- read by all
  // The port listened on; 0 until the server listens (and for good when it could not).
  uint16_t listeningPort() const;
  bool clientConnected() const;
  // Packets decoded since the start, over every client.
  int64_t packetsReceived() const;
  // The newest pose received, in the engine's frame (identity before the first one).
  engine::Pose receivedCameraPose() const;
  bool inited() const { return inited_; }
  const engine::Pose& calibratedCameraPose() const { return calibratedCameraPose_; }
  bool cameraPropVisible() const { return cameraPropVisible_; }

  // Decodes one packet of PACKETSIZE bytes (magic not checked) into the engine's frame: z of the
  // position and z and w of the rotation negated.
  static engine::Pose DecodePacket(const uint8_t* packet);

  void Start() override;
  void Update() override;
  void OnDestroy() override;

 private:
  struct Shared;
  static void ListenForIncomingRequests(std::shared_ptr<Shared> shared, uint16_t port);
  static engine::os::TcpConnection AcceptClient(Shared& shared);
  static void ServeClient(Shared& shared);
  void Initialize();
  void DumpMixedRealityCameraInfo();
  void RecordCalibratedCameraPose();
  void ShowCameraProp(bool visible);

  std::shared_ptr<Shared> shared_;
  std::thread tcpListenerThread_;
  bool inited_ = false;
  engine::Pose calibratedCameraPose_;
  bool cameraPropVisible_ = false;
};

}  // namespace gildrave
