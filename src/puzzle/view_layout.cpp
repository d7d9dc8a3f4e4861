#include "puzzle/view_layout.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace gildrave {

using engine::Vec3;

namespace {

constexpr float kDegrees = 0.017453292f;
constexpr float kDistanceStep = 0.05f;
constexpr int kMostRows = 12;
constexpr float kFloorClearance = 0.02f;

// The view as the camera has it: view space x right, y up, z forward.
struct Projection {
  Vec3 eye;
  engine::Quat toView;
  float tanHalf, aspect;
  float left, right, bottom, top;  // the part of normalised device coordinates the pieces keep to

  explicit Projection(const LayoutView& v)
      : eye(v.eye),
        toView(glm::inverse(LayoutViewRotation(v))),
        tanHalf(std::tan(v.verticalFieldOfView * 0.5f * kDegrees)),
        aspect(v.aspect),
        left(-1.f + 2.f * v.sideMargin),
        right(1.f - 2.f * v.sideMargin),
        bottom(-1.f + 2.f * v.bottomMargin),
        top(1.f - 2.f * v.topMargin) {}

  // Whether all of the sphere is inside the kept part of the view. Its extremes are taken at its
  // nearest depth, where they look largest.
  bool Shows(const Vec3& centre, float radius) const {
    const Vec3 p = toView * (centre - eye);
    const float z = p.z - radius;
    if (z < 0.05f) return false;
    const float sy = z * tanHalf, sx = sy * aspect;
    return (p.x - radius) / sx >= left && (p.x + radius) / sx <= right && (p.y - radius) / sy >= bottom &&
           (p.y + radius) / sy <= top;
  }
};

// The height above the eye at which a point straight ahead, `distance` away horizontally, is seen
// at normalised device height t.
float HeightSeenAt(const LayoutView& v, float distance, float t) {
  const float p = v.pitchDegrees * kDegrees;
  const float tt = t * std::tan(v.verticalFieldOfView * 0.5f * kDegrees);
  return distance * (tt * std::cos(p) - std::sin(p)) / (std::cos(p) + tt * std::sin(p));
}

// The columns' angular step for centres `spacing` apart on a circle of radius `distance`.
float ColumnStep(float spacing, float distance) {
  return 2.f * std::asin(std::min(1.f, spacing / (2.f * distance)));
}

// The layout with `rows` rows at `distance`: columns alternate to both sides of the first one (as
// on the headset's circle), the whole centred on the view; rows centred in the kept height,
// raised when the lowest would reach the floor.
ViewLayout Place(const LayoutView& v, int count, float spacing, float pieceDiameter, int rows, float distance) {
  ViewLayout out;
  out.distance = distance;
  out.rows = rows;
  const int columns = (count + rows - 1) / rows;
  const float step = ColumnStep(spacing, distance);
  const int kMin = -(columns / 2), kMax = (columns - 1) / 2;
  const float centreK = 0.5f * static_cast<float>(kMin + kMax);
  // The rows' middle where the middle of the kept height is seen, moved down or up as far as the
  // rows need to stay within it, and up off the floor.
  const Projection projection(v);
  const float height = static_cast<float>(rows - 1) * spacing, radius = 0.5f * pieceDiameter;
  const float topY = v.eye.y + HeightSeenAt(v, distance, projection.top);
  const float bottomY = v.eye.y + HeightSeenAt(v, distance, projection.bottom);
  float lowest = v.eye.y + HeightSeenAt(v, distance, 0.5f * (projection.top + projection.bottom)) - 0.5f * height;
  lowest -= std::max(0.f, lowest + height + radius - topY);
  lowest += std::max(0.f, bottomY - (lowest - radius));
  lowest = std::max(lowest, v.floorHeight + kFloorClearance + radius);
  for (int i = 0; i < count; ++i) {
    const int c = i / rows, r = i % rows;
    const int k = c % 2 == 0 ? c / 2 : -(c + 1) / 2;
    const float angle = v.yawDegrees * kDegrees + (static_cast<float>(k) - centreK) * step;
    out.positions.push_back({v.eye.x + distance * std::sin(angle), lowest + static_cast<float>(r) * spacing,
                             v.eye.z + distance * std::cos(angle)});
  }
  const float yaw = v.yawDegrees * kDegrees;
  out.labelPosition = {v.eye.x + distance * std::sin(yaw), v.eye.y + HeightSeenAt(v, distance, 1.f - v.topMargin),
                       v.eye.z + distance * std::cos(yaw)};
  return out;
}

bool AllShown(const LayoutView& v, const ViewLayout& layout, float pieceDiameter) {
  const Projection projection(v);
  return std::all_of(layout.positions.begin(), layout.positions.end(),
                     [&](const Vec3& p) { return projection.Shows(p, 0.5f * pieceDiameter); });
}

// Rows in tiers, for more pieces than one wall of rows shows: rows standing on the floor, each
// `spacing` nearer the eye than the one behind it, so that the view's lower part (the floor)
// holds pieces too and the nearer rows are seen larger, with rows above the farthest one at
// `distance`. Those are staggered (every other one half a column aside), so that they stand only
// spacing * sqrt(3) / 2 above each other. Each row takes the columns the view shows at its own distance,
// the nearest rows first. Empty when the rows do not hold `count` pieces apart.
std::optional<ViewLayout> PlaceInTiers(const LayoutView& v, int count, float spacing, float pieceDiameter,
                                       float distance) {
  const Projection projection(v);
  const float radius = 0.5f * pieceDiameter, yaw = v.yawDegrees * kDegrees, rowStep = 0.866f * spacing;
  const float floorY = v.floorHeight + kFloorClearance + radius;
  struct Row {
    float distance, height;
    std::vector<float> columns;  // in column steps from the view's middle, the middle ones first
  };
  auto at = [&](const Row& row, float k) {
    const float angle = yaw + k * ColumnStep(spacing, row.distance);
    return Vec3(v.eye.x + row.distance * std::sin(angle), row.height, v.eye.z + row.distance * std::cos(angle));
  };
  auto shownColumns = [&](Row& row, int index) {
    const float offset = index % 2 == 0 ? 0.f : 0.5f;
    for (float k = offset; static_cast<int>(row.columns.size()) < count; k += 1.f) {
      const bool right = projection.Shows(at(row, k), radius);
      const bool left = k > 0.f && projection.Shows(at(row, -k), radius);
      if (!right && !left) break;
      if (right) row.columns.push_back(k);
      if (left) row.columns.push_back(-k);
    }
    return !row.columns.empty();
  };
  std::vector<Row> rows;
  for (int i = 0; distance - static_cast<float>(i) * spacing >= v.nearest - 1e-4f; ++i) {
    Row row{distance - static_cast<float>(i) * spacing, floorY, {}};
    if (!shownColumns(row, 0)) break;
    rows.insert(rows.begin(), std::move(row));  // nearest first
  }
  for (int j = 1;; ++j) {
    Row row{distance, floorY + static_cast<float>(j) * rowStep, {}};
    if (!shownColumns(row, j)) break;
    rows.push_back(std::move(row));
  }
  ViewLayout out;
  out.distance = distance;
  out.rows = static_cast<int>(rows.size());
  for (const Row& row : rows)
    for (float k : row.columns)
      if (static_cast<int>(out.positions.size()) < count) out.positions.push_back(at(row, k));
  if (static_cast<int>(out.positions.size()) < count) return std::nullopt;
  out.labelPosition = {v.eye.x + distance * std::sin(yaw), v.eye.y + HeightSeenAt(v, distance, 1.f - v.topMargin),
                       v.eye.z + distance * std::cos(yaw)};
  const auto& p = out.positions;
  for (size_t i = 0; i < p.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      if (glm::distance(p[i], p[j]) < spacing - 1e-3f) return std::nullopt;
  return out;
}

}  // namespace

engine::Quat LayoutViewRotation(const LayoutView& view) { return engine::Euler(view.pitchDegrees, view.yawDegrees, 0.f); }

ViewLayout FitLayoutToView(const LayoutView& view, int count, float spacing, float pieceDiameter) {
  if (count <= 0) return Place(view, 0, spacing, pieceDiameter, 1, view.nearest);
  // The nearest distance at which some number of rows shows every piece.
  std::optional<ViewLayout> best;
  for (int rows = 1; rows <= std::min(count, kMostRows); ++rows)
    for (float d = view.nearest; d <= view.farthest + 1e-4f && (!best || d < best->distance); d += kDistanceStep) {
      ViewLayout layout = Place(view, count, spacing, pieceDiameter, rows, d);
      if (!AllShown(view, layout, pieceDiameter)) continue;
      best = std::move(layout);
      break;
    }
  if (best) return *best;
  for (float d = view.nearest; d <= view.farthest + 1e-4f; d += kDistanceStep)
    if (auto tiers = PlaceInTiers(view, count, spacing, pieceDiameter, d)) return *tiers;
  // Too many to be seen at once: from the farthest distance, as many rows as the view holds (and
  // as many as keep the columns from closing the circle), the columns going on around.
  const float d = view.farthest;
  const int aroundCircle = std::max(1, static_cast<int>(6.2831855f / ColumnStep(spacing, d)));
  int rows = 1;
  while (rows < count) {
    ViewLayout column = Place(view, rows + 1, spacing, pieceDiameter, rows + 1, d);
    if (!AllShown(view, column, pieceDiameter)) break;
    ++rows;
  }
  rows = std::max(rows, (count + aroundCircle - 1) / aroundCircle);
  ViewLayout layout = Place(view, count, spacing, pieceDiameter, rows, d);
  layout.allInView = false;
  return layout;
}

}  // namespace gildrave
