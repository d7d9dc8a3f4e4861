#pragma once
// Generated media of the sample content: menu box textures (KTX2) and short sounds (WAV).
#include <filesystem>
#include <string>

namespace gildrave::content_tool {

// A 128x128 box texture with a colour taken from `id` and a frame, zstd-supercompressed.
std::string BoxTexture(const std::string& id, bool opaque);
// A short click for snapping pieces together, and a swish for slicing: 16-bit mono WAV.
std::string SnapSound();
std::string SliceSound();

}  // namespace gildrave::content_tool
