/*
 * Turns the chosen slicer template into a mesh, rebuilding it from Update when the index or the
 * dirty flag asks for it. Start fills the edge tables and attaches the mesh, which has to happen
 * before the first rebuild. UpdateMesh then runs three steps in fixed order: Clear sizes the grid
 * from the current settings, CalculateVertexPositions samples the SDF and stores a corner mask and
 * a vertex per cell, and ComputeMesh joins those vertices into triangles. The steps communicate
 * through voxels and res_, so a changed setting takes effect only at the next Clear.
 */
#include "slicing_preview/generate_surface_nets.h"

#include "platform/engine/node.h"
#include "platform/engine/world.h"
#include "platform/render/components.h"

#include <algorithm>
#include <exception>

namespace gildrave {

using engine::Vec3;

GenerateSurfaceNets::GenerateSurfaceNets() { Clear(); }

std::array<int, 3> GenerateSurfaceNets::sampleResolution() const {
  const Vec3 size = sampleSpace.size();
  return {engine::RoundToInt(size.x * samplesPerMeter), engine::RoundToInt(size.y * samplesPerMeter),
          engine::RoundToInt(size.z * samplesPerMeter)};
}

Vec3 GenerateSurfaceNets::GridPoint(int x, int y, int z) const {
  const Vec3 size = sampleSpace.size();
  // The step is size / res_ on each axis: a 2 m side at 4 samples per metre gives 8 points, 0.25 m
  // apart.
  return sampleSpace.min() + Vec3(size.x * static_cast<float>(x) / static_cast<float>(res_[0]),
                                  size.y * static_cast<float>(y) / static_cast<float>(res_[1]),
                                  size.z * static_cast<float>(z) / static_cast<float>(res_[2]));
}

GenerateSurfaceNets::Voxel& GenerateSurfaceNets::voxel(int x, int y, int z) {
  return voxels[static_cast<size_t>(x + res_[0] * (y + res_[1] * z))];
}

// Corner numbers hold x, y and z in bits 0, 1 and 2, so flipping one bit walks along one edge, and
// p > j lists it once. The first three edges are 0-1, 0-2 and 0-4, the x, y and z edges at corner
// 0; ComputeMesh relies on that order.
void GenerateSurfaceNets::GenerateCubeEdgesTable() {
  int k = 0;
  for (int j = 0; j < 8; ++j)
    for (int a = 1; a <= 4; a <<= 1) {
      const int p = j ^ a;
      if (p > j) {
        cubeEdges[static_cast<size_t>(k++)] = j;
        cubeEdges[static_cast<size_t>(k++)] = p;
      }
    }
}

void GenerateSurfaceNets::GenerateIntersectionTable() {
  for (int mask = 0; mask < 256; ++mask) {
    int edges = 0;
    for (int e = 0; e < 24; e += 2) {
      const bool a = (mask & (1 << cubeEdges[static_cast<size_t>(e)])) != 0;
      const bool b = (mask & (1 << cubeEdges[static_cast<size_t>(e + 1)])) != 0;
      // An edge is crossed when its ends lie on different sides. Mask 1, corner 0 alone, gives
      // edges 0, 1 and 2, so the entry is 7.
      if (a != b) edges |= 1 << (e >> 1);
    }
    edgeTable[static_cast<size_t>(mask)] = edges;
  }
}

void GenerateSurfaceNets::Clear() {
  res_ = sampleResolution();
  // Negative counts become zero, which leaves an empty grid that the loops skip.
  const long long cells = 1LL * std::max(res_[0], 0) * std::max(res_[1], 0) * std::max(res_[2], 0);
  voxels.assign(static_cast<size_t>(cells), Voxel{});
  vertices.clear();
  newVertices.clear();
  triangles.clear();
}

void GenerateSurfaceNets::Start() {
  if (slicerTemplateDB) slicerTemplateDB->Refresh();
  GenerateCubeEdgesTable();
  GenerateIntersectionTable();
  fieldMesh_ = std::make_shared<engine::Mesh>("field mesh");
  node().AddComponent<engine::MeshFilter>()->mesh = fieldMesh_;
  node().AddComponent<engine::MeshRenderer>()->SetMaterial(material);
}

void GenerateSurfaceNets::Update() {
  if (slicerIndex < 0 || (slicerIndex == loadedSlicerIndex && !isDirty)) return;
  if (!slicerTemplateDB) return;
  const auto& list = slicerTemplateDB->templates();
  // Returns without marking the index as loaded, so it is tried again each frame until the list is
  // long enough.
  if (static_cast<size_t>(slicerIndex) >= list.size()) return;
  const SlicerTemplateInfo& t = list[static_cast<size_t>(slicerIndex)];
  try {
    // If building the SDF throws, UpdateMesh has not run yet and the previous mesh stays on
    // display.
    sdf = t.InverseTransform(node(), Vec3(0.f), engine::QuatIdentity(), slicerScale).BuildSDF();
    UpdateMesh();
  } catch (const std::exception& e) {
    // Tried once per change of template or settings, not every frame.
    world().log().Error("[GenerateSurfaceNets] Cannot show template {0}: {1}", t.id, e.what());
  }
  isDirty = false;
  loadedSlicerIndex = slicerIndex;
}

void GenerateSurfaceNets::UpdateMesh() {
  Clear();
  CalculateVertexPositions();
  ComputeMesh();
  if (!fieldMesh_) fieldMesh_ = std::make_shared<engine::Mesh>("field mesh");
  engine::Mesh& mesh = *fieldMesh_;
  mesh.Clear();
  if (newVertices.size() > 65535) mesh.SetIndexFormat(engine::IndexFormat::UInt32);
  mesh.SetVertices(newVertices);
  mesh.SetSubMeshCount(1);
  mesh.SetTriangles(std::vector<int>(triangles.begin(), triangles.end()), 0);
  mesh.RecalculateNormals();
  mesh.RecalculateBounds();
}

void GenerateSurfaceNets::CalculateVertexPositions() {
  // Stops one short of the resolution because each cell also reads the grid points at +1.
  for (int x = 0; x < res_[0] - 1; ++x)
    for (int y = 0; y < res_[1] - 1; ++y)
      for (int z = 0; z < res_[2] - 1; ++z) {
        Voxel& cell = voxel(x, y, z);
        cell.isOnSurface = false;
        cell.voxelEdgeMask = 0;
        cell.vertexIndex = -1;
        cell.cornerMask = 0;
        std::array<Vec3, 8> points;
        std::array<float, 8> values;
        int mask = 0;
        for (int c = 0; c < 8; ++c) {
          const Vec3& o = voxelCornerOffsets[static_cast<size_t>(c)];
          // The corner is the neighbouring grid point in the offset's direction.
          points[static_cast<size_t>(c)] =
              GridPoint(x + static_cast<int>(o.x), y + static_cast<int>(o.y), z + static_cast<int>(o.z));
          values[static_cast<size_t>(c)] = sdf(points[static_cast<size_t>(c)]);
          if (values[static_cast<size_t>(c)] > threshold) mask |= 1 << c;
        }
        // All corners on one side means no vertex. Any other mask has at least one crossed edge,
        // so the division by `crossings` below is never by zero.
        if (mask == 0 || mask == 255) continue;
        const int edges = edgeTable[static_cast<size_t>(mask)];
        Vec3 sum(0.f);
        int crossings = 0;
        for (int e = 0; e < 12; ++e) {
          if (!(edges & (1 << e))) continue;
          const size_t a = static_cast<size_t>(cubeEdges[static_cast<size_t>(2 * e)]);
          const size_t b = static_cast<size_t>(cubeEdges[static_cast<size_t>(2 * e + 1)]);
          // Linear interpolation along the edge: threshold 0.25 between values 0 and 1 gives t =
          // 0.25. The clamp keeps rounding from pushing the point off the edge.
          const float t = std::clamp((threshold - values[a]) / (values[b] - values[a]), 0.f, 1.f);
          sum += points[a] + (points[b] - points[a]) * t;
          ++crossings;
        }
        cell.vertexPosition = sum / static_cast<float>(crossings);
        cell.isOnSurface = true;
        cell.voxelEdgeMask = edges;
        // Indexes `vertices`, filled here with z fastest. Triangles use positions in newVertices
        // instead, which ComputeMesh fills with x fastest.
        cell.vertexIndex = static_cast<int32_t>(vertices.size());
        cell.cornerMask = mask;
        vertices.push_back(cell.vertexPosition);
      }
}

void GenerateSurfaceNets::ComputeMesh() {
  // Buffer strides for one step in x, y and z. Each slice has a spare row and column, and the
  // buffer holds two slices.
  std::array<int, 3> R{1, res_[0] + 1, (res_[0] + 1) * (res_[1] + 1)};
  if (buffer.size() < 4096) buffer.resize(4096);
  if (static_cast<int>(buffer.size()) < 2 * R[2]) buffer.resize(static_cast<size_t>(2 * R[2]));
  int flag = 1;
  int x[3];
  // Slices alternate between the halves of the buffer. Negating R[2] along with the flag makes m -
  // R[2] land on the previous slice in either half.
  for (x[2] = 0; x[2] < res_[2] - 1; ++x[2], flag ^= 1, R[2] = -R[2]) {
    int m = (res_[0] + 1) * (1 + flag * (res_[1] + 1)) + 1;
    for (x[1] = 0; x[1] < res_[1] - 1; ++x[1], m += 2)
      for (x[0] = 0; x[0] < res_[0] - 1; ++x[0], ++m) {
        const Voxel& cell = voxel(x[0], x[1], x[2]);
        const int mask = cell.cornerMask;
        if (mask == 0 || mask == 255) continue;
        buffer[static_cast<size_t>(m)] = static_cast<int32_t>(newVertices.size());
        newVertices.push_back(cell.vertexPosition);
        const int edges = edgeTable[static_cast<size_t>(mask)];
        // Only the three edges at corner 0 are handled, so neighbouring cells do not emit the same
        // quad again.
        for (int i = 0; i < 3; ++i) {
          if (!(edges & (1 << i))) continue;
          const int u = (i + 1) % 3, v = (i + 2) % 3;
          // The quad needs the cells one step back in u and v. They share the crossed edge, so
          // their buffer entries are already written; on the grid's border they do not exist, and
          // the surface stays open there.
          if (x[u] == 0 || x[v] == 0) continue;
          const int du = R[static_cast<size_t>(u)], dv = R[static_cast<size_t>(v)];
          auto at = [&](int k) { return buffer[static_cast<size_t>(k)]; };
          // Picks the winding so that (b - a) × (c - a) points towards the side above the
          // threshold.
          if (mask & 1)
            triangles.insert(triangles.end(),
                             {at(m), at(m - du - dv), at(m - du), at(m), at(m - dv), at(m - du - dv)});
          else
            triangles.insert(triangles.end(),
                             {at(m), at(m - du - dv), at(m - dv), at(m), at(m - du), at(m - du - dv)});
        }
      }
  }
}

}  // namespace gildrave
