#pragma once
// Where slicer templates come from, as the preview and the cut editor see it: a list that can be
// rebuilt. The cut editor's template store implements it; the preview sits below that store and
// only needs this much.
#include "slicing/slicer_template_info.h"

#include <vector>

namespace gildrave {

class SlicerTemplateSource {
 public:
  virtual ~SlicerTemplateSource() = default;
  // Rebuilds the list.
  virtual void Refresh() = 0;
  // The templates in display order.
  virtual const std::vector<SlicerTemplateInfo>& templates() const = 0;
};

}  // namespace gildrave
