/*
 * Reads and writes RGBA8 KTX2 files and turns them into engine textures. ReadKtx2 first rejects
 * unsupported headers, then walks the descriptor, the metadata and the single level,
 * bounds-checking each section before touching its bytes. WriteKtx2 builds those sections in
 * memory first, because the header that precedes them stores their offsets and sizes.
 * KtxTexture::Load passes a file through ReadKtx2, asks HasAlpha about the result and flips the
 * rows into the engine's bottom-first order.
 */
#include "platform/textures/ktx2.h"

#include <zstd.h>

#include <cstring>

namespace engine {

namespace {

constexpr uint8_t kIdentifier[12] = {0xAB, 0x4B, 0x54, 0x58, 0x20, 0x32, 0x30, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint32_t kFormatUnorm = 37;  // VK_FORMAT_R8G8B8A8_UNORM
constexpr uint32_t kFormatSrgb = 43;   // VK_FORMAT_R8G8B8A8_SRGB
constexpr uint32_t kSchemeNone = 0;
constexpr uint32_t kSchemeZstd = 2;
constexpr size_t kHeaderSize = 80;  // identifier, header fields and index
// Three 64-bit values: offset, stored length and uncompressed length. With the header they end at
// byte 104, where the writer places the descriptor.
constexpr size_t kLevelIndexSize = 24;
constexpr uint8_t kChannelAlpha = 15;
constexpr uint64_t kZstdMaxRatio = 32768;

// Copies through memcpy because `at` need not be aligned. The value is taken in host byte order,
// which matches the little-endian file only on little-endian machines. There is no bounds check,
// so callers must have checked the range.
uint32_t U32(std::string_view b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
uint64_t U64(std::string_view b, size_t at) {
  uint64_t v;
  std::memcpy(&v, b.data() + at, 8);
  return v;
}
void Put32(std::string& s, uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); }
void Put64(std::string& s, uint64_t v) { s.append(reinterpret_cast<const char*>(&v), 8); }
void Put16(std::string& s, uint16_t v) { s.append(reinterpret_cast<const char*>(&v), 2); }
void Pad(std::string& s, size_t align) {
  while (s.size() % align) s.push_back('\0');
}
// [offset, offset + length) lies inside a file of `size` bytes.
bool Inside(uint64_t offset, uint64_t length, size_t size) {
  // Subtracting avoids the wrap-around of offset + length: an offset of 2^64 - 8 with length 16
  // would sum to 8 and seem to fit. The first test keeps size - offset from going below zero.
  return offset <= size && length <= size - offset;
}

}  // namespace

Ktx2Image ReadKtx2(std::string_view b) {
  // Requiring 104 bytes up front covers every fixed-position read below, including the level
  // index.
  if (b.size() < kHeaderSize + kLevelIndexSize || std::memcmp(b.data(), kIdentifier, 12) != 0)
    throw Ktx2Error("not a KTX2 file");
  uint32_t vkFormat = U32(b, 12), typeSize = U32(b, 16), width = U32(b, 20), height = U32(b, 24),
           depth = U32(b, 28), layers = U32(b, 32), faces = U32(b, 36), levels = U32(b, 40),
           scheme = U32(b, 44);
  uint32_t dfdOffset = U32(b, 48), dfdLength = U32(b, 52), kvdOffset = U32(b, 56), kvdLength = U32(b, 60);
  if (vkFormat != kFormatUnorm && vkFormat != kFormatSrgb)
    throw Ktx2Error("KTX2 format " + std::to_string(vkFormat) + " is not RGBA8");
  // Zero layers and zero levels pass as well as one; either way a single level index entry is
  // read.
  if (typeSize != 1 || depth != 0 || layers > 1 || faces != 1 || levels > 1)
    throw Ktx2Error("only single 2D RGBA8 images are supported");
  // The edge limit keeps the casts to int lossless and width * height * 4 at or below 2^30.
  if (width == 0 || height == 0 || width > kKtx2MaxDimension || height > kKtx2MaxDimension)
    throw Ktx2Error("KTX2 image size out of range");
  if (scheme != kSchemeNone && scheme != kSchemeZstd)
    throw Ktx2Error("KTX2 supercompression scheme " + std::to_string(scheme) + " is not supported");

  Ktx2Image image;
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.srgb = vkFormat == kFormatSrgb;
  image.zstd = scheme == kSchemeZstd;

  // Data format descriptor: does a sample describe alpha?
  if (!Inside(dfdOffset, dfdLength, b.size()) || dfdLength < 4 + 24) throw Ktx2Error("KTX2 descriptor out of range");
  {
    // The block's second word holds the version in its low half and the block size in its high
    // half. The writer stores 2 and 88 there, so the shift yields 88.
    uint32_t blockHeader = U32(b, dfdOffset + 4 + 4);
    uint32_t blockSize = blockHeader >> 16;
    // Bounds the sample loop: the block must hold its 24-byte head and end inside the descriptor.
    // dfdLength is at least 28 here, so the subtraction cannot wrap. A block of 88 bytes gives (88
    // - 24) / 16 = 4 samples.
    if (blockSize < 24 || blockSize > dfdLength - 4) throw Ktx2Error("KTX2 descriptor block malformed");
    size_t samples = (blockSize - 24) / 16;
    image.dfdHasAlpha = false;
    for (size_t i = 0; i < samples; ++i) {
      // The channel id is in the low four bits; the upper ones are qualifiers. The writer's sRGB
      // alpha byte 0x1F still yields 15.
      uint8_t channel = static_cast<uint8_t>(b[dfdOffset + 4 + 24 + i * 16 + 3]) & 0x0F;
      if (channel == kChannelAlpha) image.dfdHasAlpha = true;
    }
  }
  // Key/value data.
  if (kvdLength) {
    if (!Inside(kvdOffset, kvdLength, b.size())) throw Ktx2Error("KTX2 metadata out of range");
    size_t at = kvdOffset, end = size_t(kvdOffset) + kvdLength;
    // Rounding up may carry `at` past `end`; this test then stops the loop before `end - at` could
    // wrap. Fewer than four leftover bytes are ignored.
    while (at + 4 <= end) {
      uint32_t len = U32(b, at);
      at += 4;
      if (len > end - at) throw Ktx2Error("KTX2 metadata entry out of range");
      std::string_view entry = b.substr(at, len);
      size_t nul = entry.find('\0');
      // An entry without a NUL has no key and is skipped without an error. A repeated key keeps
      // its last value.
      if (nul != std::string_view::npos) {
        std::string_view value = entry.substr(nul + 1);
        if (!value.empty() && value.back() == '\0') value.remove_suffix(1);
        image.keyValues[std::string(entry.substr(0, nul))] = std::string(value);
      }
      at += len;
      // Entries are padded to four bytes, but the length excludes the padding. Rounding counts
      // from the start of the file, which agrees with the writer because its metadata starts at
      // byte 196.
      at = (at + 3) & ~size_t(3);
    }
  }
  // The one level.
  uint64_t offset = U64(b, kHeaderSize), length = U64(b, kHeaderSize + 8),
           uncompressed = U64(b, kHeaderSize + 16);
  // Widened before multiplying, so the product is computed in 64 bits.
  const uint64_t expected = uint64_t(width) * height * 4;
  if (!Inside(offset, length, b.size())) throw Ktx2Error("KTX2 level data out of range");
  // Every size is checked before the pixels are allocated: a header alone may claim an image of
  // up to 1 GiB.
  if (scheme == kSchemeNone) {
    if (length != expected) throw Ktx2Error("KTX2 level size does not match the image size");
    image.rgba.assign(b.begin() + static_cast<ptrdiff_t>(offset), b.begin() + static_cast<ptrdiff_t>(offset + length));
  } else {
    if (uncompressed != expected) throw Ktx2Error("KTX2 level size does not match the image size");
    // The frame must agree when it states its size, and no zstd frame expands more than
    // kZstdMaxRatio times (one 128 KiB run costs at least 4 bytes).
    const unsigned long long frameSize = ZSTD_getFrameContentSize(b.data() + offset, length);
    if (frameSize == ZSTD_CONTENTSIZE_ERROR || (frameSize != ZSTD_CONTENTSIZE_UNKNOWN && frameSize != expected))
      throw Ktx2Error("KTX2 level size does not match the image size");
    // The zero test comes first to protect the division. For a 1024x1024 image, 4194304 bytes are
    // expected: 128 stored bytes give exactly 32768 and pass, 127 give 33026 and fail. This also
    // covers frames that do not state their size.
    if (length == 0 || expected / length > kZstdMaxRatio) throw Ktx2Error("KTX2 level data too short for the image size");
    image.rgba.resize(expected);
    // The capacity is the expected size, so a longer frame ends in a zstd error instead of an
    // overrun, and a shorter one is caught by comparing `got`.
    size_t got = ZSTD_decompress(image.rgba.data(), expected, b.data() + offset, length);
    if (ZSTD_isError(got) || got != expected)
      throw Ktx2Error(std::string("KTX2 level data damaged: ") +
                      (ZSTD_isError(got) ? ZSTD_getErrorName(got) : "short data"));
  }
  return image;
}

// Returns the whole file as a byte string. Compression follows `options`, not image.zstd, and the
// descriptor always lists alpha whatever image.dfdHasAlpha says.
std::string WriteKtx2(const Ktx2Image& image, const Ktx2WriteOptions& options) {
  if (image.width <= 0 || image.height <= 0 || image.width > kKtx2MaxDimension ||
      image.height > kKtx2MaxDimension)
    throw Ktx2Error("KTX2 image size out of range");
  const size_t bytes = size_t(image.width) * image.height * 4;
  if (image.rgba.size() != bytes) throw Ktx2Error("pixel data does not match the image size");

  // Data format descriptor: one basic block, RGBSDA, four 8-bit samples.
  std::string dfd;
  // 88 bytes; the leading total-size word makes the descriptor 92.
  const uint16_t blockSize = 24 + 4 * 16;
  Put32(dfd, 4 + blockSize);
  Put32(dfd, 0);  // vendor 0 (Khronos), descriptor type 0 (basic)
  Put16(dfd, 2);  // version
  Put16(dfd, blockSize);
  dfd.push_back(1);                            // colour model RGBSDA
  dfd.push_back(1);                            // primaries BT.709
  dfd.push_back(image.srgb ? 2 : 1);           // transfer sRGB / linear
  dfd.push_back(0);                            // straight alpha
  dfd.append(4, '\0');                         // texel block 1x1x1x1
  dfd.push_back(4);                            // bytes in plane 0
  dfd.append(7, '\0');
  const uint8_t channels[4] = {0, 1, 2, kChannelAlpha};
  for (int i = 0; i < 4; ++i) {
    Put16(dfd, static_cast<uint16_t>(i * 8));  // bit offset
    dfd.push_back(7);                          // bit length - 1
    // Alpha is linear even in sRGB textures.
    dfd.push_back(static_cast<char>(channels[i] | (image.srgb && i == 3 ? 0x10 : 0)));
    dfd.append(4, '\0');  // sample position
    Put32(dfd, 0);
    Put32(dfd, 255);
  }

  // Works on a copy, so the caller's image is unchanged. Orientation and writer replace any values
  // the image carried; an existing swizzle survives unless `opaque` is set.
  std::map<std::string, std::string> kv = image.keyValues;
  kv["KTXorientation"] = "rd";
  kv["KTXwriter"] = "gildrave-content";
  if (options.opaque) kv["KTXswizzle"] = "rgb1";
  std::string kvd;
  for (const auto& [k, v] : kv) {  // sorted by key, as KTX2 asks
    // Both NULs count in the stored length, the padding does not. "KTXorientation" with "rd" is 14
    // + 1 + 2 + 1 = 18 bytes; with the length word that is 22, padded to 24.
    std::string entry = k + '\0' + v + '\0';
    Put32(kvd, static_cast<uint32_t>(entry.size()));
    kvd += entry;
    Pad(kvd, 4);
  }

  std::string level;
  if (options.zstd) {
    // Sized for zstd's worst case so one call suffices, then cut to the bytes really produced.
    level.resize(ZSTD_compressBound(bytes));
    size_t n = ZSTD_compress(level.data(), level.size(), image.rgba.data(), bytes, options.zstdLevel);
    if (ZSTD_isError(n)) throw Ktx2Error(std::string("zstd: ") + ZSTD_getErrorName(n));
    level.resize(n);
  } else {
    level.assign(reinterpret_cast<const char*>(image.rgba.data()), bytes);
  }

  const size_t dfdOffset = kHeaderSize + kLevelIndexSize;
  const size_t kvdOffset = dfdOffset + dfd.size();
  size_t levelOffset = kvdOffset + kvd.size();
  if (!options.zstd) levelOffset = (levelOffset + 3) & ~size_t(3);  // lcm(texel size 4, 4)

  // The order and widths of these fields must match the fixed offsets in ReadKtx2. They add up to
  // 104 bytes, the dfdOffset computed above.
  std::string out(reinterpret_cast<const char*>(kIdentifier), 12);
  Put32(out, image.srgb ? kFormatSrgb : kFormatUnorm);
  Put32(out, 1);  // type size
  Put32(out, static_cast<uint32_t>(image.width));
  Put32(out, static_cast<uint32_t>(image.height));
  Put32(out, 0);  // depth
  Put32(out, 0);  // layers
  Put32(out, 1);  // faces
  Put32(out, 1);  // levels
  Put32(out, options.zstd ? kSchemeZstd : kSchemeNone);
  Put32(out, static_cast<uint32_t>(dfdOffset));
  Put32(out, static_cast<uint32_t>(dfd.size()));
  Put32(out, static_cast<uint32_t>(kvdOffset));
  Put32(out, static_cast<uint32_t>(kvd.size()));
  Put64(out, 0);  // no supercompression global data
  Put64(out, 0);
  Put64(out, levelOffset);
  Put64(out, level.size());
  // The uncompressed size, written for both schemes; for zstd the reader requires it to equal
  // width * height * 4.
  Put64(out, bytes);
  out += dfd;
  out += kvd;
  // Fills any alignment gap so that the level starts exactly at the offset already stored in the
  // header.
  out.resize(levelOffset, '\0');
  out += level;
  return out;
}

TexturePtr KtxTexture::Load(std::string_view bytes, const std::string& name) {
  Ktx2Image image = ReadKtx2(bytes);
  auto t = std::make_shared<Texture>();
  t->name = name;
  t->width = image.width;
  t->height = image.height;
  t->format = TextureFormat::RGBA8;
  t->hasAlpha = HasAlpha(image);
  t->pixels.resize(image.rgba.size());
  const size_t row = size_t(image.width) * 4;
  auto orientation = image.keyValues.find("KTXorientation");
  // Only a 'u' as second character means bottom row first. A missing or too short value counts as
  // top first, the layout WriteKtx2 declares.
  bool topFirst = orientation == image.keyValues.end() || orientation->second.size() < 2 ||
                  orientation->second[1] != 'u';
  for (int y = 0; y < image.height; ++y) {
    // With height 4 and a top-first file, destination row 0 takes source row 3. A bottom-first
    // file is copied straight through.
    int src = topFirst ? image.height - 1 - y : y;
    std::memcpy(t->pixels.data() + size_t(y) * row, image.rgba.data() + size_t(src) * row, row);
  }
  return t;
}

bool KtxTexture::HasAlpha(const Ktx2Image& image) const {
  if (!image.dfdHasAlpha) return false;
  auto swizzle = image.keyValues.find("KTXswizzle");
  // The fourth swizzle character is the source of alpha, and '1' means constant opaque. "rgb1"
  // gives false; "rgba", a missing key or a value of another length leaves the descriptor's
  // answer.
  return !(swizzle != image.keyValues.end() && swizzle->second.size() == 4 && swizzle->second[3] == '1');
}

}  // namespace engine
