#pragma once
// One slicer of a cut: a union of volumes in the local frame of the model root. The piece it
// carves out is named after it.
#include "store/json_record.h"
#include "platform/math/math.h"
#include "slicing/sdf.h"
#include "slicing/slicer_volume_info.h"

#include <cstdint>
#include <string>
#include <vector>

namespace gildrave {

struct SlicerInfo {
  std::string name;
  std::vector<SlicerVolumeInfo> volumes;
  // World pose of this slicer's piece when the cut editor last saved the cut.
  engine::Vec3 piecePosition{0.f, 0.f, 0.f};
  engine::Quat pieceRotation = engine::QuatIdentity();
  // Run time only, never stored: the index in the puzzle tree of the piece this slicer produced
  // in the cut editor (-1: none yet).
  int32_t pieceIndex = -1;

  // The union of the volumes' SDFs, built in array order; one volume gives that volume's SDF
  // itself; no volumes give an SDF that is outside everywhere (3.4028235e38). Throws
  // std::invalid_argument for an unknown volume type.
  SDF BuildSDF() const;

  void Fields(FieldVisitor& v) {
    v.Field("name", name);
    v.Field("volumes", volumes);
    v.Field("piecePosition", piecePosition);
    v.Field("pieceRotation", pieceRotation);
  }
};

}  // namespace gildrave
