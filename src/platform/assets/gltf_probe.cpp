/*
 * Tells old, damaged or foreign files from glTF 2.0 by looking at as little as it can. WhyNotGltf2
 * takes bytes that open with the binary magic on their header alone, without looking at the JSON
 * inside. Other bytes must parse as a JSON object and are judged by the declared version, through
 * WhyNotGltf2Version if that is a string, or else by their layout.
 */
#include "platform/assets/gltf_probe.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstring>

namespace engine {

std::string WhyNotGltf2Version(std::string_view version) {
  if (version.empty() || version[0] == '2') return {};
  if (version[0] == '1') return "glTF 1.0 is not supported";
  return "glTF " + std::string(version) + " is not supported";
}

std::string WhyNotGltf2(std::string_view bytes) {
  if (bytes.size() >= 4 && bytes.substr(0, 4) == "glTF") {
    if (bytes.size() < 12) return "not a glTF file: the binary header is cut short";
    uint32_t version = 0;
    std::memcpy(&version, bytes.data() + 4, sizeof version);
    if (version == 1) return "glTF 1.0 is not supported";
    if (version != 2) return "binary glTF version " + std::to_string(version) + " is not supported";
    return {};
  }
  // Skips a UTF-8 byte order mark, so that the test for the opening brace sees the first real
  // character.
  size_t at = bytes.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  while (at < bytes.size() && std::strchr(" \t\r\n", bytes[at])) ++at;
  if (at == bytes.size() || bytes[at] != '{') return "not a glTF file (neither binary glTF nor JSON)";
  // The final false turns parse exceptions off; bad text gives a discarded value, tested next.
  const nlohmann::json json = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (json.is_discarded() || !json.is_object()) return "not a glTF file (its text is not valid JSON)";
  if (const auto asset = json.find("asset"); asset != json.end() && asset->is_object()) {
    if (const auto v = asset->find("version"); v != asset->end()) {
      if (v->is_number() && v->get<double>() < 2.0) return "glTF 1.0 is not supported";
      if (v->is_string()) return WhyNotGltf2Version(v->get<std::string>());
    }
  }
  // glTF 1.0 keeps its accessors, meshes and nodes in objects keyed by name, 2.0 in arrays.
  for (const char* key : {"accessors", "bufferViews", "buffers", "meshes", "nodes"})
    if (const auto it = json.find(key); it != json.end() && it->is_object()) return "glTF 1.0 is not supported";
  // Tested after the layout, so that a 1.0 file without an asset still gets the more exact
  // message.
  if (json.find("asset") == json.end()) return "not a glTF 2.0 file (it has no \"asset\" object)";
  return {};
}

}  // namespace engine
