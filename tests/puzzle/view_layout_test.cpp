/*
 * Checks FitLayoutToView from the outside: a table of views, piece counts and sizes goes in, and
 * the returned positions are projected again through a separately built RenderView camera. Spacing
 * and floor clearance are judged in world space, screen limits in normalised device coordinates. A
 * second test compares the distance chosen for few and for many pieces.
 */
#include "puzzle/view_layout.h"

#include "platform/render/render_view.h"

#include <gtest/gtest.h>

namespace {

using gildrave::FitLayoutToView;
using gildrave::LayoutView;
using gildrave::ViewLayout;
using engine::Vec3;

// Where the view's camera sees a point, in normalised device coordinates (the camera's own
// projection, not the layout's).
Vec3 Seen(const LayoutView& v, const Vec3& p) {
  engine::RenderView view;
  view.position = v.eye;
  view.rotation = engine::Euler(v.pitchDegrees, v.yawDegrees, 0.f);
  view.projection = engine::RenderView::Perspective(v.verticalFieldOfView, v.aspect, 0.05f, 100.f);
  const engine::Vec4 clip = view.ViewProjection() * engine::Vec4(p, 1.f);
  // The division by w turns clip coordinates into device coordinates, where the screen runs from
  // -1 to 1 in x and y.
  return Vec3(clip) / clip.w;
}

TEST(ViewLayout, EveryPieceStandsApartAboveTheFloorAndInTheViewWhenItHoldsThem) {
  LayoutView desk;  // the desktop's start: a seated eye 15 cm back, looking 22 degrees down
  desk.eye = {0.f, 1.6f, -0.15f};
  desk.pitchDegrees = 22.f;
  LayoutView turned = desk;
  turned.yawDegrees = 90.f;
  turned.eye = {2.f, 1.6f, 5.f};
  LayoutView narrow = desk;
  narrow.aspect = 4.f / 3.f;
  struct Case {
    const char* what;
    LayoutView view;
    int count;
    float spacing, diameter;
    bool allInView;
  } cases[] = {
      {"one piece", desk, 1, 0.5f, 0.4f, true},
      {"a crate in four", desk, 4, 0.75f, 0.7f, true},
      {"an engine in six", desk, 6, 0.72f, 0.67f, true},
      {"twelve small pieces", desk, 12, 0.3f, 0.25f, true},
      {"a view turned and moved", turned, 6, 0.72f, 0.67f, true},
      {"a narrower window", narrow, 6, 0.72f, 0.67f, true},
      {"thirty small pieces of a large model", desk, 30, 0.7f, 0.3f, true},
      {"more than the view holds", desk, 24, 0.72f, 0.67f, false},
      {"two hundred", desk, 200, 0.3f, 0.25f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ViewLayout layout = FitLayoutToView(c.view, c.count, c.spacing, c.diameter);
    ASSERT_EQ(layout.positions.size(), static_cast<size_t>(c.count));
    EXPECT_EQ(layout.allInView, c.allInView);
    // Spacing is measured between centres, while floor and screen limits apply to the sphere's
    // surface, hence the radius.
    const float r = 0.5f * c.diameter;
    for (size_t i = 0; i < layout.positions.size(); ++i) {
      const Vec3& p = layout.positions[i];
      EXPECT_GE(p.y - r, c.view.floorHeight) << "piece " << i << " in the floor";
      for (size_t j = 0; j < i; ++j)
        EXPECT_GE(glm::distance(p, layout.positions[j]), c.spacing - 1e-3f) << "pieces " << j << " and " << i;
      // A layout that overflows the view is excused from the screen checks only; its count, floor
      // clearance, spacing and label position are still tested.
      if (!c.allInView) continue;
      // The sphere's extremes along the camera's axes, all on the screen, below the top margin.
      const engine::Quat look = engine::Euler(c.view.pitchDegrees, c.view.yawDegrees, 0.f);
      for (const Vec3& axis : {Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1)})
        for (float side : {-1.f, 1.f}) {
          const Vec3 ndc = Seen(c.view, p + look * axis * (side * r));
          EXPECT_LE(std::abs(ndc.x), 1.f) << "piece " << i;
          EXPECT_GE(ndc.y, -1.f) << "piece " << i;
          // Device y covers 2 units over the full height, so a margin given as a fraction of the
          // height counts double: a margin of 0.1 would put the limit at 1 - 0.2 = 0.8.
          EXPECT_LE(ndc.y, 1.f - 2.f * c.view.topMargin) << "piece " << i;
          EXPECT_LT(ndc.z, 1.f);
        }
    }
    // The label stands in the top margin, above the pieces.
    const Vec3 label = Seen(c.view, layout.labelPosition);
    EXPECT_GT(label.y, 1.f - 2.f * c.view.topMargin);
    EXPECT_LT(label.y, 1.f);
    // The label may sit slightly off centre, by at most 2.5 percent of the screen's width.
    EXPECT_LT(std::abs(label.x), 0.05f);
  }
}

TEST(ViewLayout, FewPiecesStandNearerThanMany) {
  LayoutView desk;
  desk.pitchDegrees = 22.f;
  const float two = FitLayoutToView(desk, 2, 0.5f, 0.45f).distance;
  const float twelve = FitLayoutToView(desk, 12, 0.5f, 0.45f).distance;
  EXPECT_LT(two, twelve);
  EXPECT_GE(two, desk.nearest);
  EXPECT_LE(twelve, desk.farthest);
}

}  // namespace
