#pragma once
// Built-in resources: texts by path ("slicer-templates/round", without extension), every text
// under a path, and node templates by path. Texts come from the resources folder on disk
// (content/resources) and from texts registered in memory (tests, generated content); in-memory
// texts win.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace engine {

class Node;
class World;

// Named factories that build a node hierarchy: the puzzle container, pieces, menu items,
// networked objects.
class TemplateRegistry {
 public:
  using Factory = std::function<Node*(World&, Node* parent)>;
  void Register(const std::string& name, Factory factory);
  bool Has(const std::string& name) const;
  // Builds an instance under `parent` (the active scene when null). Throws std::invalid_argument
  // for an unknown name.
  Node* Instantiate(World& world, const std::string& name, Node* parent = nullptr) const;
  std::vector<std::string> Names() const;

 private:
  std::map<std::string, Factory> factories_;
};

struct NamedText {
  std::string name;  // file name without extension
  std::string text;
};

class Resources {
 public:
  void SetRoot(std::filesystem::path root) { root_ = std::move(root); }
  const std::filesystem::path& root() const { return root_; }
  // A text of that path, without extension (".json" and ".txt" files are texts).
  void AddText(const std::string& path, std::string text);
  std::optional<std::string> LoadText(const std::string& path) const;
  // Every text directly under a folder path, sorted by name.
  std::vector<NamedText> LoadAllTexts(const std::string& folder) const;

 private:
  std::filesystem::path root_;
  std::map<std::string, std::string> texts_;
};

// A pending operation polled by routines (WaitFor) and by its owner.
class AsyncOperation {
 public:
  virtual ~AsyncOperation() = default;
  bool IsDone() const { return done_; }
  float progress() const { return done_ ? 1.f : progress_; }
  void Complete() { done_ = true; }
  void SetProgress(float p) { progress_ = p; }

 private:
  bool done_ = false;
  float progress_ = 0.f;
};

// A template loaded asynchronously: ready from the next frame on.
class TemplateRequest : public AsyncOperation {
 public:
  std::string name;
  bool found = false;
};

}  // namespace engine
