/*
 * Checks the panels MenuRenderer builds: where the background and buttons land, how labels are
 * refreshed, and how a selection gets from a hand to its action. A test usually describes a panel
 * with MakeDef, creates it under the fixture's container and finds the nodes again through Items
 * and Background, which follow child order. Selected actions are passed to a function the test
 * supplies, so it decides whether they run at once or are kept for later.
 */
#include "menu_fixture.h"
#include "menus/menu_background.h"
#include "menus/menu_state.h"
#include "interaction/gd_grabber.h"
#include "platform/vr/grabber.h"
#include "platform/vr/vr_runtime.h"

#include <gtest/gtest.h>

namespace gildrave::testing {
namespace {

using engine::Node;
using engine::Vec3;
using Def = MenuRenderer::MenuDef;
using Simple = MenuRenderer::SimpleButtonDef;

void ExpectNear(const Vec3& a, const Vec3& b) {
  EXPECT_NEAR(a.x, b.x, 1e-5f);
  EXPECT_NEAR(a.y, b.y, 1e-5f);
  EXPECT_NEAR(a.z, b.z, 1e-5f);
}

// GoogleTest builds a new object for each test, so the world and container start fresh. A test
// that loops over cases has to clear the container itself.
class MenuRendererTest : public ::testing::Test, public MenuFixture {
 protected:
  // Makes buttons labelled b0, b1 and so on; selecting one appends its label to `selected`. The
  // vector is captured by pointer, so it must outlive any selection, and null means nothing is
  // recorded.
  std::vector<MenuRenderer::ButtonDefPtr> Buttons(int n, std::vector<std::string>* selected = nullptr) {
    std::vector<MenuRenderer::ButtonDefPtr> out;
    for (int i = 0; i < n; ++i)
      out.push_back(std::make_shared<Simple>(menu_templates::kItem, FixedLabel("b" + std::to_string(i)),
                                             [selected, i] {
                                               if (selected) selected->push_back("b" + std::to_string(i));
                                             }));
    return out;
  }
  // Fields not set here keep their defaults, and the geometry tests rely on that: the fifth button
  // starts a second row, so the default is four per row.
  Def MakeDef(int buttons, std::string title = "Title") {
    Def d;
    d.Container = container;
    d.Title = std::move(title);
    d.Buttons = MenuRenderer::FixedButtons(Buttons(buttons));
    return d;
  }
  // With several panels in the container the buttons run on in creation order: after a panel of
  // five, index 5 is the first button of the next one.
  std::vector<Node*> Items() const {
    std::vector<Node*> out;
    for (Node* c : container->children())
      if (c->GetComponent<MenuItem>() && !c->GetComponent<MenuBackground>()) out.push_back(c);
    return out;
  }
  MenuBackground* Background(int i = 0) const {
    int k = 0;
    // The && skips the increment for children without a background, so `k` counts backgrounds and
    // not children.
    for (Node* c : container->children())
      if (auto* b = c->GetComponent<MenuBackground>(); b && k++ == i) return b;
    return nullptr;
  }
  // Runs the action inside the selection itself, so its effect can be checked on the next line.
  MenuRenderer::ItemActionFn RunAtOnce() {
    return [](MenuRenderer::Action a) { a(); };
  }
};

// Two rows of 0.2 make 0.4; 0.2 for the title and 0.2 for margins bring the height to 0.8, and a
// gap of 0.05 gives the returned 0.85.
TEST_F(MenuRendererTest, FiveButtonPanelGeometry) {
  float next = renderer.CreateMenuPanel(MakeDef(5), RunAtOnce(), [] {});
  EXPECT_NEAR(next, 0.85f, 1e-5f);
  MenuBackground* bg = Background();
  ASSERT_NE(bg, nullptr);
  ExpectNear(bg->node().localPosition(), {-0.3f, 0.f, 0.f});
  ExpectNear(bg->block->localScale(), {0.6f, 0.8f, 1.f});
  EXPECT_FLOAT_EQ(bg->titleText->layoutWidth, 0.6f);
  EXPECT_TRUE(bg->titleText->node().activeSelf());
  EXPECT_EQ(bg->titleText->text, "Title");
  auto items = Items();
  ASSERT_EQ(items.size(), 5u);
  // Four columns 0.1 apart are centred on zero, so the first is at -(3 * 0.1) / 2 = -0.15. The
  // fifth button returns to that column, one row of 0.2 further down.
  ExpectNear(items[0]->localPosition(), {-0.15f, -0.4f, 0.f});
  ExpectNear(items[1]->localPosition(), {-0.05f, -0.4f, 0.f});
  ExpectNear(items[3]->localPosition(), {0.15f, -0.4f, 0.f});
  ExpectNear(items[4]->localPosition(), {-0.15f, -0.6f, 0.f});
}

TEST_F(MenuRendererTest, PanelShapesByTitleAndButtonCount) {
  struct Case {
    int buttons;
    std::string title;
    float height;
    float firstY;
  } cases[] = {
      {0, "T", 0.4f, 0.f},     // background only: title space and margins
      {0, "", 0.2f, 0.f},      // untitled: margins only
      {4, "", 0.4f, -0.2f},    // one full row, a title's height higher than a titled panel
      {4, "T", 0.6f, -0.4f},
      {9, "", 0.8f, -0.2f},    // three rows
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.buttons) + " buttons, title '" + c.title + "'");
    // The previous case's nodes have to be gone before the next panel is built, or Background()
    // and Items() would find the old ones first.
    MenuRenderer::ClearContainer(container);
    world->Step(0.f);
    float next = renderer.CreateMenuPanel(MakeDef(c.buttons, c.title), RunAtOnce(), [] {});
    EXPECT_NEAR(next, c.height + 0.05f, 1e-5f);
    EXPECT_NEAR(Background()->block->localScale().y, c.height, 1e-5f);
    EXPECT_EQ(Background()->titleText->node().activeSelf(), !c.title.empty());
    auto items = Items();
    ASSERT_EQ(static_cast<int>(items.size()), c.buttons);
    // Without buttons the list is empty and there is no first item to read, so firstY has no
    // meaning in those rows.
    if (c.buttons) {
      EXPECT_NEAR(items[0]->localPosition().y, c.firstY, 1e-5f);
    }
  }
}

TEST_F(MenuRendererTest, StackedPanelsStartBelowEachOther) {
  renderer.CreateMenuPanels({MakeDef(5), MakeDef(1, "")}, RunAtOnce(), [] {});
  EXPECT_NEAR(Background(1)->node().localPosition().y, -0.85f, 1e-5f);
  auto items = Items();
  ASSERT_EQ(items.size(), 6u);
  // The second panel starts 0.85 down, and its untitled first row sits another 0.2 below its top,
  // which makes -1.05.
  EXPECT_NEAR(items[5]->localPosition().y, -(0.85f + 0.1f + 0.1f), 1e-5f);
}

TEST_F(MenuRendererTest, GridLayoutIsLazyAndWrapsRows) {
  int produced = 0;
  // Starts at (1, 2) with columns 0.5 apart, rows 1 apart and two per row: index 1 lands at (1.5,
  // 2), and index 2 wraps to (1, 1).
  auto grid = MenuRenderer::GridLayout(std::vector<int>{0, 1, 2, 3, 4}, Vec3(1.f, 2.f, 0.f), 0.5f, 1.f, 2);
  std::vector<Vec3> places;
  for (auto& [item, place] : grid) {
    EXPECT_EQ(item, produced++);
    places.push_back(place);
    if (produced == 3) break;  // the rest is never produced
  }
  ASSERT_EQ(places.size(), 3u);
  ExpectNear(places[1], {1.5f, 2.f, 0.f});
  ExpectNear(places[2], {1.f, 1.f, 0.f});
}

// Each definition starts out valid and is broken in one field, which ties the exception to that
// field.
TEST_F(MenuRendererTest, InvalidDefinitionsAreRefused) {
  Def noContainer = MakeDef(1);
  noContainer.Container = nullptr;
  EXPECT_THROW(renderer.CreateMenuPanel(noContainer, RunAtOnce(), [] {}), std::invalid_argument);
  Def noColumns = MakeDef(1);
  noColumns.ItemsPerRow = 0;
  EXPECT_THROW(renderer.CreateMenuPanel(noColumns, RunAtOnce(), [] {}), std::invalid_argument);
}

TEST_F(MenuRendererTest, LabelGeneratorsOverwriteTheTemplateTextEveryFrame) {
  int calls = 0;
  std::string text = "first";
  Def d = MakeDef(0, "");
  // The explicit return type hands out a reference to `text`; without it the lambda would return a
  // copy. Both captured locals must stay alive while frames are stepped.
  auto dynamic = std::make_shared<Simple>(menu_templates::kItem, [&]() -> const std::string& {
    ++calls;
    return text;
  }, nullptr);
  // A null generator leaves the text to the template, and HasLabel() is then false even though the
  // label component exists.
  auto keeps = std::make_shared<Simple>(menu_templates::kItem, nullptr, nullptr);
  d.Buttons = MenuRenderer::FixedButtons({dynamic, keeps});
  renderer.CreateMenuPanel(d, RunAtOnce(), [] {});
  auto items = Items();
  auto* generated = items[0]->GetComponent<MenuItem>();
  auto* plain = items[1]->GetComponent<MenuItem>();
  plain->labelComponent->text = "template text";
  EXPECT_EQ(generated->labelComponent->text, "first");
  EXPECT_EQ(calls, 1);
  text = "second";
  world->Step(1.f / 90.f);
  EXPECT_EQ(generated->labelComponent->text, "second");
  EXPECT_EQ(plain->labelComponent->text, "template text");
  EXPECT_FALSE(plain->HasLabel());
  world->StepFrames(3);
  // One call on creation, one for the single step and three for the next frames make 5.
  EXPECT_EQ(calls, 5);
  // Switching the label off also stops its generator, so the count stays at 5 over the next two
  // frames.
  generated->SetLabelEnabled(false);
  text = "third";
  world->StepFrames(2);
  EXPECT_EQ(calls, 5);
  EXPECT_FALSE(generated->labelComponent->enabled());
}

TEST_F(MenuRendererTest, GrabbingAnItemSelectsItAndLeavesTheHandEmpty) {
  std::vector<std::string> selected;
  std::vector<MenuRenderer::Action> deferred;
  Def d = MakeDef(0);
  d.Buttons = MenuRenderer::FixedButtons(Buttons(3, &selected));
  renderer.CreateMenuPanel(d, [&](MenuRenderer::Action a) { deferred.push_back(std::move(a)); }, [] {});
  engine::VrRuntime::Of(*world);
  auto* hand = world->CreateNode("Hand")->AddComponent<engine::Grabber>();
  auto* item = Items()[1]->GetComponent<MenuItem>();
  int raised = 0;
  auto subscription = item->OnSelected.Subscribe([&](MenuItem&) { ++raised; });
  // The grab only serves as a press: the item raises OnSelected and is let go within this call, so
  // the hand is free again on return.
  hand->GrabAtPoint(*item, item->grabPoints.front().get());
  EXPECT_EQ(hand->grabbedObject(), nullptr);
  EXPECT_FALSE(item->isGrabbed());
  EXPECT_EQ(raised, 1);
  // The selection is deferred: nothing ran until the owner of the action runs it.
  EXPECT_TRUE(selected.empty());
  ASSERT_EQ(deferred.size(), 1u);
  deferred[0]();
  EXPECT_EQ(selected, std::vector<std::string>{"b1"});
}

TEST_F(MenuRendererTest, APressThatSelectsAnItemPullsNothing) {
  renderer.CreateMenuPanel(MakeDef(1), RunAtOnce(), [] {});
  engine::VrRuntime::Of(*world);
  auto* hand = world->CreateNode("Hand")->AddComponent<GDGrabber>();
  auto* piece = world->CreateNode("Piece")->AddComponent<engine::Grabbable>();
  auto* item = Items()[0]->GetComponent<MenuItem>();
  int selected = 0;
  auto subscription = item->OnSelected.Subscribe([&](MenuItem&) { ++selected; });
  struct Case {
    bool itemInReach;
    bool pulls;
  } cases[] = {{true, false}, {false, true}};
  // One press either selects or pulls. An item in reach takes the press and the aimed-at piece
  // stays put; with nothing in reach the same press starts the pull.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.itemInReach);
    hand->pulling = false;
    hand->pullCandidate = piece;  // a piece far away was aimed at just now
    // Stamped with the current time so that the candidate counts as freshly aimed at in both
    // passes.
    hand->pullCandidatePickedAt = world->time().time;
    if (c.itemInReach) hand->OnGrabVolumeEnter(*item->grabPoints.front());
    hand->GrabBegin();
    EXPECT_EQ(hand->pulling, c.pulls);
    EXPECT_EQ(hand->grabbedObject(), nullptr);
    // Takes the item out of reach again so that the hand does not still have it in the next pass.
    if (c.itemInReach) hand->OnGrabVolumeExit(*item->grabPoints.front());
  }
  EXPECT_EQ(selected, 1);
}

TEST_F(MenuRendererTest, CloseButtonOnlyWhenEnabled) {
  int exits = 0;
  Def closable = MakeDef(1);
  closable.DisableCloseButton = false;
  closable.SolidBackground = true;
  renderer.CreateMenuPanel(closable, RunAtOnce(), [&] { ++exits; });
  // This panel leaves SolidBackground at its default, which is why its block is expected to be
  // inactive below.
  Def fixed = MakeDef(1);
  fixed.DisableCloseButton = true;
  renderer.CreateMenuPanel(fixed, RunAtOnce(), [&] { ++exits; });
  MenuBackground* withClose = Background(0);
  MenuBackground* without = Background(1);
  EXPECT_TRUE(withClose->closeButton->node().activeSelf());
  EXPECT_TRUE(withClose->block->activeSelf());
  EXPECT_FALSE(without->closeButton->node().activeSelf());
  EXPECT_FALSE(without->block->activeSelf());
  withClose->closeButton->Select();
  EXPECT_EQ(exits, 1);
}

TEST_F(MenuRendererTest, DestroyingAPanelRemovesEveryChildOfItsContainer) {
  Def d = MakeDef(3);
  renderer.CreateMenuPanel(d, RunAtOnce(), [] {});
  // A node the renderer did not create is removed as well, so nothing that must outlast the panel
  // may be put in its container.
  world->CreateNode("PlacedByTheMenu", container);
  renderer.DestroyMenuPanel(d);
  world->Step(0.f);
  EXPECT_EQ(container->childCount(), 0);
}

TEST_F(MenuRendererTest, UnchangedLabelsAreNotWrittenAgain) {
  Def d = MakeDef(1);
  renderer.CreateMenuPanel(d, RunAtOnce(), [] {});
  auto* item = Items()[0]->GetComponent<MenuItem>();
  // The generator still returns "b0", and the item compares that with what it generated before and
  // not with the text on the label. Text written from outside therefore stays.
  item->labelComponent->text = "changed behind the item's back";
  world->StepFrames(2);
  EXPECT_EQ(item->labelComponent->text, "changed behind the item's back");
}

}  // namespace
}  // namespace gildrave::testing
