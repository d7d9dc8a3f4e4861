#pragma once
// Materials, textures and the shader registry. Shaders are known by name; a material names its
// shader and carries float, vector, texture and matrix properties and a set of keywords. Copying
// a material gives an independent material (what a renderer's per-object material copy is).
#include "platform/math/math.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

enum class TextureFormat { RGBA8 };
enum class FilterMode { Point, Bilinear, Trilinear };
// What a texture shows outside its 0..1 coordinates: itself again, its edge, or itself mirrored.
enum class WrapMode { Repeat, Clamp, Mirror };

class Texture {
 public:
  std::string name;
  int width = 0;
  int height = 0;
  TextureFormat format = TextureFormat::RGBA8;
  // Row-major RGBA8, bottom row first as GL expects, width * height * 4 bytes.
  std::vector<uint8_t> pixels;
  // Whether the texture is drawn with its alpha channel (set by the loader).
  bool hasAlpha = false;
  // Bumped by whoever changes the pixels, so that renderers upload them again.
  uint64_t version = 0;
  // Sampling: filtering between texels and mip levels, and the anisotropic level (1: none).
  FilterMode filterMode = FilterMode::Bilinear;
  int anisoLevel = 1;
  WrapMode wrapU = WrapMode::Repeat;
  WrapMode wrapV = WrapMode::Repeat;
  // The file bytes the pixels were decoded from (PNG or JPEG) with their MIME type, set by the
  // loader. They stand for the pixels while `version` is still `encodedVersion`: an exporter then
  // writes them as they are instead of encoding the pixels again.
  std::shared_ptr<const std::vector<uint8_t>> encoded;
  std::string encodedMimeType;
  uint64_t encodedVersion = 0;
  bool EncodedIsCurrent() const { return encoded && !encoded->empty() && encodedVersion == version; }
};
using TexturePtr = std::shared_ptr<Texture>;

struct Shader {
  std::string name;
  // Keywords that the shader understands (others are ignored by the backend).
  std::set<std::string> keywords;
};

class ShaderRegistry {
 public:
  ShaderRegistry();
  void Register(Shader shader);
  // The shader of that name, or nullptr.
  const Shader* Find(const std::string& name) const;
  std::vector<std::string> Names() const;

  // Always registered: the fallback for materials without a (known) shader.
  static constexpr const char* kDefaultShader = "Gildrave/Lit";

 private:
  std::map<std::string, Shader> shaders_;
};

// How a material's map reads a mesh's texture coordinates: the channel, and the affine map of
// its texture transform in the mesh's frame (v up, as meshes store it). Applied to (u, v, 1).
struct MapCoordinates {
  int channel = 0;
  glm::mat3 transform{1.f};
};

// The names of a map's properties (see the map properties of Material), made once for code that
// reads them every frame.
struct MapProperties {
  explicit MapProperties(std::string mapName);
  std::string map, texCoord, st, rotation;
};

class Material {
 public:
  Material() = default;
  explicit Material(std::string shaderName) : shader(std::move(shaderName)) {}

  std::string name;
  std::string shader = ShaderRegistry::kDefaultShader;
  int renderQueue = 2000;
  // The shader object the material is bound to; none for the application's shader of its name.
  // Content loading binds materials that came inside a bundle to that bundle's shader objects,
  // which live as long as the world that loaded them. A copy keeps the binding.
  const Shader* boundShader = nullptr;
  // Extensions of the file's material that are kept but not drawn, by name: their JSON text
  // (see platform/assets/gltf_material_extensions.h for the textures they refer to).
  std::map<std::string, std::string> extensions;

  void SetFloat(const std::string& prop, float v) { floats_[prop] = v; }
  // A property's handle: a hash of its name, the same in every material and every run, for
  // code that writes one property every frame. SetFloat by handle sets a float property that
  // the material already has and returns whether it had one.
  static int32_t PropertyToID(std::string_view prop);
  bool SetFloat(int32_t propertyId, float v);
  void SetVector(const std::string& prop, const Vec4& v) { vectors_[prop] = v; }
  void SetColor(const std::string& prop, const Vec4& v) { vectors_[prop] = v; }
  void SetTexture(const std::string& prop, TexturePtr t) { textures_[prop] = std::move(t); }
  void SetMatrix(const std::string& prop, const Mat4& m) { matrices_[prop] = m; }
  float GetFloat(const std::string& prop, float fallback = 0.f) const;
  Vec4 GetVector(const std::string& prop, const Vec4& fallback = Vec4(0.f)) const;
  TexturePtr GetTexture(const std::string& prop) const;
  std::optional<Mat4> GetMatrix(const std::string& prop) const;
  bool HasFloat(const std::string& prop) const { return floats_.count(prop) > 0; }
  bool HasProperty(const std::string& prop) const;
  // The channel and texture transform of a map.
  MapCoordinates MapCoordinatesOf(const MapProperties& map) const;

  void EnableKeyword(const std::string& k) { keywords_.insert(k); }
  void DisableKeyword(const std::string& k) { keywords_.erase(k); }
  bool IsKeywordEnabled(const std::string& k) const { return keywords_.count(k) > 0; }
  const std::set<std::string>& keywords() const { return keywords_; }

  const std::map<std::string, float>& floats() const { return floats_; }
  const std::map<std::string, Vec4>& vectors() const { return vectors_; }
  const std::map<std::string, TexturePtr>& textures() const { return textures_; }

  // The main colour and texture used by the default shaders.
  static constexpr const char* kColor = "_Color";
  static constexpr const char* kMainTex = "_MainTex";
  // The other maps and factors of a metallic-roughness material, as the glTF importer sets them
  // (each absent when the model has none). A map's "<map>_TexCoord" float names its texture
  // channel when it is not the first, "<map>_ST" (scale x, y, offset x, y) and "<map>_Rotation"
  // its texture transform in the file's texture frame (v down): the coordinates are scaled, then
  // turned by the rotation (u' = u cos r + v sin r, v' = v cos r - u sin r), then offset.
  static constexpr const char* kMetallic = "_Metallic";
  static constexpr const char* kRoughness = "_Roughness";
  static constexpr const char* kMetallicRoughnessMap = "_MetallicRoughnessMap";
  static constexpr const char* kNormalMap = "_BumpMap";
  static constexpr const char* kNormalScale = "_BumpScale";
  static constexpr const char* kOcclusionMap = "_OcclusionMap";
  static constexpr const char* kOcclusionStrength = "_OcclusionStrength";
  static constexpr const char* kEmissionMap = "_EmissionMap";
  static constexpr const char* kEmissionColor = "_EmissionColor";  // rgb, times any emissive strength
  static constexpr const char* kAlphaCutoff = "_Cutoff";           // set for alpha-mode MASK
  static constexpr const char* kDoubleSided = "_DoubleSided";      // 1 when both faces are drawn
  static constexpr const char* kUnlit = "_Unlit";                  // 1: the base colour without light

 private:
  std::map<std::string, float> floats_;
  std::map<std::string, Vec4> vectors_;
  std::map<std::string, TexturePtr> textures_;
  std::map<std::string, Mat4> matrices_;
  std::set<std::string> keywords_;
};
using MaterialPtr = std::shared_ptr<Material>;

}  // namespace engine
