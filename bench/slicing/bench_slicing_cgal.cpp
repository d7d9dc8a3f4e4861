// Peer: the same meshes cut by CGAL's Polygon_mesh_processing::clip, inside and outside, by the
// same volumes given as closed meshes (a subdivided icosahedron for a sphere, twelve triangles for
// a box). Each case runs once and reports its time, or the reason CGAL refused the input.
// Built only when CGAL is installed: it takes about a minute and 2 GB to compile.
#include "slicing/mesh_data.h"
#include "slicing/slicer_volume_info.h"

#include "bench_inputs.h"
#include "test_meshes.h"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/clip.h>
#include <CGAL/Polygon_mesh_processing/orientation.h>
#include <CGAL/Surface_mesh.h>

#include <cfloat>
#include <chrono>
#include <cstdio>
#include <map>
#include <tuple>
#include <string>
#include <vector>

namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using Mesh = CGAL::Surface_mesh<K::Point_3>;
namespace PMP = CGAL::Polygon_mesh_processing;
using engine::Vec3;
using gildrave::MeshData;
using gildrave::SlicerVolumeInfo;

using gildrave::bench_inputs::Centred;

// Every sub-mesh in one surface, with vertices at the same position welded (texture seams);
// faces that would make it non-manifold are left out (counted).
Mesh ToSurface(const MeshData& m, size_t& dropped) {
  Mesh out;
  std::vector<Mesh::Vertex_index> vs;
  vs.reserve(m.vertices.size());
  std::map<std::tuple<float, float, float>, Mesh::Vertex_index> welded;
  for (const Vec3& v : m.vertices) {
    auto [it, added] = welded.try_emplace({v.x, v.y, v.z}, Mesh::Vertex_index());
    if (added) it->second = out.add_vertex(K::Point_3(v.x, v.y, v.z));
    vs.push_back(it->second);
  }
  dropped = 0;
  for (const auto& tris : m.subMeshes)
    for (size_t i = 0; i + 2 < tris.size(); i += 3) {
      if (tris[i] == tris[i + 1] || tris[i + 1] == tris[i + 2] || tris[i] == tris[i + 2] ||
          out.add_face(vs[tris[i]], vs[tris[i + 1]], vs[tris[i + 2]]) == Mesh::null_face())
        ++dropped;
    }
  return out;
}

Mesh VolumeMesh(const SlicerVolumeInfo& v) {
  MeshData shape;
  if (v.type == "box") {
    for (int i = 0; i < 8; ++i) shape.vertices.push_back({(i & 1) ? 0.5f : -0.5f, (i & 2) ? 0.5f : -0.5f, (i & 4) ? 0.5f : -0.5f});
    shape.subMeshes = {{0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4, 2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5}};
  } else {
    shape = gildrave::test_meshes::NoiseSphere(800, 1.f, 0);
    for (Vec3& p : shape.vertices) p = glm::normalize(p) * 0.5f;
  }
  const engine::Mat4 m = engine::TRS(v.position, v.rotation, v.scale);
  for (Vec3& p : shape.vertices) p = engine::TransformPoint(m, p);
  size_t dropped = 0;
  Mesh out = ToSurface(shape, dropped);
  if (!PMP::is_outward_oriented(out)) PMP::reverse_face_orientations(out);
  return out;
}

// The volumes of bench_slicing's two slicers.
std::vector<SlicerVolumeInfo> Slicer(int which) { return gildrave::bench_inputs::SlicerVolumes(which); }

}  // namespace

int main() {
  struct Input {
    const char* name;
    MeshData mesh;
  };
  std::vector<Input> inputs;
  inputs.push_back({"sphere100k", Centred(gildrave::test_meshes::NoiseSphere(100000))});
  inputs.push_back({"sphere1M", Centred(gildrave::test_meshes::NoiseSphere(1000000))});
  if (auto e = gildrave::test_meshes::LoadGltf(
          gildrave::test_meshes::AssimpModel("glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb")))
    inputs.push_back({"2CylinderEngine", Centred(std::move(*e))});
  std::printf("%-16s %-11s %12s %12s  %s\n", "mesh", "slicer", "triangles", "clip ms", "result");
  for (const Input& in : inputs) {
    for (int slicer = 0; slicer < 2; ++slicer) {
      size_t dropped = 0;
      const Mesh source = ToSurface(in.mesh, dropped);
      std::vector<Mesh> volumes;
      for (const SlicerVolumeInfo& v : Slicer(slicer)) volumes.push_back(VolumeMesh(v));
      const auto t0 = std::chrono::steady_clock::now();
      std::string result = "ok";
      try {
        // Inside: the mesh clipped by each volume; outside: clipped by every reversed volume.
        for (const Mesh& vol : volumes) {
          Mesh inside = source;
          Mesh clipper = vol;
          PMP::clip(inside, clipper, CGAL::parameters::throw_on_self_intersection(true));
        }
        Mesh outside = source;
        for (const Mesh& vol : volumes) {
          Mesh clipper = vol;
          PMP::reverse_face_orientations(clipper);
          PMP::clip(outside, clipper, CGAL::parameters::throw_on_self_intersection(true));
        }
      } catch (const std::exception& e) {
        result = std::string("refused: ") + e.what();
      }
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      std::printf("%-16s %-11s %12lld %12.1f  %s%s\n", in.name, slicer == 0 ? "oneSphere" : "tenVolumes",
                  static_cast<long long>(in.mesh.triangleCount()), ms, result.c_str(),
                  dropped ? (" (" + std::to_string(dropped) + " non-manifold faces left out)").c_str() : "");
      std::fflush(stdout);
    }
  }
  return 0;
}
