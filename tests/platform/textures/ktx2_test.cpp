// KTX2 reading and writing, and the loaders' alpha answer.
#include "platform/textures/ktx2.h"

#include "content/forced_astc_ktx_texture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

// The largest single allocation of the program, so that a test can see what a reader allocated.
// (GCC cannot see that this new and this delete pair malloc with free.)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
std::atomic<size_t> largestAllocation{0};
}
void* operator new(size_t n) {
  for (size_t seen = largestAllocation; n > seen && !largestAllocation.compare_exchange_weak(seen, n);) {
  }
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace engine {
namespace {

Ktx2Image Checker(int w, int h, uint8_t alpha) {
  Ktx2Image img;
  img.width = w;
  img.height = h;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t v = ((x + y) % 2) ? 230 : 20;
      img.rgba.insert(img.rgba.end(), {v, static_cast<uint8_t>(y * 10), static_cast<uint8_t>(x * 10), alpha});
    }
  return img;
}

TEST(Ktx2Test, RoundTripsUncompressedAndSupercompressed) {
  for (bool zstd : {false, true}) {
    for (bool srgb : {false, true}) {
      Ktx2Image img = Checker(7, 5, 128);
      img.srgb = srgb;
      img.keyValues["GildraveNote"] = "box";
      std::string file = WriteKtx2(img, {zstd, 19, false});
      Ktx2Image back = ReadKtx2(file);
      EXPECT_EQ(back.width, 7);
      EXPECT_EQ(back.height, 5);
      EXPECT_EQ(back.srgb, srgb);
      EXPECT_EQ(back.zstd, zstd);
      EXPECT_EQ(back.rgba, img.rgba);
      EXPECT_EQ(back.keyValues["GildraveNote"], "box");
      EXPECT_EQ(back.keyValues["KTXorientation"], "rd");
    }
  }
  // Supercompression pays off on flat images.
  Ktx2Image flat = Checker(64, 64, 255);
  std::fill(flat.rgba.begin(), flat.rgba.end(), uint8_t(200));
  EXPECT_LT(WriteKtx2(flat, {true}).size(), WriteKtx2(flat, {false}).size() / 4);
}

TEST(Ktx2Test, TheLoaderStoresRowsBottomFirstAndAsksForAlpha) {
  Ktx2Image img = Checker(3, 2, 255);
  KtxTexture loader;
  TexturePtr t = loader.Load(WriteKtx2(img), "checker");
  EXPECT_EQ(t->name, "checker");
  ASSERT_EQ(t->pixels.size(), img.rgba.size());
  // The file's top row is the texture's last row.
  EXPECT_EQ(std::memcmp(t->pixels.data() + 12, img.rgba.data(), 12), 0);
  EXPECT_TRUE(t->hasAlpha);
  EXPECT_FALSE(loader.Load(WriteKtx2(img, {true, 3, true}), "opaque")->hasAlpha);
  gildrave::ForcedASTCKtxTexture forced;
  EXPECT_TRUE(forced.Load(WriteKtx2(img, {true, 3, true}), "opaque")->hasAlpha);
}

TEST(Ktx2Test, MalformedFilesAreRefusedWithoutReadingOutside) {
  const std::string good = WriteKtx2(Checker(8, 8, 255), {true});
  const std::string plain = WriteKtx2(Checker(8, 8, 255), {false});
  auto with = [](std::string s, size_t at, uint32_t v) {
    std::memcpy(s.data() + at, &v, 4);
    return s;
  };
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"empty", ""},
      {"not ktx", std::string(200, 'x')},
      {"header only", good.substr(0, 90)},
      {"truncated level", good.substr(0, good.size() - 5)},
      {"truncated plain level", plain.substr(0, plain.size() - 1)},
      {"other format", with(good, 12, 23)},
      {"huge width", with(good, 20, 1u << 30)},
      {"zero height", with(good, 24, 0)},
      {"two levels", with(good, 40, 2)},
      {"unknown scheme", with(good, 44, 1)},
      {"descriptor outside", with(good, 48, 1u << 30)},
      {"level outside", with(good, 80, 1u << 30)},
      {"damaged zstd", [&] {
         std::string s = good;
         for (size_t i = s.size() - 8; i < s.size(); ++i) s[i] = static_cast<char>(s[i] ^ 0x5A);
         return s;
       }()},
  };
  for (const Case& c : cases) EXPECT_THROW(ReadKtx2(c.bytes), Ktx2Error) << c.name;
  EXPECT_THROW(WriteKtx2(Ktx2Image{}), Ktx2Error);
}

// A header that claims the largest image (1 GiB of pixels) over a few bytes of data is refused
// before anything of that size is allocated.
TEST(Ktx2Test, AHeaderAloneAllocatesNothingLarge) {
  auto with = [](std::string s, size_t at, uint64_t v, size_t bytes) {
    s.replace(at, bytes, reinterpret_cast<const char*>(&v), bytes);
    return s;
  };
  auto huge = [&](const std::string& file) {
    return with(with(file, 20, kKtx2MaxDimension, 4), 24, kKtx2MaxDimension, 4);
  };
  const uint64_t gib = uint64_t{kKtx2MaxDimension} * kKtx2MaxDimension * 4;
  const std::string plain = WriteKtx2(Checker(8, 8, 255), {false});
  const std::string zstd = WriteKtx2(Checker(8, 8, 255), {true});
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"uncompressed level of 256 bytes", huge(plain)},
      {"zstd level whose frame holds 256 bytes", with(huge(zstd), 96, gib, 8)},
      {"zstd level of 4 bytes", with(with(huge(zstd), 96, gib, 8), 88, 4, 8)},
  };
  for (const Case& c : cases) {
    largestAllocation = 0;
    EXPECT_THROW(ReadKtx2(c.bytes), Ktx2Error) << c.name;
    EXPECT_LT(largestAllocation.load(), size_t{1} << 20) << c.name;
  }
}

}  // namespace
}  // namespace engine
