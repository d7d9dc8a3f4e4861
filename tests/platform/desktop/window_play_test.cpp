// The game in its window (under an X server; xvfb-run in CI): a scripted mouse aims at a piece,
// pulls it in with the left button, carries it next to its neighbour and lets go, and the piece
// snaps. Skips without a display.
#include "app/puzzle_container.h"
#include "platform/desktop/desktop_hands.h"
#include "platform/desktop/desktop_platform.h"
#include "platform/gl/gl_render_backend.h"
#include "platform/render/components.h"
#include "platform/vr/camera_rig.h"
#include "platform/vr/grabbable.h"
#include "platform/vr/vr_runtime.h"
#include "puzzle/piece_manager.h"
#include "puzzle/puzzle_piece.h"
#include "store/db_util.h"
#include "support/cube_model.h"
#include "support/program_command.h"
#include "support/temp_dir.h"
#include "tools/solve_session.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <cmath>

namespace {

using namespace engine;
using gildrave::PuzzlePiece;

TEST(Window, AScriptedMousePullsAPieceNextToItsNeighbourAndItSnaps) {
  if (const std::string emulator = gildrave::testing::EmulatorName(); !emulator.empty())
    GTEST_SKIP() << "no window: the tests run under " << emulator << ", which has no GPU";
  if (!DesktopPlatform::DisplayAvailable()) GTEST_SKIP() << "no display (the CI runs this under xvfb-run)";
  setenv("LP_NUM_THREADS", "2", 0);  // the software rasteriser shares the CPUs with other tests
  gildrave::testing::TempDir dir;
  gildrave::CutData cut;
  cut.id = "halves";
  gildrave::SlicerInfo left;
  left.name = "Left";
  gildrave::SlicerVolumeInfo box;
  box.type = "box";
  box.position = Vec3(-0.2f, 0.f, 0.f);
  box.scale = Vec3(0.4f, 1.f, 1.f);
  left.volumes.push_back(box);
  cut.slicers.push_back(left);
  gildrave::DBUtil::Write(cut, dir.path() / "cut.json");
  gildrave::HeadlessPuzzle::Options o;
  o.buildModel = [](World& w) { return gildrave::testing::CubeModel(w); };
  o.cutDataPath = (dir.path() / "cut.json").string();
  o.dataFolder = dir.path();
  o.maxEdgeLength = 0.1f;
  o.randomizeInitialRotation = false;
  o.workerThreads = 2;
  gildrave::HeadlessPuzzle p(o);
  World& w = p.world();
  gildrave::CreateHeadlessHands(w);
  DesktopOptions desktop;
  desktop.audio = false;
  desktop.vsync = false;
  std::string error;
  DesktopPlatform* platform = DesktopPlatform::Open(w, desktop, &error);
  if (!platform) GTEST_SKIP() << "no window: " << error;
  ASSERT_TRUE(p.StepUntilDone());
  auto& records = p.pieceManager().puzzleTree()->pieceInfos;
  ASSERT_EQ(records.size(), 2u);
  PuzzlePiece* a = records[0]->puzzlePiece.get();
  PuzzlePiece* b = records[1]->puzzlePiece.get();
  auto& hands = *dynamic_cast<DesktopHands*>(&VrRuntime::Of(w).backend());

  // Look straight at piece A and put the pointer on it.
  const Vec3 eye = hands.headPosition;
  Vec3 toA = glm::normalize(a->node().position() - eye);
  hands.yaw = glm::degrees(std::atan2(toA.x, toA.z));
  hands.pitch = glm::degrees(std::asin(-toA.y));
  platform->SimulateMouseMove(desktop.width / 2, desktop.height / 2);
  w.StepFrames(10);
  platform->SimulateMouseButton(MouseButton::Left, true);
  Grabbable* grabbable = a->node().GetComponent<Grabbable>();
  ASSERT_TRUE(w.StepUntil([&] { return grabbable->isGrabbed(); }, 600)) << "the grip took the piece under the pointer";
  w.StepFrames(30);  // let the held piece settle on the hand

  // Where A must go to sit against B as in the model: its anchor onto B's anchor.
  const Vec3 target = a->node().position() + (b->ModelRootAnchor()->position() - a->ModelRootAnchor()->position());
  Node* handNode = CameraRig::Find(w)->rightHandAnchor.get();
  const Vec3 handTarget = handNode->position() + (target - a->node().position());
  // The pointer goes where the eye sees the hand's new place; the wheel sets its distance.
  const Quat head = Euler(hands.pitch, hands.yaw, 0.f);
  const Vec3 local = Inverse(head) * (handTarget - eye);
  const float tanHalf = std::tan(glm::radians(CameraRig::MainCameraNode(w)->GetComponent<Camera>()->fieldOfView) * 0.5f);
  const float aspect = static_cast<float>(desktop.width) / desktop.height;
  const float ndcX = local.x / local.z / (tanHalf * aspect), ndcY = local.y / local.z / tanHalf;
  platform->SimulateMouseMove(static_cast<int>(std::lround((ndcX + 1.f) / 2.f * desktop.width)),
                              desktop.height - 1 - static_cast<int>(std::lround((ndcY + 1.f) / 2.f * desktop.height)));
  platform->SimulateWheel(static_cast<int>(std::lround((glm::length(handTarget - eye) - hands.handDistance()) / hands.wheelStep)));
  w.StepFrames(90);
  EXPECT_LT(glm::distance(a->node().position(), target), a->snapDistance) << "the piece was carried next to B";
  int snaps = 0;
  auto subscription = a->Snapped.Subscribe([&](PuzzlePiece*) { ++snaps; });
  platform->SimulateMouseButton(MouseButton::Left, false);
  w.StepFrames(10);
  EXPECT_EQ(snaps, 1) << "letting go next to its neighbour snapped it";
  EXPECT_EQ(p.completions(), 1);
  EXPECT_GT(platform->renderer().framesDrawn(), 100) << "the window drew every frame";
}

}  // namespace
