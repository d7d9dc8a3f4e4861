#pragma once
// Points the Khronos loader at the test runtime and enables the core validation layer for this
// process (and the programs it starts), with the layer's messages going to a file of the test's
// own: layerMessages() is what the layer said, which a test expects to be nothing.
#include <dlfcn.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace gildrave::testing {

class XrTestEnvironment {
 public:
  explicit XrTestEnvironment(const std::filesystem::path& dir) : messages_(dir / "xr-validation.txt") {
    for (const auto& [name, value] : variables()) setenv(name.c_str(), value.c_str(), 1);
  }

  // The variables, for a program started by the test.
  std::vector<std::pair<std::string, std::string>> variables() const {
    return {{"XR_RUNTIME_JSON", GILDRAVE_TEST_XR_RUNTIME_JSON},
            {"XR_API_LAYER_PATH", GILDRAVE_TEST_XR_LAYER_DIR},
            {"XR_ENABLE_API_LAYERS", "XR_APILAYER_LUNARG_core_validation"},
            {"XR_CORE_VALIDATION_FILE_NAME", messages_.string()}};
  }
  std::string environmentPrefix() const {
    std::string prefix = "env";
    for (const auto& [name, value] : variables()) prefix += " " + name + "='" + value + "'";
    return prefix;
  }

  // What the validation layer reported (empty when nothing).
  std::string layerMessages() const {
    std::ifstream in(messages_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Whether the layer is loaded in this process (once an instance was made).
  static bool layerLoaded() {
    void* handle = dlopen("libXrApiLayer_core_validation.so", RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
  }

 private:
  std::filesystem::path messages_;
};

}  // namespace gildrave::testing
