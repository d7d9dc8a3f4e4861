#pragma once
// Box art: the menus' box textures drawn from the models themselves by the game's own renderer,
// offscreen (an EGL surface that needs no display), in one GL context for every picture. A cover
// is the name in the game's label font on a band across the top and the models below it; a
// picture that the game covers with a label of its own (model buttons, puzzle boxes: the label
// names the model or the puzzle) shows the models in a narrow strip along the top and keeps the
// rest plain and dark, so that the label stays readable. Pictures are drawn at twice their size and averaged down, which smooths the edges.
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace engine {
class World;
class DesktopPlatform;
class GltfAsset;
}  // namespace engine

namespace gildrave::content_tool {

struct BoxPicture {
  enum class Layout {
    Cover,     // the name on top, the models filling the rest
    Labelled,  // the models in a strip on top, the rest plain for the game's label (no name)
  };
  std::string name;  // on a cover; a labelled picture keeps it in its metadata only
  std::vector<std::filesystem::path> models;  // bundles (binary glTF)
  std::string colourKey;  // picks the background's hue
  Layout layout = Layout::Cover;
  int width = 256, height = 256;
  bool opaque = true;  // marked as having no meaningful alpha (the "rgb1" swizzle)
};

class BoxArtist {
 public:
  // Opens the offscreen surface and the renderer; throws std::runtime_error saying why when this
  // machine cannot (no EGL, no OpenGL ES 3.0).
  BoxArtist();
  ~BoxArtist();
  BoxArtist(const BoxArtist&) = delete;
  BoxArtist& operator=(const BoxArtist&) = delete;

  // The picture as a zstd-supercompressed KTX2 file (sRGB RGBA8).
  std::string Draw(const BoxPicture& picture);

 private:
  std::unique_ptr<engine::World> world_;
  engine::DesktopPlatform* platform_ = nullptr;
  std::map<std::filesystem::path, std::shared_ptr<engine::GltfAsset>> assets_;  // loaded once each
};

}  // namespace gildrave::content_tool
