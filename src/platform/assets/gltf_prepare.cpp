// Before parsing. Sections: reading the file's JSON and binary chunk; checking JSON types;
// checking required extensions; gathering buffers; decoding meshopt views; decoding Draco
// primitives; writing the result as one .glb.
#include "platform/assets/gltf_prepare.h"

#include "platform/assets/gltf_import.h"

#include <draco/compression/decode.h>
#include <draco/compression/encode.h>
#include <meshoptimizer.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>

namespace engine {

namespace {

using Json = nlohmann::json;

// ---- reading the file's JSON and binary chunk

struct GltfParts {
  // Parsed from the whole input for a text file, or from the first chunk for a .glb. Split gives
  // out parts only when this is an object.
  Json json;
  std::string bin;  // the binary chunk of a .glb
  // Tells a .glb from a text file, since bin may be empty in both. Buffer 0 may go without a uri
  // only when this is set, and the compressors accept nothing else.
  bool binary = false;
};

// memcpy allows any alignment of `at`. There is no bounds check here, so the caller must know that
// four bytes follow `at`.
uint32_t ReadU32(std::string_view bytes, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

// Nullopt when the bytes are not something this stage can read (the parser then says why).
std::optional<GltfParts> Split(std::string_view bytes) {
  GltfParts parts;
  std::string_view text = bytes;
  if (bytes.size() >= 4 && bytes.substr(0, 4) == "glTF") {
    // 20 bytes are the 12-byte file header plus the 8-byte header of the first chunk, both read
    // below. Checking the size first keeps these reads inside the input.
    if (bytes.size() < 20 || ReadU32(bytes, 4) != 2) return std::nullopt;
    const uint64_t jsonLength = ReadU32(bytes, 12);
    // The length is compared with what is left after the 20 header bytes. The subtraction cannot
    // wrap, because the size was checked above.
    if (ReadU32(bytes, 16) != 0x4E4F534Au || jsonLength > bytes.size() - 20) return std::nullopt;
    text = bytes.substr(20, jsonLength);
    size_t at = 20 + jsonLength;
    // Chunks start on multiples of four. A JSON chunk of 21 bytes ends at 41, so the next header
    // is looked for at 44.
    at = (at + 3) & ~size_t{3};
    // The binary chunk is optional: with no room for its header, or with another chunk type there,
    // bin stays empty and the file is still accepted.
    if (at + 8 <= bytes.size() && ReadU32(bytes, at + 4) == 0x004E4942u) {
      const uint64_t binLength = ReadU32(bytes, at);
      if (binLength > bytes.size() - at - 8) return std::nullopt;
      parts.bin.assign(bytes.substr(at + 8, binLength));
    }
    parts.binary = true;
  }
  // Exceptions are turned off, so malformed text comes back as a discarded value and ends in
  // nullopt like the other unreadable inputs.
  parts.json = Json::parse(text.begin(), text.end(), nullptr, false);
  if (parts.json.is_discarded() || !parts.json.is_object()) return std::nullopt;
  return parts;
}

// ---- checking JSON types

enum class Kind { Array, Object, Integer, Number, String };

// The wording completes "..., not " in the error messages, article included. A new Kind needs a
// case here and in IsKind.
const char* KindName(Kind k) {
  switch (k) {
    case Kind::Array: return "an array";
    case Kind::Object: return "an object";
    case Kind::Integer: return "an integer";
    case Kind::Number: return "a number";
    case Kind::String: return "a string";
  }
  return "";
}

// Parsed JSON text has no kinds beyond these, so whatever is left is a number. An accessor count
// of 2.5 is therefore reported as "accessors[0].count is a number, not an integer".
const char* JsonKindName(const Json& j) {
  if (j.is_array()) return "an array";
  if (j.is_object()) return "an object";
  if (j.is_string()) return "a string";
  if (j.is_boolean()) return "a boolean";
  if (j.is_null()) return "null";
  return "a number";
}

// Integer also accepts a float without a fraction, since some writers put 3.0 for 3. The code that
// reads such a field must then convert with get rather than insist on is_number_integer.
bool IsKind(const Json& j, Kind k) {
  switch (k) {
    case Kind::Array: return j.is_array();
    case Kind::Object: return j.is_object();
    case Kind::Integer: return j.is_number_integer() || (j.is_number_float() && j.get<double>() == static_cast<int64_t>(j.get<double>()));
    case Kind::Number: return j.is_number();
    case Kind::String: return j.is_string();
  }
  return false;
}

// One expected member of a JSON object. A member that is not required may be absent, but if
// present it must have the kind; an explicit null is refused too.
struct FieldRule {
  const char* name;
  Kind kind;
  bool required;
};

// The fields of each top-level array's elements that the importer reads.
struct ArrayRules {
  // An array with no field rules, such as "samplers" or "cameras", is still checked to be an array
  // of objects.
  const char* array;
  std::vector<FieldRule> fields;
};

// Built once, on the first call. Code further on reads the required fields listed here without
// testing for them, so dropping a rule or its required flag takes away that guarantee.
const std::vector<ArrayRules>& Rules() {
  static const std::vector<ArrayRules> rules = {
      {"accessors", {{"componentType", Kind::Integer, true}, {"count", Kind::Integer, true}, {"type", Kind::String, true},
                     {"bufferView", Kind::Integer, false}, {"byteOffset", Kind::Integer, false}, {"sparse", Kind::Object, false}}},
      {"animations", {{"channels", Kind::Array, true}, {"samplers", Kind::Array, true}}},
      {"buffers", {{"byteLength", Kind::Integer, true}, {"uri", Kind::String, false}}},
      {"bufferViews", {{"buffer", Kind::Integer, true}, {"byteLength", Kind::Integer, true}, {"byteOffset", Kind::Integer, false},
                       {"byteStride", Kind::Integer, false}}},
      {"images", {{"uri", Kind::String, false}, {"bufferView", Kind::Integer, false}, {"mimeType", Kind::String, false}}},
      {"materials", {{"pbrMetallicRoughness", Kind::Object, false}, {"normalTexture", Kind::Object, false},
                     {"occlusionTexture", Kind::Object, false}, {"emissiveTexture", Kind::Object, false},
                     {"emissiveFactor", Kind::Array, false}}},
      {"meshes", {{"primitives", Kind::Array, true}, {"weights", Kind::Array, false}}},
      {"nodes", {{"children", Kind::Array, false}, {"mesh", Kind::Integer, false}, {"skin", Kind::Integer, false},
                 {"matrix", Kind::Array, false}, {"translation", Kind::Array, false}, {"rotation", Kind::Array, false},
                 {"scale", Kind::Array, false}, {"weights", Kind::Array, false}}},
      {"samplers", {}},
      {"scenes", {{"nodes", Kind::Array, false}}},
      {"skins", {{"joints", Kind::Array, true}, {"inverseBindMatrices", Kind::Integer, false}, {"skeleton", Kind::Integer, false}}},
      {"textures", {{"source", Kind::Integer, false}, {"sampler", Kind::Integer, false}}},
      {"cameras", {}},
  };
  return rules;
}

// An empty `where` stands for the top level of the file. The messages then read "the file has no
// asset" or "scene is a string, not an integer", against "accessors[3] has no count" for an
// element.
void CheckField(const Json& owner, const std::string& where, const FieldRule& rule) {
  const auto it = owner.find(rule.name);
  if (it == owner.end()) {
    if (rule.required) throw GltfError((where.empty() ? std::string("the file") : where) + " has no " + rule.name);
    return;
  }
  if (!IsKind(*it, rule.kind))
    throw GltfError((where.empty() ? "" : where + ".") + rule.name + " is " + JsonKindName(*it) + ", not " + KindName(rule.kind));
}

// The object test comes first because CheckField looks members up with find, which finds nothing
// in a value that is not an object; a wrong element would then be reported as lacking a field.
void CheckElements(const Json& owner, const std::string& where, const std::vector<FieldRule>& rules) {
  if (!owner.is_object()) throw GltfError(where + " is " + JsonKindName(owner) + ", not an object");
  for (const FieldRule& rule : rules) CheckField(owner, where, rule);
}

// Works from the outside in: top-level members, then the elements of the known arrays, then what
// is nested in meshes, materials and animations. Each level is read only after the one above it
// has passed. It checks shapes and not ranges, apart from negative texture indices, so users of an
// index must still compare it with the array's size.
void CheckTypes(const Json& j) {
  CheckField(j, "", {"asset", Kind::Object, true});
  // The two lists are checked to be arrays here so that the loop below may index them.
  for (const char* key : {"extensionsUsed", "extensionsRequired"}) CheckField(j, "", {key, Kind::Array, false});
  CheckField(j, "", {"scene", Kind::Integer, false});
  for (const char* key : {"extensionsUsed", "extensionsRequired"})
    if (const auto it = j.find(key); it != j.end())
      for (size_t i = 0; i < it->size(); ++i)
        if (!(*it)[i].is_string()) throw GltfError(std::string(key) + "[" + std::to_string(i) + "] is " + JsonKindName((*it)[i]) + ", not a string");
  for (const ArrayRules& rules : Rules()) {
    const auto it = j.find(rules.array);
    if (it == j.end()) continue;
    if (!it->is_array()) throw GltfError(std::string(rules.array) + " is " + JsonKindName(*it) + ", not an array");
    for (size_t i = 0; i < it->size(); ++i) CheckElements((*it)[i], std::string(rules.array) + "[" + std::to_string(i) + "]", rules.fields);
  }
  if (const auto meshes = j.find("meshes"); meshes != j.end())
    for (size_t m = 0; m < meshes->size(); ++m) {
      // The const operator[] requires the member to exist. The rule for "meshes" above has already
      // refused a mesh without a primitives array.
      const Json& primitives = (*meshes)[m]["primitives"];
      for (size_t p = 0; p < primitives.size(); ++p) {
        const std::string where = "meshes[" + std::to_string(m) + "].primitives[" + std::to_string(p) + "]";
        CheckElements(primitives[p], where, {{"attributes", Kind::Object, true}, {"indices", Kind::Integer, false},
                                             {"material", Kind::Integer, false}, {"mode", Kind::Integer, false},
                                             {"targets", Kind::Array, false}});
        // The attribute names are free, so no FieldRule can list them; the values are checked one
        // by one instead.
        for (const auto& [name, value] : primitives[p]["attributes"].items())
          if (!IsKind(value, Kind::Integer))
            throw GltfError(where + ".attributes." + name + " is " + JsonKindName(value) + ", not an integer");
      }
    }
  // A material's texture references: each an object with the index of a texture.
  if (const auto materials = j.find("materials"); materials != j.end())
    for (size_t m = 0; m < materials->size(); ++m) {
      const Json& material = (*materials)[m];
      const std::string where = "materials[" + std::to_string(m) + "]";
      // `at` is the path of the owner for the messages, so a base colour texture is reported as
      // "materials[2].pbrMetallicRoughness.baseColorTexture".
      auto checkTexture = [&](const Json& owner, const std::string& at, const char* key) {
        const auto it = owner.find(key);
        if (it == owner.end()) return;
        CheckElements(*it, at + "." + key, {{"index", Kind::Integer, true}, {"texCoord", Kind::Integer, false}});
        // CheckElements has just made sure that index exists and is a number. Reading it as a
        // double handles 1 and 1.0 alike. Whether the texture exists is not checked here.
        if ((*it)["index"].get<double>() < 0) throw GltfError(at + "." + key + ".index is negative");
      };
      for (const char* key : {"normalTexture", "occlusionTexture", "emissiveTexture"}) checkTexture(material, where, key);
      if (const auto pbr = material.find("pbrMetallicRoughness"); pbr != material.end())
        for (const char* key : {"baseColorTexture", "metallicRoughnessTexture"})
          checkTexture(*pbr, where + ".pbrMetallicRoughness", key);
    }
  if (const auto animations = j.find("animations"); animations != j.end())
    for (size_t a = 0; a < animations->size(); ++a) {
      const std::string where = "animations[" + std::to_string(a) + "]";
      const Json& channels = (*animations)[a]["channels"];
      for (size_t c = 0; c < channels.size(); ++c) {
        const std::string at = where + ".channels[" + std::to_string(c) + "]";
        CheckElements(channels[c], at, {{"sampler", Kind::Integer, true}, {"target", Kind::Object, true}});
        // The target has to be looked into after the channel itself was checked, because that
        // check is what guarantees there is a target object.
        CheckElements(channels[c]["target"], at + ".target", {{"path", Kind::String, true}, {"node", Kind::Integer, false}});
      }
      const Json& samplers = (*animations)[a]["samplers"];
      for (size_t s = 0; s < samplers.size(); ++s)
        CheckElements(samplers[s], where + ".samplers[" + std::to_string(s) + "]",
                      {{"input", Kind::Integer, true}, {"output", Kind::Integer, true}, {"interpolation", Kind::String, false}});
    }
}

// ---- checking required extensions

constexpr const char* kDraco = "KHR_draco_mesh_compression";
// This name and the one above are used to find the extension objects, to list and unlist them and
// in error messages, so reading and compressing share one spelling.
constexpr const char* kMeshopt = "EXT_meshopt_compression";

// Looks at extensionsRequired alone. An unknown extension that is merely listed as used does not
// stop the import. The set must stay in step with what the import can handle, as a name added here
// lets such files through.
void CheckRequiredExtensions(const Json& j) {
  static const std::set<std::string> readable = {kDraco,
                                                 kMeshopt,
                                                 "KHR_mesh_quantization",
                                                 "KHR_texture_transform",
                                                 "KHR_materials_unlit",
                                                 "KHR_materials_pbrSpecularGlossiness",
                                                 "KHR_materials_emissive_strength"};
  // Names are collected before throwing, so that one error tells about all of them: two refused
  // names A and B give "the extensions A, B".
  std::vector<std::string> refused;
  if (const auto it = j.find("extensionsRequired"); it != j.end())
    for (const Json& e : *it)
      if (!readable.count(e.get<std::string>())) refused.push_back(e.get<std::string>());
  if (refused.size() == 1) throw GltfError("it requires the extension " + refused[0] + ", which is not supported");
  if (!refused.empty()) {
    std::string list;
    for (size_t i = 0; i < refused.size(); ++i) list += (i ? ", " : "") + refused[i];
    throw GltfError("it requires the extensions " + list + ", which are not supported");
  }
}

// ---- gathering buffers

std::vector<unsigned char> DecodeBase64(std::string_view text) {
  std::vector<unsigned char> out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    const int v = c >= 'A' && c <= 'Z' ? c - 'A' : c >= 'a' && c <= 'z' ? c - 'a' + 26
                : c >= '0' && c <= '9' ? c - '0' + 52 : c == '+' ? 62 : c == '/' ? 63 : -1;
    // Characters outside the alphabet are passed over, so '=' padding and line breaks need no
    // handling of their own. Leftover bits at the end are dropped.
    if (v < 0) continue;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    if ((count += 6) >= 8) {
      count -= 8;
      out.push_back(static_cast<unsigned char>(bits >> count));
    }
  }
  return out;
}

// Every buffer's bytes, by index (a meshopt fallback buffer without data is empty).
std::vector<std::string> GatherBuffers(const GltfParts& parts, const ReadExternalFile& readExternal) {
  std::vector<std::string> buffers;
  // A file without buffers gives an empty list rather than an error; a view that then needs one
  // fails in Slice.
  const Json& list = parts.json.value("buffers", Json::array());
  for (size_t i = 0; i < list.size(); ++i) {
    const Json& b = list[i];
    const std::string where = "buffers[" + std::to_string(i) + "]";
    std::string data;
    if (!b.contains("uri")) {
      const bool fallback = b.contains("extensions") && b["extensions"].is_object() && b["extensions"].contains(kMeshopt);
      // The binary chunk belongs to buffer 0 alone. This is tested before the fallback mark, so a
      // first buffer in a .glb takes the chunk even when it carries the mark.
      if (i == 0 && parts.binary) data = parts.bin;
      else if (!fallback) throw GltfError(where + " has no data");
    } else {
      const std::string uri = b["uri"].get<std::string>();
      if (uri.rfind("data:", 0) == 0) {
        const size_t comma = uri.find(',');
        if (comma == std::string::npos) throw GltfError(where + " has a bad data URI");
        // What stands before the comma, the media type and "base64", is not examined: the data is
        // decoded as base64 in every case.
        const auto bytes = DecodeBase64(std::string_view(uri).substr(comma + 1));
        data.assign(bytes.begin(), bytes.end());
      } else {
        // An empty readExternal is allowed and behaves as if no external file could be read.
        auto file = readExternal ? readExternal(uri) : std::nullopt;
        if (!file) throw GltfError(where + " names the file " + uri + ", which cannot be read");
        data = std::move(*file);
      }
    }
    const uint64_t length = b["byteLength"].get<uint64_t>();
    if (!data.empty() && data.size() < length) throw GltfError(where + " holds fewer bytes than its byteLength");
    // Cuts off what follows byteLength, such as the padding of a binary chunk. Empty data is left
    // empty so that a fallback buffer does not grow to its stated size.
    if (!data.empty()) data.resize(length);
    // Pushed even when empty, because views refer to buffers by position in this list.
    buffers.push_back(std::move(data));
  }
  return buffers;
}

// The bytes [offset, offset + length) of a buffer, checked.
std::string_view Slice(const std::vector<std::string>& buffers, const Json& buffer, const Json& offset, uint64_t length,
                       const std::string& where) {
  // Read as signed so that a negative index is seen as such and not as a huge one.
  const int64_t b = buffer.get<int64_t>();
  if (b < 0 || b >= static_cast<int64_t>(buffers.size())) throw GltfError(where + " refers to a buffer that does not exist");
  const std::string& data = buffers[static_cast<size_t>(b)];
  // A missing offset arrives as null and counts as 0.
  const uint64_t at = offset.is_number() ? offset.get<uint64_t>() : 0;
  // Comparing with data.size() - at avoids the overflow that at + length could have. In a buffer
  // of 100 bytes, offset 90 allows a length of 10 and refuses 11.
  if (at > data.size() || length > data.size() - at) throw GltfError(where + " reads past the end of its buffer");
  // The result points into `buffers`, which must outlive it and stay unchanged while it is used.
  return std::string_view(data).substr(at, length);
}

// The decoded data, appended after the file's buffers in the one output buffer.
struct Output {
  std::string bytes;
  // Pads to a multiple of four first and returns the offset after the padding, so the caller has
  // to store the returned value and not the size before the call. With 5 bytes held, the data goes
  // to offset 8.
  size_t Append(std::string_view data) {
    bytes.resize((bytes.size() + 3) & ~size_t{3}, '\0');
    const size_t at = bytes.size();
    bytes.append(data);
    return at;
  }
};

// ---- decoding meshopt views

void DecodeMeshopt(Json& j, const std::vector<std::string>& buffers, std::vector<std::pair<size_t, std::string>>& decodedViews) {
  // Decoded bytes are handed back in decodedViews with the view's index and are not placed yet.
  // PrepareGltf sets the byteOffset later, once the buffers in front of them are laid out.
  Json& views = j["bufferViews"];
  for (size_t i = 0; i < views.size(); ++i) {
    Json& view = views[i];
    if (!view.contains("extensions") || !view["extensions"].is_object() || !view["extensions"].contains(kMeshopt)) continue;
    const Json& e = view["extensions"][kMeshopt];
    const std::string where = "bufferViews[" + std::to_string(i) + "]." + kMeshopt;
    // CheckTypes does not look inside extensions, so the fields are checked here. value() gives
    // null for a missing one, which fails the type test just like a wrong kind.
    if (!e.is_object() || !e.value("buffer", Json()).is_number_integer() || !e.value("byteLength", Json()).is_number_integer() ||
        !e.value("byteStride", Json()).is_number_integer() || !e.value("count", Json()).is_number_integer() ||
        !e.value("mode", Json()).is_string())
      throw GltfError(where + " lacks buffer, byteLength, byteStride, count or mode");
    // The extension has its own buffer, offset and length for the compressed bytes. The view's own
    // buffer may be a fallback without data, so it is not read here.
    const std::string_view source = Slice(buffers, e["buffer"], e.value("byteOffset", Json()), e["byteLength"].get<uint64_t>(), where);
    const uint64_t count = e["count"].get<uint64_t>(), stride = e["byteStride"].get<uint64_t>();
    // Bounds the allocation below: at most 2^28 elements of 256 bytes make 2^36, so count * stride
    // cannot overflow 64 bits.
    if (stride == 0 || stride > 256 || count > (uint64_t{1} << 28)) throw GltfError(where + " has a bad count or byte stride");
    std::string out(count * stride, '\0');
    const std::string mode = e["mode"].get<std::string>();
    const auto* src = reinterpret_cast<const unsigned char*>(source.data());
    // Stays -1 when no branch takes the mode with its stride and count. An unknown mode, or
    // TRIANGLES with a count of 4, thus ends in the same error as data that fails to decode.
    int status = -1;
    if (mode == "ATTRIBUTES" && stride % 4 == 0)
      status = meshopt_decodeVertexBuffer(out.data(), count, stride, src, source.size());
    else if (mode == "TRIANGLES" && (stride == 2 || stride == 4) && count % 3 == 0)
      status = meshopt_decodeIndexBuffer(out.data(), count, stride, src, source.size());
    else if (mode == "INDICES" && (stride == 2 || stride == 4))
      status = meshopt_decodeIndexSequence(out.data(), count, stride, src, source.size());
    if (status != 0) throw GltfError(where + " cannot be decoded (mode " + mode + ")");
    // Filters work in place on the decoded bytes, so they must follow the decoding. A known filter
    // with a stride it cannot handle falls through the chain to the error at its end.
    const std::string filter = e.value("filter", std::string("NONE"));
    if (filter == "OCTAHEDRAL" && (stride == 4 || stride == 8)) meshopt_decodeFilterOct(out.data(), count, stride);
    else if (filter == "QUATERNION" && stride == 8) meshopt_decodeFilterQuat(out.data(), count, stride);
    else if (filter == "EXPONENTIAL" && stride % 4 == 0) meshopt_decodeFilterExp(out.data(), count, stride);
    else if (filter != "NONE") throw GltfError(where + " has the filter " + filter + ", which is not supported");
    // From here on the view describes the decoded bytes: 100 elements of stride 12 give 1200,
    // whatever the compressed length was.
    view["byteLength"] = out.size();
    // This destroys the object that `e` refers to, so everything needed from it has to be read
    // before this line.
    view["extensions"].erase(kMeshopt);
    if (view["extensions"].empty()) view.erase("extensions");
    decodedViews.emplace_back(i, std::move(out));
  }
}

// ---- decoding Draco primitives

template <typename T>
void ConvertAttribute(const draco::PointAttribute& a, const draco::Mesh& mesh, int components, std::string& out) {
  // Output is tightly packed in point order, for instance 12 bytes per point for three floats.
  // That fits the new view PrepareGltf makes, which has no byteStride.
  out.resize(static_cast<size_t>(mesh.num_points()) * components * sizeof(T));
  std::vector<T> value(static_cast<size_t>(components));
  for (draco::PointIndex p(0); p < mesh.num_points(); ++p) {
    // Points map to stored values, and several points may share one. Going through mapped_index
    // expands this to one value per point, as glTF indices expect. The conversion also fits the
    // value to the accessor's component type T.
    if (!a.ConvertValue<T>(a.mapped_index(p), static_cast<int8_t>(components), value.data()))
      throw GltfError("a Draco attribute cannot be converted to its accessor's type");
    std::memcpy(out.data() + static_cast<size_t>(p.value()) * components * sizeof(T), value.data(), components * sizeof(T));
  }
}

// Returns 0 for other types, matrices included; both users take that as a refusal.
int ComponentsOf(const std::string& type) {
  if (type == "SCALAR") return 1;
  if (type == "VEC2") return 2;
  if (type == "VEC3") return 3;
  if (type == "VEC4") return 4;
  return 0;
}

// Each decoded accessor gets a new view of its own: (accessor index, bytes).
void DecodeDraco(Json& j, const std::vector<std::string>& buffers, std::vector<std::pair<size_t, std::string>>& decodedAccessors) {
  // Rewrites the accessors in place, with the count the decoder found and, for indices, the
  // component type, while the bytes go to decodedAccessors for PrepareGltf to place. Afterwards a
  // primitive looks like an uncompressed one.
  Json& accessors = j["accessors"];
  const Json& views = j.value("bufferViews", Json::array());
  Json& meshes = j["meshes"];
  for (size_t m = 0; m < meshes.size(); ++m)
    for (size_t pi = 0; pi < meshes[m]["primitives"].size(); ++pi) {
      Json& p = meshes[m]["primitives"][pi];
      if (!p.contains("extensions") || !p["extensions"].is_object() || !p["extensions"].contains(kDraco)) continue;
      const std::string where = "meshes[" + std::to_string(m) + "].primitives[" + std::to_string(pi) + "]." + kDraco;
      const Json& e = p["extensions"][kDraco];
      if (!e.is_object() || !e.value("bufferView", Json()).is_number_integer() || !e.value("attributes", Json()).is_object())
        throw GltfError(where + " lacks bufferView or attributes");
      const int64_t v = e["bufferView"].get<int64_t>();
      if (v < 0 || v >= static_cast<int64_t>(views.size())) throw GltfError(where + " refers to a buffer view that does not exist");
      const Json& view = views[static_cast<size_t>(v)];
      // The compressed data sits in an ordinary buffer view, whose buffer and byteLength
      // CheckTypes has already required.
      const std::string_view data = Slice(buffers, view["buffer"], view.value("byteOffset", Json()), view["byteLength"].get<uint64_t>(), where);
      draco::DecoderBuffer in;
      in.Init(data.data(), data.size());
      draco::Decoder decoder;
      auto decoded = decoder.DecodeMeshFromBuffer(&in);
      if (!decoded.ok()) throw GltfError(where + " cannot be decoded: " + decoded.status().error_msg_string());
      const std::unique_ptr<draco::Mesh> mesh = std::move(decoded).value();

      // Returns a reference into the document, so what is written through it changes the accessor
      // itself.
      auto accessorOf = [&](const Json& index, const std::string& what) -> Json& {
        const int64_t a = index.get<int64_t>();
        if (a < 0 || a >= static_cast<int64_t>(accessors.size())) throw GltfError(where + " " + what + " refers to an accessor that does not exist");
        return accessors[static_cast<size_t>(a)];
      };
      if (p.contains("indices")) {
        Json& acc = accessorOf(p["indices"], "indices");
        // Three indices per face at four bytes each: 10 faces take 120 bytes. They are written as
        // 32-bit whatever type the accessor named, which is why componentType is set below.
        std::string out(static_cast<size_t>(mesh->num_faces()) * 3 * 4, '\0');
        for (draco::FaceIndex f(0); f < mesh->num_faces(); ++f)
          for (int k = 0; k < 3; ++k) {
            const uint32_t index = mesh->face(f)[k].value();
            std::memcpy(out.data() + (static_cast<size_t>(f.value()) * 3 + k) * 4, &index, 4);
          }
        acc["componentType"] = 5125;
        acc["count"] = static_cast<uint64_t>(mesh->num_faces()) * 3;
        decodedAccessors.emplace_back(p["indices"].get<size_t>(), std::move(out));
      }
      // The extension maps attribute names to Draco ids. Names the primitive does not list are
      // skipped, and attributes of the primitive that are missing from the extension keep the
      // accessor data they have.
      for (const auto& [name, id] : e["attributes"].items()) {
        if (!p["attributes"].contains(name)) continue;
        if (!id.is_number_integer()) throw GltfError(where + ".attributes." + name + " is not an integer");
        // The id is Draco's unique id and not a position in the mesh's attribute list, so it is
        // looked up as such.
        const draco::PointAttribute* a = mesh->GetAttributeByUniqueId(id.get<uint32_t>());
        if (!a) throw GltfError(where + " has no attribute " + std::to_string(id.get<int64_t>()) + " for " + name);
        Json& acc = accessorOf(p["attributes"][name], name);
        const int components = ComponentsOf(acc["type"].get<std::string>());
        if (components == 0) throw GltfError(where + " decodes " + name + " into an accessor of type " + acc["type"].get<std::string>());
        std::string out;
        // The accessor decides the output type and not the Draco data, because the accessor is
        // what later readers go by.
        switch (acc["componentType"].get<int>()) {
          case 5120: ConvertAttribute<int8_t>(*a, *mesh, components, out); break;
          case 5121: ConvertAttribute<uint8_t>(*a, *mesh, components, out); break;
          case 5122: ConvertAttribute<int16_t>(*a, *mesh, components, out); break;
          case 5123: ConvertAttribute<uint16_t>(*a, *mesh, components, out); break;
          case 5125: ConvertAttribute<uint32_t>(*a, *mesh, components, out); break;
          case 5126: ConvertAttribute<float>(*a, *mesh, components, out); break;
          default: throw GltfError(where + " decodes " + name + " into an accessor of an unknown component type");
        }
        // The decoded indices count in the decoder's points, so the accessor takes that number
        // rather than the one in the file.
        acc["count"] = mesh->num_points();
        decodedAccessors.emplace_back(p["attributes"][name].get<size_t>(), std::move(out));
      }
      p["extensions"].erase(kDraco);
      if (p["extensions"].empty()) p.erase("extensions");
    }
}

// Either list is enough, so a file that names an extension in just one of them is still decoded.
bool UsesExtension(const Json& j, const char* name) {
  if (const auto it = j.find("extensionsUsed"); it != j.end())
    for (const Json& e : *it)
      if (e == name) return true;
  if (const auto it = j.find("extensionsRequired"); it != j.end())
    for (const Json& e : *it)
      if (e == name) return true;
  return false;
}

// Leaves an empty array behind when the name was the sole entry. Other names keep their order.
void Unlist(Json& j, const char* name) {
  for (const char* key : {"extensionsUsed", "extensionsRequired"})
    if (auto it = j.find(key); it != j.end()) {
      Json kept = Json::array();
      for (const Json& e : *it)
        if (e != name) kept.push_back(e);
      *it = kept;
    }
}

// ---- writing the result as one .glb

std::string WriteGlb(const Json& j, const std::string& bin) {
  std::string json = j.dump();
  // Chunk lengths have to be multiples of four. JSON is padded with spaces, which a parser
  // ignores, and the binary data with zeros.
  json.resize((json.size() + 3) & ~size_t{3}, ' ');
  std::string body = bin;
  body.resize((body.size() + 3) & ~size_t{3}, '\0');
  std::string out;
  auto u32 = [&](uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
  u32(0x46546C67u);
  u32(2);
  // The total counts the 12-byte header and both 8-byte chunk headers. JSON of 61 bytes and data
  // of 10 are padded to 64 and 12, which gives 12 + 8 + 64 + 8 + 12 = 104.
  u32(static_cast<uint32_t>(12 + 8 + json.size() + 8 + body.size()));
  u32(static_cast<uint32_t>(json.size()));
  u32(0x4E4F534Au);
  out += json;
  u32(static_cast<uint32_t>(body.size()));
  u32(0x004E4942u);
  out += body;
  return out;
}

}  // namespace

// Produces two buffers. Buffer 0 holds the compressed views and the ones left as they were; buffer
// 1 has a length but no data and stands for the decoded layout. Each compressed view points into
// buffer 1, while its extension points to the encoded bytes in buffer 0. Throws GltfError if the
// input is not a readable .glb.
std::string CompressWithMeshopt(std::string_view glb) {
  std::optional<GltfParts> parts = Split(glb);
  if (!parts || !parts->binary) throw GltfError("the file to compress is not a binary glTF file");
  Json& j = parts->json;
  const std::string& bin = parts->bin;
  Json& views = j["bufferViews"];
  // Each view's element count, from the accessors that read it.
  std::vector<uint64_t> count(views.size(), 0);
  // Accessors interleaved in one view have the same count, so one number per view is enough. A
  // view that no accessor reads, such as an image, stays at 0 and is copied unchanged.
  for (const Json& a : j.value("accessors", Json::array()))
    if (a.contains("bufferView")) count[a["bufferView"].get<size_t>()] = a["count"].get<uint64_t>();
  Output out;
  uint64_t fallback = 0;
  for (size_t i = 0; i < views.size(); ++i) {
    Json& v = views[i];
    const uint64_t offset = v.value("byteOffset", uint64_t{0}), length = v["byteLength"].get<uint64_t>();
    if (offset > bin.size() || length > bin.size() - offset) throw GltfError("a buffer view reads past the end of the data");
    const std::string_view data = std::string_view(bin).substr(offset, length);
    const int target = v.value("target", 0);
    const uint64_t n = count[i];
    // The stride is worked out from the size: 768 bytes read by 24 elements make 32. The test n >
    // 0 guards the division.
    const uint64_t stride = n ? length / n : 0;
    // The product test turns down a length that is not a whole number of elements, where the
    // division above was rounded. The multiple of four and the limit of 256 match what
    // DecodeMeshopt accepts.
    const bool vertices = target == 34962 && n > 0 && stride * n == length && stride % 4 == 0 && stride <= 256;
    // Limited to 32-bit triangle lists; other index views go through uncompressed.
    const bool indices = target == 34963 && n > 0 && n % 3 == 0 && stride == 4;
    if (!vertices && !indices) {
      v["byteOffset"] = out.Append(data);
      continue;
    }
    std::string encoded;
    if (vertices) {
      // First sized to the worst case, then cut to the size the encoder returns. A return of 0
      // means failure and leaves the string empty, which is caught below.
      encoded.resize(meshopt_encodeVertexBufferBound(n, stride));
      encoded.resize(meshopt_encodeVertexBuffer(reinterpret_cast<unsigned char*>(encoded.data()), encoded.size(), data.data(), n, stride));
    } else {
      std::vector<unsigned> idx(n);
      std::memcpy(idx.data(), data.data(), length);
      unsigned vertexCount = 0;
      // One more than the highest index, which the size bound for the index encoder needs.
      for (unsigned k : idx) vertexCount = std::max(vertexCount, k + 1);
      encoded.resize(meshopt_encodeIndexBufferBound(n, vertexCount));
      encoded.resize(meshopt_encodeIndexBuffer(reinterpret_cast<unsigned char*>(encoded.data()), encoded.size(), idx.data(), n));
    }
    if (encoded.empty()) throw GltfError("meshopt could not encode a buffer view");
    Json e = {{"buffer", 0}, {"byteLength", encoded.size()}, {"byteStride", stride}, {"count", n},
              {"mode", vertices ? "ATTRIBUTES" : "TRIANGLES"}};
    e["byteOffset"] = out.Append(encoded);
    // Offsets in the fallback buffer are aligned like those of Append, although no bytes are
    // stored: a view of 10 bytes is followed by one at 12.
    fallback = (fallback + 3) & ~uint64_t{3};
    v["buffer"] = 1;
    v["byteOffset"] = fallback;
    fallback += length;
    v["extensions"][kMeshopt] = e;
  }
  // The fallback mark is what lets GatherBuffers accept buffer 1 without data. Its length is at
  // least 1, because glTF does not allow a byteLength of 0.
  j["buffers"] = Json::array({Json{{"byteLength", out.bytes.size()}},
                              Json{{"byteLength", std::max<uint64_t>(fallback, 1)}, {"extensions", {{kMeshopt, {{"fallback", true}}}}}}});
  // Listed as required too, since a reader that ignores the extension would find no data behind
  // the compressed views.
  for (const char* key : {"extensionsUsed", "extensionsRequired"}) {
    if (!j.contains(key)) j[key] = Json::array();
    if (std::find(j[key].begin(), j[key].end(), kMeshopt) == j[key].end()) j[key].push_back(kMeshopt);
  }
  return WriteGlb(j, out.bytes);
}

// Encodes each primitive into a Draco mesh of its own and then rebuilds accessors, views and
// buffer around the results. The old accessors and views are read throughout and replaced at the
// very end. Throws GltfError for primitives other than indexed triangles with 32-bit indices and
// float attributes.
std::string CompressWithDraco(std::string_view glb) {
  std::optional<GltfParts> parts = Split(glb);
  if (!parts || !parts->binary) throw GltfError("the file to compress is not a binary glTF file");
  Json& j = parts->json;
  const std::string& bin = parts->bin;
  Json& accessors = j["accessors"];
  Json& views = j["bufferViews"];
  // The bytes of an accessor of floats or 32-bit indices (tightly packed, as the exporter writes).
  auto bytesOf = [&](const Json& a, size_t elementBytes) {
    // at() throws for a missing member or an index out of range, where operator[] would add the
    // member or read beyond the array.
    const Json& v = views.at(a.at("bufferView").get<size_t>());
    const uint64_t offset = v.value("byteOffset", uint64_t{0}) + a.value("byteOffset", uint64_t{0});
    const uint64_t length = a["count"].get<uint64_t>() * elementBytes;
    if (offset > bin.size() || length > bin.size() - offset) throw GltfError("an accessor reads past the end of the data");
    return std::string_view(bin).substr(offset, length);
  };
  // The position in this list identifies a mesh until its final view index is known; see the
  // rebasing after the images.
  std::vector<std::string> encodedMeshes;
  Json newAccessors = Json::array();
  if (!j.contains("meshes")) j["meshes"] = Json::array();
  if (!j.contains("images")) j["images"] = Json::array();
  for (Json& mesh : j["meshes"]) {
    for (Json& p : mesh["primitives"]) {
      // A missing mode means 4, triangles, by the glTF default.
      if (p.value("mode", 4) != 4 || !p.contains("indices")) throw GltfError("only indexed triangles can be compressed with Draco");
      const Json& indexAccessor = accessors.at(p["indices"].get<size_t>());
      // POSITION sets the number of points; the other attributes must have the same count.
      const uint64_t points = accessors.at(p["attributes"]["POSITION"].get<size_t>())["count"].get<uint64_t>();
      draco::Mesh dm;
      dm.set_num_points(static_cast<uint32_t>(points));
      // Remembers which Draco attribute each glTF name became, for writing the extension after
      // encoding.
      std::vector<std::pair<std::string, int>> attributeIds;
      for (const auto& [name, index] : p["attributes"].items()) {
        const Json& a = accessors.at(index.get<size_t>());
        const int components = ComponentsOf(a["type"].get<std::string>());
        if (a["componentType"] != 5126 || components == 0 || a["count"].get<uint64_t>() != points)
          throw GltfError("the attribute " + name + " is not a float attribute of every point");
        // The type picks the quantization set below. Joints, weights, tangents and custom
        // attributes end up as GENERIC.
        const auto type = name == "POSITION" ? draco::GeometryAttribute::POSITION
                        : name == "NORMAL" ? draco::GeometryAttribute::NORMAL
                        : name.rfind("TEXCOORD_", 0) == 0 ? draco::GeometryAttribute::TEX_COORD
                        : name.rfind("COLOR_", 0) == 0 ? draco::GeometryAttribute::COLOR
                        : draco::GeometryAttribute::GENERIC;
        draco::GeometryAttribute ga;
        ga.Init(type, nullptr, static_cast<uint8_t>(components), draco::DT_FLOAT32, false, components * 4, 0);
        // With the identity mapping asked for by `true`, point i uses value i, so the loop below
        // can fill the values in order and the glTF indices serve as point indices unchanged.
        const int id = dm.AddAttribute(ga, true, static_cast<uint32_t>(points));
        const std::string_view data = bytesOf(a, components * 4);
        for (uint32_t i = 0; i < points; ++i)
          dm.attribute(id)->SetAttributeValue(draco::AttributeValueIndex(i), data.data() + size_t{i} * components * 4);
        attributeIds.emplace_back(name, id);
      }
      if (indexAccessor["componentType"] != 5125) throw GltfError("only 32-bit indices can be compressed with Draco");
      const std::string_view idx = bytesOf(indexAccessor, 4);
      const uint64_t faces = indexAccessor["count"].get<uint64_t>() / 3;
      for (uint64_t f = 0; f < faces; ++f) {
        draco::Mesh::Face face;
        for (int k = 0; k < 3; ++k) {
          uint32_t v = 0;
          std::memcpy(&v, idx.data() + (f * 3 + k) * 4, 4);
          // Must be checked before the face is added, as the encoder would otherwise look up
          // points that do not exist.
          if (v >= points) throw GltfError("an index is out of range");
          face[k] = draco::PointIndex(v);
        }
        dm.AddFace(face);
      }
      draco::Encoder encoder;
      // Edgebreaker coding, which leaves out degenerate triangles (they draw nothing).
      encoder.SetSpeedOptions(5, 5);
      // Quantization makes the compression lossy. With 16 bits a position is rounded to one of
      // 65536 steps across the mesh's range, so attributes do not come back bit for bit.
      encoder.SetAttributeQuantization(draco::GeometryAttribute::POSITION, 16);
      encoder.SetAttributeQuantization(draco::GeometryAttribute::NORMAL, 12);
      encoder.SetAttributeQuantization(draco::GeometryAttribute::TEX_COORD, 14);
      encoder.SetAttributeQuantization(draco::GeometryAttribute::COLOR, 10);
      encoder.SetAttributeQuantization(draco::GeometryAttribute::GENERIC, 12);
      draco::EncoderBuffer out;
      if (!encoder.EncodeMeshToBuffer(dm, &out).ok()) throw GltfError("Draco could not encode a primitive");
      // Decoded once to learn how many points and faces the reader will see.
      draco::DecoderBuffer in;
      in.Init(out.data(), out.size());
      draco::Decoder decoder;
      auto decoded = decoder.DecodeMeshFromBuffer(&in);
      if (!decoded.ok()) throw GltfError("a Draco primitive does not decode");
      // Both can differ from the input, so the accessors below take these counts and not the
      // original ones.
      const uint64_t decodedPoints = decoded.value()->num_points(), decodedFaces = decoded.value()->num_faces();

      // A provisional view index: the old number of views plus this mesh's place in encodedMeshes.
      // The real one depends on how many image views are kept.
      Json ext = {{"bufferView", views.size() + encodedMeshes.size()}, {"attributes", Json::object()}};
      for (const auto& [name, id] : attributeIds) {
        // A copy, so a source accessor shared by several primitives gets separate new ones with
        // their own counts. It must be taken before the index in the primitive is overwritten
        // below. Without bufferView and byteOffset, the data comes from the Draco extension.
        Json a = accessors.at(p["attributes"][name].get<size_t>());
        a.erase("bufferView");
        a.erase("byteOffset");
        a["count"] = decodedPoints;
        p["attributes"][name] = newAccessors.size();
        newAccessors.push_back(a);
        // Stores the unique id, the same key DecodeDraco looks attributes up by.
        ext["attributes"][name] = dm.attribute(id)->unique_id();
      }
      Json ia = indexAccessor;
      ia.erase("bufferView");
      ia.erase("byteOffset");
      ia["count"] = decodedFaces * 3;
      p["indices"] = newAccessors.size();
      newAccessors.push_back(ia);
      p["extensions"][kDraco] = ext;
      encodedMeshes.emplace_back(out.data(), out.size());
    }
  }
  // The views still read (images), then the Draco meshes, in one new buffer.
  Output outBin;
  Json newViews = Json::array();
  // Old view index to new one, with -1 for not copied. Two images sharing a view thus share the
  // one copy.
  std::vector<int64_t> remap(views.size(), -1);
  for (Json& image : j["images"]) {
    if (!image.contains("bufferView")) continue;
    const size_t v = image["bufferView"].get<size_t>();
    if (remap[v] < 0) {
      Json view = views.at(v);
      const uint64_t offset = view.value("byteOffset", uint64_t{0}), length = view["byteLength"].get<uint64_t>();
      if (offset > bin.size() || length > bin.size() - offset) throw GltfError("an image reads past the end of the data");
      // The view's offset now counts in the new buffer; its other members are kept from the old
      // view.
      view["byteOffset"] = outBin.Append(std::string_view(bin).substr(offset, length));
      view["buffer"] = 0;
      remap[v] = static_cast<int64_t>(newViews.size());
      newViews.push_back(view);
    }
    image["bufferView"] = remap[v];
  }
  // Mesh views follow the image views in the order of encodedMeshes, which the rebasing below
  // depends on.
  const size_t firstMeshView = newViews.size();
  for (const std::string& encoded : encodedMeshes) {
    Json view = {{"buffer", 0}, {"byteLength", encoded.size()}};
    view["byteOffset"] = outBin.Append(encoded);
    newViews.push_back(view);
  }
  // Turns provisional indices into final ones. With 5 old views and 2 image views kept, the third
  // mesh was recorded as 7 and becomes 7 - 5 + 2 = 4. This has to happen before j["bufferViews"]
  // is replaced, since `views` refers to it and its size would change.
  for (Json& mesh : j["meshes"])
    for (Json& p : mesh["primitives"])
      p["extensions"][kDraco]["bufferView"] = p["extensions"][kDraco]["bufferView"].get<size_t>() - views.size() + firstMeshView;
  j["accessors"] = newAccessors;
  j["bufferViews"] = newViews;
  // At least 1, as glTF does not allow a byteLength of 0, even when nothing was appended.
  j["buffers"] = Json::array({Json{{"byteLength", std::max<size_t>(outBin.bytes.size(), 1)}}});
  for (const char* key : {"extensionsUsed", "extensionsRequired"}) {
    if (!j.contains(key)) j[key] = Json::array();
    if (std::find(j[key].begin(), j[key].end(), kDraco) == j[key].end()) j[key].push_back(kDraco);
  }
  return WriteGlb(j, outBin.bytes);
}

// Returns the rewritten .glb, or nullopt when the input is not readable here or has nothing to
// decode. Throws GltfError for a file that is understood but wrong or not supported.
std::optional<std::string> PrepareGltf(std::string_view bytes, const ReadExternalFile& readExternal) {
  std::optional<GltfParts> parts = Split(bytes);
  if (!parts) return std::nullopt;
  Json& j = parts->json;
  // Both checks run before the early return below, so a file without compression is checked as
  // well. The type check must be first, because the steps after it read fields without testing
  // them.
  CheckTypes(j);
  CheckRequiredExtensions(j);
  const bool draco = UsesExtension(j, kDraco), meshopt = UsesExtension(j, kMeshopt);
  if (!draco && !meshopt) return std::nullopt;

  // Copies of the bytes, which the decoders slice and which are appended to the output afterwards.
  // Changing j does not affect them.
  const std::vector<std::string> buffers = GatherBuffers(*parts, readExternal);
  std::vector<std::pair<size_t, std::string>> views, accessors;
  // Runs before Draco decoding, which adds no views itself, so the view indices noted here stay
  // valid until the offsets are set.
  if (meshopt && j.contains("bufferViews")) DecodeMeshopt(j, buffers, views);
  if (draco && j.contains("meshes")) DecodeDraco(j, buffers, accessors);

  // One buffer: the file's buffers one after another, then the decoded data.
  Output out;
  std::vector<size_t> bufferStart;
  // Padding may separate the buffers: with sizes 10 and 6 they start at 0 and 12.
  for (const std::string& b : buffers) bufferStart.push_back(out.Append(b));
  if (j.contains("bufferViews"))
    for (Json& view : j["bufferViews"]) {
      // Read before it is set to 0 below. A view at offset 2 of the second buffer in that example
      // moves to 12 + 2 = 14. Decoded meshopt views are shifted here as well, and the loop after
      // this one replaces their offset with that of the decoded bytes.
      const size_t b = view["buffer"].get<size_t>();
      if (b < bufferStart.size()) view["byteOffset"] = bufferStart[b] + view.value("byteOffset", uint64_t{0});
      view["buffer"] = 0;
    }
  // A decoded meshopt view keeps its own byteStride: the decoded data is laid out with it.
  for (auto& [index, data] : views) j["bufferViews"][index]["byteOffset"] = out.Append(data);
  // Decoded accessors get views added at the end, so existing view indices keep their meaning. The
  // old view may still serve other accessors and is left alone.
  for (auto& [index, data] : accessors) {
    Json view = {{"buffer", 0}, {"byteLength", data.size()}};
    view["byteOffset"] = out.Append(data);
    j["bufferViews"].push_back(view);
    Json& acc = j["accessors"][index];
    acc["bufferView"] = j["bufferViews"].size() - 1;
    // The new view begins with this accessor's first element, so an offset kept from the old view
    // would point too far in.
    acc.erase("byteOffset");
  }
  j["buffers"] = Json::array({Json{{"byteLength", out.bytes.size()}}});
  // The extension objects were removed while decoding, so the names go from both lists too and the
  // result no longer asks its reader for support.
  if (draco) Unlist(j, kDraco);
  if (meshopt) Unlist(j, kMeshopt);
  return WriteGlb(j, out.bytes);
}

}  // namespace engine
