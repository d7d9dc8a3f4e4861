#pragma once
// Meshes for the slicing tests and benchmarks: a procedural noise-displaced sphere and small
// readers for the glTF and PLY models of assimp-testmodels.
#include "slicing/mesh_data.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace gildrave::test_meshes {

// A closed sphere of about `diameter` metres whose radius is displaced by smooth noise, with
// normals and texture coordinates, and about `triangles` triangles in one sub-mesh.
MeshData NoiseSphere(int triangles, float diameter = 1.f, uint32_t seed = 1);

// Every triangle primitive of a .glb/.gltf file, placed by its node's world matrix, one sub-mesh
// per primitive. Nothing when the file cannot be read.
std::optional<MeshData> LoadGltf(const std::filesystem::path& path);
// An ASCII or binary little-endian PLY file (polygons fanned into triangles). Nothing when the
// file cannot be read.
std::optional<MeshData> LoadPly(const std::filesystem::path& path);

// A model of assimp-testmodels by its path under /usr/share/assimp/models.
std::filesystem::path AssimpModel(const std::string& relative);

// Surface area of all triangles, in double precision.
double SurfaceArea(const MeshData& mesh);

}  // namespace gildrave::test_meshes
