#pragma once
// Identifiers: fresh GUIDs and the 128-bit hash that names cached downloads.
#include <random>
#include <string>
#include <string_view>

namespace engine::os {

// A random (version 4) GUID in the lower-case 8-4-4-4-12 hex form.
std::string NewGuid();
std::string NewGuid(std::mt19937_64& rng);
// XXH3-128 of the text, as 32 lower-case hex digits (high 64 bits first).
std::string Xxh3_128Hex(std::string_view text);

}  // namespace engine::os
