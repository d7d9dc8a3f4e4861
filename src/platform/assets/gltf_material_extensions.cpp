/*
 * Carries glTF material extensions through an import and a later export without interpreting them.
 * On import a value becomes JSON, its texture references become material textures named by their
 * path, and the rest is kept as text in the material. On export the text is parsed again, the
 * texture names lead back to their places in it, and the new file's indices are written there. The
 * path-shaped texture name is the one link between the two halves, so both must build and split it
 * alike.
 */
#include "platform/assets/gltf_material_extensions.h"

#include <nlohmann/json.hpp>
#include <tiny_gltf.h>

namespace engine {

namespace {

using Json = nlohmann::json;

// IsInt is asked before IsNumber, which also holds for integers, so a 2 stays 2 in the kept text
// and does not become 2.0. A value of another kind, such as binary, becomes null.
Json ToJson(const tinygltf::Value& v) {
  if (v.IsBool()) return v.Get<bool>();
  if (v.IsInt()) return v.Get<int>();
  if (v.IsNumber()) return v.GetNumberAsDouble();
  if (v.IsString()) return v.Get<std::string>();
  if (v.IsArray()) {
    Json a = Json::array();
    for (size_t i = 0; i < v.ArrayLen(); ++i) a.push_back(ToJson(v.Get(static_cast<int>(i))));
    return a;
  }
  if (v.IsObject()) {
    Json o = Json::object();
    for (const std::string& key : v.Keys()) o[key] = ToJson(v.Get(key));
    return o;
  }
  return nullptr;
}

tinygltf::Value ToValue(const Json& j) {
  if (j.is_boolean()) return tinygltf::Value(j.get<bool>());
  if (j.is_number_integer()) return tinygltf::Value(j.get<int>());
  if (j.is_number()) return tinygltf::Value(j.get<double>());
  if (j.is_string()) return tinygltf::Value(j.get<std::string>());
  if (j.is_array()) {
    tinygltf::Value::Array a;
    for (const Json& e : j) a.push_back(ToValue(e));
    return tinygltf::Value(std::move(a));
  }
  if (j.is_object()) {
    tinygltf::Value::Object o;
    for (auto it = j.begin(); it != j.end(); ++it) o[it.key()] = ToValue(it.value());
    return tinygltf::Value(std::move(o));
  }
  return tinygltf::Value();
}

// The length test asks for at least one character before "Texture", so a member named just
// "Texture" is treated as an ordinary object.
bool IsTextureReference(const std::string& member, const Json& value) {
  return member.size() > 7 && member.compare(member.size() - 7, 7, "Texture") == 0 && value.is_object() &&
         value.contains("index") && value["index"].is_number_integer();
}

// Moves the texture references below `j` into `mat` as textures named `path` + "/" + member.
void TakeTextures(Json& j, const std::string& path, Material& mat, const std::function<TexturePtr(int)>& textureOf) {
  for (auto it = j.begin(); it != j.end();) {
    if (!it->is_object()) {
      ++it;
      continue;
    }
    const std::string at = path + "/" + it.key();
    if (IsTextureReference(it.key(), *it)) {
      TexturePtr texture = textureOf((*it)["index"].get<int>());
      if (!texture) {
        // erase returns the iterator to the next member, so the loop continues without the ++it
        // below, which would skip one.
        it = j.erase(it);
        continue;
      }
      mat.SetTexture(at, std::move(texture));
      it->erase("index");
    } else {
      TakeTextures(*it, at, mat, textureOf);
    }
    ++it;
  }
}

// Leaves out the texture references below `j` that have no texture.
void DropEmptyReferences(Json& j) {
  for (auto it = j.begin(); it != j.end();) {
    if (!it->is_object()) {
      ++it;
    } else if (it.key().size() > 7 && it.key().compare(it.key().size() - 7, 7, "Texture") == 0 && !it->contains("index")) {
      it = j.erase(it);
    } else {
      DropEmptyReferences(*it);
      ++it;
    }
  }
}

// Every extension named inside `j` (in its "extensions" objects).
void NameUsedExtensions(const Json& j, const std::function<void(const std::string&)>& used) {
  // Arrays end the descent here, so extensions named by objects inside an array are not reported.
  if (!j.is_object()) return;
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (it.key() == "extensions" && it->is_object())
      for (auto e = it->begin(); e != it->end(); ++e) used(e.key());
    NameUsedExtensions(*it, used);
  }
}

}  // namespace

void CarryMaterialExtension(const std::string& name, const tinygltf::Value& extension, Material& mat,
                            const std::function<TexturePtr(int)>& textureOf) {
  Json j = ToJson(extension);
  if (!j.is_object()) return;
  // Must run before the dump: it strips the old file's indices, which mean nothing in another
  // file.
  TakeTextures(j, name, mat, textureOf);
  mat.extensions[name] = j.dump();
}

tinygltf::Value ExportedMaterialExtension(const std::string& name, const Material& mat,
                                          const std::function<int(const TexturePtr&)>& addTexture,
                                          const std::function<void(const std::string&)>& used) {
  const auto text = mat.extensions.find(name);
  // Text that does not parse gives a discarded value rather than an exception, and the next line
  // turns that into an empty object.
  Json j = text == mat.extensions.end() ? Json::object() : Json::parse(text->second, nullptr, false);
  if (!j.is_object()) j = Json::object();
  // The slash keeps an extension from claiming textures of another one whose name merely begins
  // the same way.
  const std::string prefix = name + "/";
  for (const auto& [prop, texture] : mat.textures()) {
    if (prop.compare(0, prefix.size(), prefix) != 0) continue;
    // Down the members of the path to the reference.
    Json* parent = &j;
    std::string member;
    // For "X/a/bTexture" with the prefix "X/", the first round steps into member "a", creating it
    // if needed, and the second leaves member as "bTexture" with parent at "a".
    for (size_t from = prefix.size();;) {
      const size_t slash = prop.find('/', from);
      member = prop.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
      if (slash == std::string::npos) break;
      parent = &(*parent)[member];
      if (!parent->is_object()) *parent = Json::object();
      from = slash + 1;
    }
    const int index = addTexture(texture);
    if (index < 0) {
      parent->erase(member);
      continue;
    }
    Json& reference = (*parent)[member];
    if (!reference.is_object()) reference = Json::object();
    reference["index"] = index;
  }
  // Runs after the loop has given out indices, so a reference still without one had no texture to
  // write.
  DropEmptyReferences(j);
  NameUsedExtensions(j, used);
  return ToValue(j);
}

}  // namespace engine
