#pragma once
// Tells what a file that is no glTF 2.0 model is, for the importer's error: "glTF 1.0 is not
// supported" says more than the parser's complaint about the first key it did not expect.
#include <string>
#include <string_view>

namespace engine {

// Empty when `bytes` could be glTF 2.0 (binary or JSON); otherwise why it is not.
std::string WhyNotGltf2(std::string_view bytes);

// The same for a model's declared asset version ("2.0", "1.0.2", ...): empty for 2.x.
std::string WhyNotGltf2Version(std::string_view version);

}  // namespace engine
