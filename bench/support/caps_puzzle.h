#pragma once
// The benchmarks' laid-out 200-piece puzzle: a 20,000-triangle textured sphere (bench::SphereMesh)
// cut by 199 spherical caps, its cut file written into `dir`.
#include "app/puzzle_container.h"
#include "platform/engine/node.h"
#include "platform/render/components.h"
#include "puzzle/piece_manager.h"
#include "puzzle/puzzle_piece.h"
#include "store/db_util.h"
#include "support/sphere_mesh.h"

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

namespace gildrave::bench {

// A textured sphere of about `triangles` triangles, 1 m across, one part, skinnable material;
// `bump` roughens its surface (bench::SphereMesh).
inline engine::Node* TexturedSphere(engine::World& w, int triangles, float bump = 0.f) {
  engine::MeshPtr mesh = SphereMesh(triangles, bump);
  auto tex = std::make_shared<engine::Texture>();
  tex->width = tex->height = 64;
  for (int i = 0; i < 64 * 64; ++i) tex->pixels.insert(tex->pixels.end(), {uint8_t(i * 7), 160, uint8_t(i / 16), 255});
  auto mat = std::make_shared<engine::Material>();
  mat->SetTexture(engine::Material::kMainTex, tex);
  mat->SetFloat("_Gildrave_Piece_Skinning", 0.f);
  engine::Node* root = w.CreateNode("TexturedSphere");
  engine::Node* part = w.CreateNode("Sphere", root);
  part->AddComponent<engine::MeshFilter>()->mesh = mesh;
  part->AddComponent<engine::MeshRenderer>()->SetMaterial(mat);
  return root;
}

inline HeadlessPuzzle::Options CapsPuzzleOptions(const std::filesystem::path& dir, bool skinning) {
  HeadlessPuzzle::Options o;
  o.buildModel = [](engine::World& w) { return TexturedSphere(w, 20000); };
  o.maxEdgeLength = 1.f;
  o.enableSkinning = skinning;
  o.dataFolder = dir;
  CutData cut;
  cut.id = "caps";
  for (int i = 0; i < 199; ++i) {
    float y = 1.f - 2.f * (static_cast<float>(i) + 0.5f) / 199.f;
    float r = std::sqrt(1.f - y * y), a = 2.39996323f * static_cast<float>(i);
    SlicerInfo sl;
    sl.name = "Cap" + std::to_string(i);
    SlicerVolumeInfo v;
    v.type = "sphere";
    v.position = engine::Vec3(r * std::cos(a), y, r * std::sin(a)) * 0.5f;
    v.scale = engine::Vec3(0.1f);
    sl.volumes.push_back(v);
    cut.slicers.push_back(sl);
  }
  DBUtil::Write(cut, dir / "cut200.json");
  o.cutDataPath = (dir / "cut200.json").string();
  return o;
}

// The middle of the laid-out pieces (where the benchmarks look from the player's place).
inline engine::Vec3 LaidOutCentre(HeadlessPuzzle& p) {
  auto& records = p.pieceManager().puzzleTree()->pieceInfos;
  engine::Vec3 centre(0.f);
  for (auto& r : records) centre += r->puzzlePiece->node().position();
  return centre / static_cast<float>(records.size());
}

}  // namespace gildrave::bench
