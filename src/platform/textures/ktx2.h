#pragma once
// KTX2 textures: a reader and a writer for RGBA8 images (VK_FORMAT_R8G8B8A8_UNORM or _SRGB, one
// level, one layer, one face), uncompressed or Zstandard-supercompressed, and KtxTexture, the
// loader that turns a file into an engine texture. The loader asks HasAlpha whether the texture
// is drawn with its alpha channel (from the file's metadata: an alpha sample in the data format
// descriptor, not switched off by the "KTXswizzle" key as in "rgb1"); subclasses may answer
// differently. Malformed files raise Ktx2Error; nothing is read outside the file's bytes.
#include "platform/render_data/material.h"

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

class Ktx2Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Ktx2Image {
  int width = 0;
  int height = 0;
  bool srgb = true;
  // Top row first, width * height * 4 bytes.
  std::vector<uint8_t> rgba;
  // Key/value metadata ("KTXorientation", "KTXswizzle", "KTXwriter", ...).
  std::map<std::string, std::string> keyValues;
  // Whether the data format descriptor lists an alpha sample.
  bool dfdHasAlpha = true;
  // Set by the reader: the file was supercompressed.
  bool zstd = false;
};

struct Ktx2WriteOptions {
  bool zstd = true;
  int zstdLevel = 19;
  // Marks the image as having no meaningful alpha ("KTXswizzle" = "rgb1").
  bool opaque = false;
};

// Largest edge accepted by the reader.
inline constexpr int kKtx2MaxDimension = 16384;

Ktx2Image ReadKtx2(std::string_view bytes);
std::string WriteKtx2(const Ktx2Image& image, const Ktx2WriteOptions& options = {});

class KtxTexture {
 public:
  virtual ~KtxTexture() = default;
  // The texture of a KTX2 file: RGBA8, rows bottom first as textures are stored, hasAlpha from
  // HasAlpha. Raises Ktx2Error for a malformed file.
  TexturePtr Load(std::string_view bytes, const std::string& name);
  // Whether the texture has an alpha channel; by default what the file's metadata says.
  virtual bool HasAlpha(const Ktx2Image& image) const;
};

}  // namespace engine
