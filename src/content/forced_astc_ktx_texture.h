#pragma once
// ForcedASTCKtxTexture: the KTX2 loader for the menu box textures. It always answers that the
// texture has alpha, so every box texture gets the loader's format for textures with alpha
// (ASTC on the headset), whatever the file says.
#include "platform/textures/ktx2.h"

namespace gildrave {

class ForcedASTCKtxTexture : public engine::KtxTexture {
 public:
  bool HasAlpha(const engine::Ktx2Image&) const override { return true; }
};

}  // namespace gildrave
