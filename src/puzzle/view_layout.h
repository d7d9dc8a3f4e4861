#pragma once
// The layout of a window's player: a person at a desktop sees the puzzle through one fixed view
// and turns it only by dragging, so the laid-out pieces must all stand in that view, each apart
// from the others. The pieces stand in columns on a circle around the eye (like the headset's
// layout, whose columns stand on a circle around the player), as near as the view allows, with
// the rows centred in the view and clear of the floor. More pieces than such a wall shows stand
// in tiers: rows on the floor stepping nearer the eye, so that the view's lower part holds pieces
// too. When there are too many pieces to be seen at once even so, the columns go on around the
// circle from the farthest distance, to be found by turning the view.
#include "platform/math/math.h"

#include <vector>

namespace gildrave {

// The view the pieces are laid out for: the starting view of the desktop mode.
struct LayoutView {
  engine::Vec3 eye{0.f, 1.6f, 0.f};  // metres, in the frame the layout is given in
  float yawDegrees = 0.f;            // about the vertical; 0 looks along +z
  float pitchDegrees = 0.f;          // positive looks down
  float verticalFieldOfView = 60.f;  // degrees
  float aspect = 16.f / 9.f;         // width over height
  float floorHeight = 0.f;           // pieces stand clear above it
  // Parts of the view kept free, as fractions of its height or width: the top for the count
  // display, the bottom for the controls shown over the view.
  float topMargin = 0.14f;
  float bottomMargin = 0.16f;
  float sideMargin = 0.03f;
  float nearest = 0.9f;   // metres from the eye, the nearest the pieces stand
  float farthest = 3.5f;  // metres from the eye, the farthest
};

struct ViewLayout {
  std::vector<engine::Vec3> positions;  // the pieces' centres, in the order asked for
  float distance = 0.f;                 // horizontal distance of the columns from the eye
  int rows = 1;
  bool allInView = true;  // false: more pieces than the view holds; the rest are around it
  // Where a label over the pieces stands: above the middle column, in the view's top margin.
  engine::Vec3 labelPosition{0.f};
};

// The view's rotation (the desktop view: yaw about the vertical, then pitch).
engine::Quat LayoutViewRotation(const LayoutView& view);

// Places `count` pieces, each within a sphere of `pieceDiameter` (metres), their centres at least
// `spacing` apart, so that every one is inside the view (margins kept) when that is possible.
ViewLayout FitLayoutToView(const LayoutView& view, int count, float spacing, float pieceDiameter);

}  // namespace gildrave
