/*
 * Turns runs of text into coloured quads and rasterises the glyphs they use into one coverage
 * image. Laying out a label goes through the layout of its runs, repeated at smaller scales while
 * the block does not fit. The layout of runs shapes the text and breaks it into lines first, from
 * advances alone, and fetches glyph bitmaps when it places the quads. The layouts of one atlas
 * share its glyph map, pixels and pen, so laying text out can change version() and epoch().
 */
#include "platform/gl/font_atlas.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <filesystem>

namespace engine::gl {

struct FontAtlas::Face {
  FT_Face face = nullptr;
  hb_font_t* font = nullptr;
  float lineHeight = 1.f;  // pixels
  float ascender = 1.f;    // pixels
  // The HarfBuzz font holds its own reference to the face. Either handle may be null if loading
  // stopped halfway.
  ~Face() {
    if (font) hb_font_destroy(font);
    if (face) FT_Done_Face(face);
  }
};

namespace {

FT_Library Library() {
  // FreeType's library object is only read after it is made; one serves every atlas.
  static FT_Library library = [] {
    FT_Library l = nullptr;
    FT_Init_FreeType(&l);
    return l;
  }();
  return library;
}

}  // namespace

// Slot 0 takes the regular face and slot 1 the bold one, as LayOut expects. The first failure ends
// the loop, and ok_ keeps LayOut away from empty slots.
FontAtlas::FontAtlas(const std::string& regularPath, const std::string& boldPath, int pixelSize)
    : pixelSize_(pixelSize), pixels_(static_cast<size_t>(kAtlasSize) * kAtlasSize, 0) {
  const std::string paths[2] = {regularPath, boldPath};
  ok_ = Library() != nullptr;
  for (int i = 0; i < 2 && ok_; ++i) {
    auto f = std::make_unique<Face>();
    if (FT_New_Face(Library(), paths[i].c_str(), 0, &f->face) != 0) {
      ok_ = false;
      error_ = "cannot load the font " + paths[i];
      break;
    }
    // A width of 0 means the same as the height. The size has to be set before the HarfBuzz font
    // is made, which takes its scale from the face's current size.
    FT_Set_Pixel_Sizes(f->face, 0, static_cast<FT_UInt>(pixelSize));
    f->font = hb_ft_font_create_referenced(f->face);
    // FreeType gives these in 1/64 pixel: a height of 3584 is 56 pixels.
    f->lineHeight = static_cast<float>(f->face->size->metrics.height) / 64.f;
    f->ascender = static_cast<float>(f->face->size->metrics.ascender) / 64.f;
    faces_[i] = std::move(f);
  }
}

FontAtlas::~FontAtlas() = default;

std::unique_ptr<FontAtlas> FontAtlas::Default() {
  const std::string dir = "/usr/share/fonts/truetype/dejavu/";
  return std::make_unique<FontAtlas>(dir + "DejaVuSans.ttf", dir + "DejaVuSans-Bold.ttf");
}

// `index` is the font's own glyph number, not a character code. The returned reference points into
// the map and holds until a later call restarts the atlas.
const FontAtlas::Glyph& FontAtlas::GlyphOf(int face, uint32_t index) {
  auto key = std::make_pair(face, index);
  auto it = glyphs_.find(key);
  if (it != glyphs_.end()) return it->second;
  Glyph g;
  FT_Face f = faces_[face]->face;
  // A glyph that fails to load is still stored, with zero size: it gets no quad, but its advance
  // still counts.
  if (FT_Load_Glyph(f, index, FT_LOAD_RENDER) == 0) {
    const FT_Bitmap& bm = f->glyph->bitmap;
    g.width = static_cast<int>(bm.width);
    g.height = static_cast<int>(bm.rows);
    g.left = f->glyph->bitmap_left;
    g.top = f->glyph->bitmap_top;
    // Glyphs stand kPad texels apart, so that the atlas's smaller mipmap levels keep them apart.
    if (penX_ + g.width + kPad > kAtlasSize) {
      // Glyphs fill rows, and a new row starts below the tallest glyph of the last. With the pen
      // at 987, a glyph 30 wide needs 987 + 30 + 8 = 1025 texels and moves down.
      penX_ = kPad;
      penY_ += rowHeight_ + kPad;
      rowHeight_ = 0;
    }
    if (penY_ + g.height + kPad > kAtlasSize) {
      // Full: start again; the labels are laid out anew as their glyphs are asked for.
      std::fill(pixels_.begin(), pixels_.end(), 0);
      // The map goes with the pixels, or cached glyphs would point at texels that now hold others.
      glyphs_.clear();
      penX_ = penY_ = kPad;
      rowHeight_ = 0;
      ++epoch_;
    }
    for (int y = 0; y < g.height; ++y)
      for (int x = 0; x < g.width; ++x)
        pixels_[static_cast<size_t>(penY_ + y) * kAtlasSize + penX_ + x] =
            bm.buffer[static_cast<size_t>(y) * static_cast<size_t>(std::abs(bm.pitch)) + x];
    const float s = static_cast<float>(kAtlasSize);
    g.uvMin = Vec2(penX_ / s, penY_ / s);
    g.uvMax = Vec2((penX_ + g.width) / s, (penY_ + g.height) / s);
    penX_ += g.width + kPad;
    rowHeight_ = std::max(rowHeight_, g.height);
    ++version_;
  }
  return glyphs_.emplace(key, g).first->second;
}

TextLayout FontAtlas::LayOut(const std::vector<TextRun>& runs, float layoutWidth, TextAlignment alignment) {
  struct Item {
    int face = 0;
    uint32_t glyph = 0;
    float scale = 0.f;  // label units per pixel
    float advance = 0.f;
    // In font pixels, unlike `advance`; it is scaled when the quad is placed.
    Vec2 offset{0.f};
    Vec4 color{1.f};
    bool space = false;
    bool hyphen = false;
  };
  struct Line {
    std::vector<Item> items;
    float width = 0.f;
    float height = 0.f;
    float ascent = 0.f;
  };
  TextLayout out;
  if (!ok_) return out;
  std::vector<Line> lines(1);
  float word = 0.f;
  auto newLine = [&] {
    lines.emplace_back();
    word = 0.f;
  };
  auto addItem = [&](const Item& item, float size, float ascent) {
    word = item.space ? 0.f : word + item.advance;
    out.widestWord = std::max(out.widestWord, word);
    if (item.hyphen) word = 0.f;  // a line may break after it
    Line* line = &lines.back();
    // With a width of 10 and glyphs of 2, "aaa bbb" overflows at the second b (10 + 2): the line
    // keeps "aaa", and the first b moves to a new line. A space does not start a wrap, so it may
    // hang over the edge.
    if (layoutWidth > 0.f && !item.space && line->width + item.advance > layoutWidth) {
      // Wrap at the last space of the line (which goes) or after its last hyphen (which stays);
      // a word without either is never cut: it shrinks the label instead (LayOut(Label)).
      auto breakAt = std::find_if(line->items.rbegin(), line->items.rend(),
                                  [](const Item& i) { return i.space || i.hyphen; });
      std::vector<Item> carried;
      const bool breaks = breakAt != line->items.rend();
      if (breaks) {
        // base() of a reverse iterator points one past the element found, so `cut - 1` is the
        // space itself and `cut` the first item of the unfinished word.
        auto cut = breakAt.base();
        const bool dropSpace = breakAt->space;
        carried.assign(cut, line->items.end());
        line->items.erase(dropSpace ? cut - 1 : cut, line->items.end());
      }
      if (breaks) {
        float h = line->height, a = line->ascent;
        line->width = 0.f;
        for (auto& i : line->items) line->width += i.advance;
        lines.emplace_back();  // the word goes on: its width keeps counting
        line = &lines.back();
        line->height = h;
        line->ascent = a;
        for (auto& i : carried) line->width += i.advance;
        line->items = std::move(carried);
      }
    }
    line->items.push_back(item);
    line->width += item.advance;
    line->height = std::max(line->height, size);
    line->ascent = std::max(line->ascent, ascent);
  };
  hb_buffer_t* buffer = hb_buffer_create();
  for (const TextRun& run : runs) {
    const int faceIndex = run.bold ? 1 : 0;
    Face& face = *faces_[faceIndex];
    // A run's size is its line height in label units. Size 28 on a 56 pixel line gives 0.5, and an
    // advance of 1920/64 = 30 pixels becomes 15 units.
    const float scale = run.size / face.lineHeight;
    size_t start = 0;
    // `<=` lets text that ends in a line break yield one last empty segment, which gives the empty
    // line its height below.
    while (start <= run.text.size()) {
      size_t end = run.text.find('\n', start);
      if (end == std::string::npos) end = run.text.size();
      const std::string segment = run.text.substr(start, end - start);
      if (!segment.empty()) {
        hb_buffer_reset(buffer);
        hb_buffer_add_utf8(buffer, segment.data(), static_cast<int>(segment.size()), 0, -1);
        hb_buffer_guess_segment_properties(buffer);
        hb_shape(face.font, buffer, nullptr, 0);
        unsigned count = 0;
        hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
        hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
        for (unsigned i = 0; i < count; ++i) {
          Item item;
          item.face = faceIndex;
          item.glyph = info[i].codepoint;
          item.scale = scale;
          item.advance = static_cast<float>(pos[i].x_advance) / 64.f * scale;
          item.offset = Vec2(pos[i].x_offset, pos[i].y_offset) / 64.f;
          item.color = run.color;
          item.space = info[i].cluster < segment.size() && segment[info[i].cluster] == ' ';
          item.hyphen = info[i].cluster < segment.size() && segment[info[i].cluster] == '-';
          addItem(item, run.size, face.ascender * scale);
        }
      } else {
        Line& line = lines.back();
        line.height = std::max(line.height, run.size);
        line.ascent = std::max(line.ascent, face.ascender * scale);
      }
      if (end == run.text.size()) break;
      newLine();
      start = end + 1;
    }
  }
  hb_buffer_destroy(buffer);

  float blockWidth = layoutWidth;
  float blockHeight = 0.f;
  for (auto& l : lines) {
    if (layoutWidth <= 0.f) blockWidth = std::max(blockWidth, l.width);
    blockHeight += l.height;
  }
  out.lineCount = static_cast<int>(lines.size());
  out.min = Vec2(-blockWidth / 2.f, -blockHeight / 2.f);
  out.max = Vec2(blockWidth / 2.f, blockHeight / 2.f);
  float top = blockHeight / 2.f;
  for (auto& l : lines) {
    const float baseline = top - l.ascent;
    float x = alignment == TextAlignment::Left    ? -blockWidth / 2.f
              : alignment == TextAlignment::Right ? blockWidth / 2.f - l.width
                                                  : -l.width / 2.f;
    for (const Item& item : l.items) {
      const Glyph& g = GlyphOf(item.face, item.glyph);
      if (g.width > 0 && g.height > 0) {
        TextQuad q;
        // `top` counts pixels up from the baseline. With scale 0.5, top 30, height 40 and no
        // offset, the quad reaches from 5 below the baseline to 15 above it.
        q.min = Vec2(x + (g.left + item.offset.x) * item.scale, baseline + (g.top + item.offset.y - g.height) * item.scale);
        q.max = Vec2(q.min.x + g.width * item.scale, baseline + (g.top + item.offset.y) * item.scale);
        q.uvMin = g.uvMin;
        q.uvMax = g.uvMax;
        q.color = item.color;
        out.quads.push_back(q);
      }
      x += item.advance;
    }
    top -= l.height;
  }
  return out;
}

TextLayout FontAtlas::LayOut(const Label& label) {
  std::vector<TextRun> runs = label.Runs();
  const float smallest = label.fontSize * label.minimumRelativeSize;
  for (TextRun& r : runs) r.size = std::max(r.size, smallest);
  auto fits = [&](const TextLayout& l) {
    return (label.layoutWidth <= 0.f || l.widestWord <= label.layoutWidth) &&
           (label.maxHeight <= 0.f || l.max.y - l.min.y <= label.maxHeight);
  };
  auto layOutAt = [&](float scale) {
    std::vector<TextRun> scaled = runs;
    for (TextRun& r : scaled) r.size *= scale;
    return LayOut(scaled, label.layoutWidth, label.alignment);
  };
  TextLayout layout = LayOut(runs, label.layoutWidth, label.alignment);
  float scale = 1.f;
  if (!fits(layout)) {
    // The largest scale that fits: shrinking changes where lines wrap, so the height is no
    // straight function of the scale; a few halvings of the interval find it closely enough.
    float lo = 0.f, hi = 1.f;
    // `lo` is a scale that fitted, or 0 if none has, and `hi` one that did not. Ten rounds narrow
    // the interval to 1/1024.
    for (int round = 0; round < 10; ++round) {
      const float mid = (lo + hi) / 2.f;
      (fits(layOutAt(mid)) ? lo : hi) = mid;
    }
    // If no tried scale fitted, `lo` is still 0, and the floor keeps the text from vanishing. The
    // last scale tried may have been too large, hence the new layout.
    scale = std::max(lo, 0.01f);
    layout = layOutAt(scale);
  }
  layout.scale = scale;
  return layout;
}

}  // namespace engine::gl
