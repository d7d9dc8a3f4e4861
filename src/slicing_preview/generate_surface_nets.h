#pragma once
// GenerateSurfaceNets: shows one slicer template as a mesh. It samples the template's SDF on a
// regular grid inside a box of its node's frame and extracts the surface where the SDF equals
// `threshold` with the naive surface-nets method (one vertex per cell that the surface crosses,
// at the mean of the edge crossings; one quad per crossed cell edge). The mesh, "field mesh", is
// rebuilt whenever the chosen template index changes or the settings are marked dirty.
#include "platform/engine/component.h"
#include "platform/math/math.h"
#include "platform/render_data/material.h"
#include "platform/render_data/mesh.h"
#include "slicing/sdf.h"
#include "slicing/slicer_template_source.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace gildrave {

class GenerateSurfaceNets : public engine::Component {
 public:
  struct Voxel {
    int32_t vertexIndex = -1;
    engine::Vec3 vertexPosition{0.f};
    bool isOnSurface = false;
    int32_t voxelEdgeMask = 0;
    int32_t cornerMask = 0;
  };
  struct sample {
    engine::Vec3 point{0.f};
    float value = 0.f;
  };

  // ---- scene settings
  std::shared_ptr<SlicerTemplateSource> slicerTemplateDB;
  int32_t slicerIndex = 0;
  int32_t loadedSlicerIndex = -1;
  float slicerScale = 1.f;
  // The surface shown is where the SDF equals this (0: the slicer's own surface).
  float threshold = 0.25f;
  float samplesPerMeter = 1.f;
  // The sampled region in this node's frame.
  engine::Bounds sampleSpace;
  engine::MaterialPtr material;

  // ---- state
  std::vector<int32_t> buffer;  // vertex indices of two z slices, 4096 entries at first
  bool isDirty = true;          // set it after changing the settings
  std::vector<Voxel> voxels;    // res.x * res.y * res.z cells, x fastest
  std::vector<engine::Vec3> vertices;
  std::vector<engine::Vec3> newVertices;
  std::vector<int32_t> triangles;
  std::array<int32_t, 256> edgeTable{};
  std::array<int32_t, 24> cubeEdges{};
  std::array<engine::Vec3, 8> voxelCornerOffsets{
      {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}}};
  SDF sdf;

  GenerateSurfaceNets();

  // Grid points per axis: size × samplesPerMeter, rounded with halves to even.
  std::array<int, 3> sampleResolution() const;
  // The position of grid point (x, y, z) in this node's frame.
  engine::Vec3 GridPoint(int x, int y, int z) const;
  Voxel& voxel(int x, int y, int z);

  void GenerateCubeEdgesTable();
  void GenerateIntersectionTable();
  void Clear();
  void UpdateMesh();
  void CalculateVertexPositions();
  void ComputeMesh();
  // The mesh on display.
  const engine::MeshPtr& fieldMesh() const { return fieldMesh_; }

  void Start() override;
  void Update() override;

 private:
  std::array<int, 3> res_{0, 0, 0};
  engine::MeshPtr fieldMesh_;
};

}  // namespace gildrave
