#pragma once
// OffViewCue: tells a player at the desktop where the loose pieces are that the view does not
// show. A window shows less than a headset's turn of the head does: a large puzzle's columns go
// on around the player past the edges of the view, and a look around leaves pieces behind. At
// each side of the view a small line counts the loose pieces that lie beyond that side ("◀ 3" on
// the left, "2 ▶" on the right); it is hidden while there are none.
#include "platform/engine/component.h"
#include "platform/engine/object.h"

#include <cstdint>
#include <vector>

namespace engine {
class Label;
}

namespace gildrave {

class PuzzlePiece;

class OffViewCue : public engine::Component {
 public:
  // Loose pieces beyond the left and the right edge of the view (or behind it, on that side).
  int left() const { return left_; }
  int right() const { return right_; }

  void Awake() override;
  void LateUpdate() override;
  void OnDisable() override;

 private:
  int left_ = 0, right_ = 0;
  engine::Ref<engine::Label> leftText_, rightText_;
  std::vector<engine::Ref<PuzzlePiece>> pieces_;
  uint64_t listedAt_ = ~0ull;
};

}  // namespace gildrave
