// The desktop's cue for loose pieces beyond the sides of the view.
#include "interaction/off_view_cue.h"

#include "platform/engine/node.h"
#include "platform/engine/world.h"
#include "platform/render/components.h"
#include "platform/render/render_system.h"
#include "platform/text/label.h"
#include "puzzle/puzzle_piece.h"
#include "support/quiet_world.h"

#include <gtest/gtest.h>

namespace gildrave {
namespace {

using engine::Vec3;

TEST(OffViewCue, CountsTheLoosePiecesBeyondEachSideOfTheViewAndFollowsALook) {
  engine::World world{gildrave::testing::QuietWorldOptions(1)};
  world.AddSystem<engine::RenderSystem>();
  engine::Node* eye = world.CreateNode("MainCamera");
  eye->tag = "MainCamera";
  eye->AddComponent<engine::Camera>()->fieldOfView = 60.f;  // 16:9: about 46 degrees to each side
  auto piece = [&](float yawDegrees) {
    engine::Node* n = world.CreateNode("Piece");
    n->SetPosition(engine::Euler(0.f, yawDegrees, 0.f) * Vec3(0.f, 0.f, 2.f));
    return n->AddComponent<PuzzlePiece>();
  };
  piece(0.f);
  piece(20.f);
  piece(-60.f);
  piece(-120.f);  // behind, on the left
  piece(70.f);
  piece(-80.f)->SetEnabled(false);  // joined into another: not loose
  auto* cue = world.CreateNode("OffViewCue")->AddComponent<OffViewCue>();
  auto line = [&](const char* name) { return cue->node().Find(name)->GetComponent<engine::Label>(); };

  struct Look {
    float yaw;
    int left, right;
    const char *leftText, *rightText;
  } looks[] = {{0.f, 2, 1, "\u25c0 2", "1 \u25b6"}, {-90.f, 0, 3, nullptr, "3 \u25b6"}, {180.f, 2, 3, "\u25c0 2", "3 \u25b6"}};
  // Yaw to the right is positive, and a piece counts as beyond a side past about 46 degrees.
  // Looking along -90, the pieces at -60 and -120 are 30 degrees off and in view, while those at
  // 0, 20 and 70 lie 90, 110 and 160 degrees to the right. Looking along 180, 20 and 70 are on the
  // left, -60 and -120 on the right, and the one at 0, exactly behind, counts to the right.
  for (const Look& look : looks) {
    SCOPED_TRACE(look.yaw);
    eye->SetRotation(engine::Euler(0.f, look.yaw, 0.f));
    world.Step(1.f / 60.f);
    EXPECT_EQ(cue->left(), look.left);
    EXPECT_EQ(cue->right(), look.right);
    // A side with no pieces hides its line instead of showing 0, so the text is compared while the
    // line is shown.
    EXPECT_EQ(line("OffViewLeft")->node().activeSelf(), look.leftText != nullptr);
    if (look.leftText) {
      EXPECT_EQ(line("OffViewLeft")->text, look.leftText);
    }
    EXPECT_EQ(line("OffViewRight")->text, look.rightText);
  }
}

}  // namespace
}  // namespace gildrave
