// The model and cut catalogues: the records, then the version windows and the choice of the last
// record of each id, as the catalogues build their lists.
#include "content/cut_db.h"
#include "content/model_info.h"
#include "fuzz_target.h"
#include "store/db_util.h"
#include "store/json_record.h"

namespace {

template <typename T>
bool Read(const uint8_t* data, size_t size, T& record) {
  try {
    return gildrave::FromJsonText(gildrave::fuzz::AsText(data, size), record);
  } catch (const gildrave::JsonError&) {
    return false;
  }
}

template <typename T>
void Filter(const std::vector<T>& records) {
  using gildrave::DBUtil;
  for (const char* version : {"0.1.0", "1.2", "garbage"}) {
    std::vector<T> visible = DBUtil::VersionFilter(records, version).ToVector();
    DBUtil::LastBy(visible, [](const T& r) { return r.id; });
  }
}

}  // namespace

GILDRAVE_FUZZ_TARGET(model_catalogue) {
  gildrave::ModelDBJson db;
  if (!Read(data, size, db)) return 0;
  Filter(db.modelInfos);
  Filter(db.seriesInfos);
  Filter(db.environmentInfos);
  return 0;
}

GILDRAVE_FUZZ_TARGET(cut_catalogue) {
  gildrave::CutDBJson db;
  if (!Read(data, size, db)) return 0;
  Filter(db.cutInfos);
  Filter(db.campaignInfos);
  return 0;
}
