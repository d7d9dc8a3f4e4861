#pragma once
// What a glTF file (.gltf or .glb) holds, counted from its JSON directly, so that tests compare
// what they import with the file itself instead of with numbers copied from today's package.
// Include it only in test sources that need it: it brings in nlohmann JSON.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace gildrave::testing {

struct GltfCounts {
  size_t meshes = 0;
  size_t meshNodes = 0;           // nodes of the default scene that draw a mesh
  int64_t vertices = 0;           // of all meshes, each once
  int64_t triangles = 0;          // of all meshes, each once (triangle-list primitives)
  int64_t drawnTriangles = 0;     // summed over the mesh nodes of the default scene
  size_t firstSkinJoints = 0;     // joints of the first skin
};

inline GltfCounts CountGltf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string text = bytes;
  if (bytes.size() >= 20 && bytes.compare(0, 4, "glTF") == 0) {  // header, then the JSON chunk
    uint32_t length = 0;
    std::memcpy(&length, bytes.data() + 12, 4);
    text = bytes.substr(20, length);
  }
  const nlohmann::json j = nlohmann::json::parse(text);
  GltfCounts c;
  const auto& accessors = j.value("accessors", nlohmann::json::array());
  std::vector<int64_t> meshTriangles;
  for (const auto& mesh : j.value("meshes", nlohmann::json::array())) {
    int64_t tris = 0;
    for (const auto& p : mesh.at("primitives")) {
      const int64_t positions = accessors.at(p.at("attributes").at("POSITION").get<size_t>()).at("count");
      c.vertices += positions;
      if (p.value("mode", 4) != 4) continue;
      tris += (p.contains("indices") ? accessors.at(p["indices"].get<size_t>()).at("count").get<int64_t>() : positions) / 3;
    }
    meshTriangles.push_back(tris);
    c.triangles += tris;
  }
  c.meshes = meshTriangles.size();
  const auto& nodes = j.value("nodes", nlohmann::json::array());
  std::vector<size_t> open;
  const auto& scenes = j.value("scenes", nlohmann::json::array());
  if (!scenes.empty())
    for (const auto& n : scenes.at(j.value("scene", 0)).value("nodes", nlohmann::json::array()))
      open.push_back(n.get<size_t>());
  while (!open.empty()) {
    const auto& node = nodes.at(open.back());
    open.pop_back();
    if (node.contains("mesh")) {
      ++c.meshNodes;
      c.drawnTriangles += meshTriangles.at(node["mesh"].get<size_t>());
    }
    for (const auto& child : node.value("children", nlohmann::json::array())) open.push_back(child.get<size_t>());
  }
  const auto& skins = j.value("skins", nlohmann::json::array());
  if (!skins.empty()) c.firstSkinJoints = skins[0].at("joints").size();
  return c;
}

}  // namespace gildrave::testing
