#pragma once
// PieceNameModel: the synchronised model of one piece synchroniser: which piece it stands for
// and the piece that piece was snapped into. Both properties are reliable; setting one to its
// current value sends nothing.
#include "platform/engine/event.h"
#include "platform/net/realtime_model.h"

#include <cstdint>

namespace gildrave {

class PieceNameModel : public engine::RealtimeModel {
 public:
  static constexpr uint16_t PieceIndex = 1;
  static constexpr uint16_t ParentIndex = 2;

  PieceNameModel() {
    Declare(PieceIndex, int32_t{0});
    Declare(ParentIndex, int32_t{-1});
  }

  // Index of the piece (its PieceInfo index).
  int32_t pieceIndex() const { return GetInt(PieceIndex, 0); }
  void SetPieceIndex(int32_t v) { SetInt(PieceIndex, v); }
  // Index of the piece it was snapped into; -1 while loose.
  int32_t parentIndex() const { return GetInt(ParentIndex, -1); }
  void SetParentIndex(int32_t v) { SetInt(ParentIndex, v); }
};

}  // namespace gildrave
