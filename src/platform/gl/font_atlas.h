#pragma once
// Label text for the renderer: runs shaped with HarfBuzz, glyphs rasterised with FreeType into one
// coverage atlas (8 bits per texel), and the quads of a label laid out in its node's plane
// (x right, y up, the block centred on the node; lines broken at '\n' and wrapped at the label's
// layout width). Bold runs use the bold face. The atlas is CPU memory; the renderer uploads it
// when `version()` changes.
#include "platform/math/math.h"
#include "platform/text/label.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace engine::gl {

struct TextQuad {
  Vec2 min, max;        // in the label's units
  Vec2 uvMin, uvMax;    // in the atlas
  Vec4 color;
};

struct TextLayout {
  std::vector<TextQuad> quads;
  Vec2 min{0.f}, max{0.f};  // the block's rectangle (lines and widths), in the label's units
  float widestWord = 0.f;   // the widest run of glyphs between spaces and line breaks
  float scale = 1.f;        // how much the label was shrunk to fit its width and height
  int lineCount = 0;
};

class FontAtlas {
 public:
  // Loads the regular and bold faces; a face that cannot be loaded is reported by ok() and
  // error(), and text is laid out without glyphs.
  FontAtlas(const std::string& regularPath, const std::string& boldPath, int pixelSize = 48);
  ~FontAtlas();
  FontAtlas(const FontAtlas&) = delete;
  FontAtlas& operator=(const FontAtlas&) = delete;

  // The DejaVu faces of fonts-dejavu-core.
  static std::unique_ptr<FontAtlas> Default();

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }

  TextLayout LayOut(const std::vector<TextRun>& runs, float layoutWidth, TextAlignment alignment);
  // A label's layout: its markup sizes kept at or above its minimum relative size, and the whole
  // text shrunk while a word is wider than its layout width or the block taller than its
  // maximum height, so that lines break only between words and the text stays in its box.
  TextLayout LayOut(const Label& label);

  int size() const { return kAtlasSize; }
  const std::vector<uint8_t>& pixels() const { return pixels_; }
  // Changes whenever glyphs are added.
  uint64_t version() const { return version_; }
  // Changes when the atlas was full and started again (earlier layouts are then stale).
  uint64_t epoch() const { return epoch_; }

 private:
  struct Face;
  struct Glyph {
    Vec2 uvMin, uvMax;
    int width = 0, height = 0, left = 0, top = 0;
  };
  const Glyph& GlyphOf(int face, uint32_t index);

  static constexpr int kAtlasSize = 1024;
  static constexpr int kPad = 8;
  std::unique_ptr<Face> faces_[2];
  bool ok_ = false;
  std::string error_;
  int pixelSize_;
  std::map<std::pair<int, uint32_t>, Glyph> glyphs_;
  std::vector<uint8_t> pixels_;
  int penX_ = kPad, penY_ = kPad, rowHeight_ = 0;
  uint64_t version_ = 1;
  uint64_t epoch_ = 0;
};

}  // namespace engine::gl
