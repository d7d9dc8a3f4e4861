#pragma once
// The contents of a cut file: the cut's record followed by its slicers in cutting order. Read and
// written with DBUtil (a missing or malformed file reads as a fresh CutData without slicers).
#include "store/json_record.h"
#include "slicing/cut_info.h"
#include "slicing/slicer_info.h"

#include <vector>

namespace gildrave {

struct CutData : CutInfo {
  std::vector<SlicerInfo> slicers;

  void Fields(FieldVisitor& v) {
    CutInfo::Fields(v);
    v.Field("slicers", slicers);
  }
};

}  // namespace gildrave
