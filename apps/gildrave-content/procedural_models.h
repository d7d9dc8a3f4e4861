#pragma once
// Procedural models and environments of our own, written as binary glTF bundles: a textured
// crate, a totem of several parts, a windmill whose rotor turns (a node animation) and a meadow
// environment.
#include <filesystem>
#include <string>
#include <vector>

namespace gildrave::content_tool {

// Names that BuildProcedural knows.
std::vector<std::string> ProceduralNames();
// Writes the bundle `name` to `path`, its root node named `rootName`. Throws for an unknown name.
void BuildProcedural(const std::string& name, const std::string& rootName, const std::filesystem::path& path);

}  // namespace gildrave::content_tool
