#pragma once
// Generated media of the sample content: menu box textures (KTX2) and short sounds (WAV).
#include <array>
#include <filesystem>
#include <string>

namespace gildrave::content_tool {

// A colour picked by `key` (RGB, each channel 0.1 to 0.9), the same on every run.
std::array<float, 3> BoxColour(const std::string& key);
// A 128x128 box texture with a colour taken from `id` and a frame, zstd-supercompressed.
std::string BoxTexture(const std::string& id, bool opaque);
// A short click for snapping pieces together, and a swish for slicing: 16-bit mono WAV.
std::string SnapSound();
std::string SliceSound();

}  // namespace gildrave::content_tool
