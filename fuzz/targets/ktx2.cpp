// KTX2 textures: read as the texture loader does; what reads writes back to a file that reads back
// to the same pixels.
#include "fuzz_target.h"
#include "platform/textures/ktx2.h"

GILDRAVE_FUZZ_TARGET(ktx2) {
  const std::string_view bytes = gildrave::fuzz::AsText(data, size);
  engine::Ktx2Image image;
  try {
    image = engine::ReadKtx2(bytes);
    engine::KtxTexture().Load(bytes, "fuzz");
  } catch (const engine::Ktx2Error&) {
    return 0;
  }
  engine::Ktx2WriteOptions plain;
  plain.zstd = false;
  FUZZ_CHECK(engine::ReadKtx2(engine::WriteKtx2(image, plain)).rgba == image.rgba);
  return 0;
}
