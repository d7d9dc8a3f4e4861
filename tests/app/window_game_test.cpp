// The whole game in its window (under an X server; xvfb-run in CI), played by a scripted mouse
// and keyboard through the window's own event queue: the hand is brought to the campaign box of
// the main menu and grips it, the puzzle loads, a piece is pulled in along the beam, turned with
// the keys to its neighbour's orientation, carried next to it and let go, and it snaps. Skips
// without a display.
#include "game_fixture.h"
#include "platform/desktop/desktop_hands.h"
#include "platform/desktop/desktop_platform.h"
#include "platform/engine/node.h"
#include "platform/gl/gl_render_backend.h"
#include "platform/render/components.h"
#include "platform/vr/camera_rig.h"
#include "platform/vr/grabbable.h"
#include "puzzle/piece_manager.h"
#include "puzzle/puzzle_piece.h"
#include "menus/menu_item.h"
#include "support/program_command.h"

#include <cmath>
#include <cstdlib>

namespace gildrave::testing {
namespace {

using engine::Quat;
using engine::Vec3;

class WindowGame : public GameFixture {
 protected:
  engine::DesktopPlatform* platform = nullptr;
  engine::DesktopHands* hands = nullptr;
  engine::DesktopOptions desktop;

  void Open() {
    setenv("LP_NUM_THREADS", "2", 0);  // the software rasteriser shares the CPUs with other tests
    desktop.audio = false;
    desktop.vsync = false;
    std::string error;
    StartGame("", [&](engine::World& w) {
      platform = engine::DesktopPlatform::Open(w, desktop, &error);
      if (platform) hands = dynamic_cast<engine::DesktopHands*>(&engine::VrRuntime::Of(w).backend());
    });
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) world->Step(1.f / 90.f);
  }
  Quat Head() const { return engine::Euler(hands->pitch, hands->yaw, 0.f); }
  // Turns the head to look at `p`, and puts the pointer in the middle of the window.
  void LookAt(const Vec3& p) {
    Vec3 to = glm::normalize(p - hands->headPosition);
    hands->yaw = glm::degrees(std::atan2(to.x, to.z));
    hands->pitch = glm::degrees(std::asin(-to.y));
    platform->SimulateMouseMove(desktop.width / 2, desktop.height / 2);
    Frames(2);
  }
  // The pointer and the wheel take the hand to world point `p` (to within a wheel step).
  void HandTo(const Vec3& p) {
    const Vec3 local = engine::Inverse(Head()) * (p - hands->headPosition);
    Node* cam = engine::CameraRig::MainCameraNode(*world);
    const float tanHalf = std::tan(glm::radians(cam->GetComponent<engine::Camera>()->fieldOfView) * 0.5f);
    const float aspect = static_cast<float>(desktop.width) / desktop.height;
    const float x = local.x / local.z / (tanHalf * aspect), y = local.y / local.z / tanHalf;
    platform->SimulateMouseMove(static_cast<int>(std::lround((x + 1.f) / 2.f * desktop.width)),
                                desktop.height - 1 - static_cast<int>(std::lround((y + 1.f) / 2.f * desktop.height)));
    const float notches = (glm::length(p - hands->headPosition) - hands->handDistance()) / hands->wheelStep;
    platform->SimulateWheel(static_cast<int>(std::lround(notches)));
    Frames(2);
  }
  // Holds a key for `frames` frames.
  void Hold(engine::KeyCode key, int frames) {
    if (frames <= 0) return;
    platform->SimulateKey(key, true);
    Frames(frames);
    platform->SimulateKey(key, false);
    Frames(1);
  }
  using Node = engine::Node;
};

TEST_F(WindowGame, AScriptedMouseSelectsTheCampaignAndSnapsAPieceIntoItsNeighbour) {
  if (const std::string emulator = EmulatorName(); !emulator.empty())
    GTEST_SKIP() << "no window: the tests run under " << emulator << ", which has no GPU";
  if (!engine::DesktopPlatform::DisplayAvailable()) GTEST_SKIP() << "no display (the CI runs this under xvfb-run)";
  Open();
  if (!platform) GTEST_SKIP() << "no window";
  ASSERT_NE(hands, nullptr);

  // The campaign box: the hand goes to it and the grip closes on it.
  MenuItem* box = nullptr;
  StepUntil([&] {
    for (MenuItem* item : TestHelpers::MenuItems(*world))
      if (item->HasLabel() && item->Label().find("Crate in four") != std::string::npos) box = item;
    return box != nullptr;
  }, 30.0);
  ASSERT_NE(box, nullptr) << "the main menu offers the campaign's first puzzle";
  LookAt(box->node().position());
  HandTo(box->node().position());
  platform->SimulateMouseButton(engine::MouseButton::Left, true);
  Frames(5);
  platform->SimulateMouseButton(engine::MouseButton::Left, false);
  ASSERT_TRUE(StepUntil([&] { return loader->Done(); }, 120.0)) << "gripping the box started the puzzle";
  Frames(200);  // the fade back in

  PieceManager& pm = *loader->pieceManager();
  PieceInfo* infoA = pm.puzzleTree()->pieceInfos[0].get();
  PieceInfo* infoB = nullptr;
  for (PieceInfo* p : pm.puzzleTree()->PiecesSnappableTo(*infoA)) {
    infoB = p;
    break;
  }
  ASSERT_NE(infoB, nullptr);
  PuzzlePiece* a = infoA->puzzlePiece.get();
  PuzzlePiece* b = infoB->puzzlePiece.get();

  // Point at A: the hand goes to where the pointer meets it, and the grip takes it.
  LookAt(a->node().position());
  Frames(10);
  ASSERT_EQ(hands->pointer().grabbable.get(), a->node().GetComponent<engine::Grabbable>()) << "A is under the pointer";
  platform->SimulateMouseButton(engine::MouseButton::Left, true);
  auto* grabbable = a->node().GetComponent<engine::Grabbable>();
  ASSERT_TRUE(StepUntil([&] { return grabbable->isGrabbed(); }, 60.0)) << "the grip took the piece under the pointer";
  Frames(60);

  // In the window the pieces lie turned only about the vertical: A and D turn A in steps until
  // it is within half a step of B.
  auto yawOf = [](const Quat& q) { return engine::ToEuler(q).y; };
  float difference = std::remainder(yawOf(b->node().rotation()) - yawOf(a->node().rotation()), 360.f);
  const int steps = static_cast<int>(std::lround(difference / hands->turnStepDegrees));
  for (int i = 0; i < std::abs(steps); ++i) Hold(steps > 0 ? 'a' : 'd', 2);
  Frames(60);
  EXPECT_LT(engine::Angle(a->node().rotation(), b->node().rotation()), a->snapAngleDegrees);

  // Carry it to where it sits against B, and let go.
  const Vec3 target = b->node().TransformPoint(a->originalPosition() - b->originalPosition());
  Node* hand = engine::CameraRig::Find(*world)->rightHandAnchor.get();
  HandTo(hand->position() + (target - a->node().position()));
  Frames(90);
  EXPECT_LT(glm::distance(a->node().position(), target), a->snapDistance);
  int snaps = 0;
  auto subscription = a->Snapped.Subscribe([&](PuzzlePiece*) { ++snaps; });
  platform->SimulateMouseButton(engine::MouseButton::Left, false);
  Frames(10);
  EXPECT_EQ(snaps, 1) << "the piece let go next to its neighbour snapped";
  EXPECT_GT(platform->renderer().framesDrawn(), 300);
}

}  // namespace
}  // namespace gildrave::testing
