/*
 * Finds built-in texts by path and builds node hierarchies through named factories. LoadText asks
 * the in-memory map first and turns to the disk only when that misses and a root folder is set.
 * LoadAllTexts fills one sorted map from the disk and then from memory, so a registered text
 * overwrites a file of the same name.
 */
#include "platform/engine/resources.h"

#include "platform/engine/node.h"
#include "platform/engine/world.h"
#include "platform/os/files.h"

#include <algorithm>
#include <stdexcept>

namespace engine {

void TemplateRegistry::Register(const std::string& name, Factory f) { factories_[name] = std::move(f); }

bool TemplateRegistry::Has(const std::string& name) const { return factories_.count(name) > 0; }

Node* TemplateRegistry::Instantiate(World& world, const std::string& name, Node* parent) const {
  auto it = factories_.find(name);
  if (it == factories_.end()) throw std::invalid_argument("unknown template " + name);
  return it->second(world, parent);
}

std::vector<std::string> TemplateRegistry::Names() const {
  std::vector<std::string> out;
  for (auto& [k, v] : factories_) out.push_back(k);
  return out;
}

namespace {
// Resource paths are ours, but never let one climb out of the resources folder.
bool IsSafeResourcePath(const std::string& path) {
  if (path.empty() || path.front() == '/') return false;
  size_t start = 0;
  // The <= lets a trailing slash be noticed: for "a/" the second pass starts at 2, which equals
  // the size, finds an empty part and rejects the path.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return true;
}

// Tried in this order, so x.json is returned before x.txt. LoadAllTexts tests the same two
// extensions by itself, so a change here has to be made there as well.
constexpr const char* kTextExtensions[] = {".json", ".txt"};
}  // namespace

void Resources::AddText(const std::string& path, std::string text) { texts_[path] = std::move(text); }

std::optional<std::string> Resources::LoadText(const std::string& path) const {
  if (auto it = texts_.find(path); it != texts_.end()) return it->second;
  if (root_.empty() || !IsSafeResourcePath(path)) return std::nullopt;
  for (const char* ext : kTextExtensions)
    if (auto text = os::ReadFile(root_ / (path + ext))) return text;
  return std::nullopt;
}

std::vector<NamedText> Resources::LoadAllTexts(const std::string& folder) const {
  std::map<std::string, std::string> found;
  if (!root_.empty() && IsSafeResourcePath(folder)) {
    // With an error code, a missing folder gives an empty iteration instead of an exception.
    std::error_code ec;
    for (auto& entry : std::filesystem::directory_iterator(root_ / folder, ec)) {
      if (!entry.is_regular_file()) continue;
      auto ext = entry.path().extension().string();
      if (ext != ".json" && ext != ".txt") continue;
      if (auto text = os::ReadFile(entry.path())) found[entry.path().stem().string()] = *text;
    }
  }
  const std::string prefix = folder + "/";
  // Direct children only: for the folder "a", "a/b" is listed as "b", while "a/b/c" is passed over
  // for its second slash.
  for (auto& [path, text] : texts_)
    if (path.rfind(prefix, 0) == 0 && path.find('/', prefix.size()) == std::string::npos)
      found[path.substr(prefix.size())] = text;
  std::vector<NamedText> out;
  for (auto& [name, text] : found) out.push_back({name, text});
  return out;
}

}  // namespace engine
