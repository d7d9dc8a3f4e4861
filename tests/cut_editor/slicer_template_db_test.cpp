/*
 * Checks how built-in slicer templates and files from the templates folder merge into one sorted
 * list. Built-in texts go in through AddText and folder files through Put; Ids then refreshes the
 * database and returns the ids in their final order, so one list comparison shows which source won
 * and where it sorted. The fixture empties the resource root to leave just what a test adds, while
 * the test of the shipped templates builds a world of its own. A capturing log sink shows what was
 * reported.
 */
#include "cut_editor/slicer_template_db.h"

#include "store/db_util.h"
#include "support/quiet_world.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace gildrave::testing {
namespace {

namespace fs = std::filesystem;

// The order is passed as text so that an empty one leaves the field out altogether, which differs
// from an order of 0.
std::string Template(const std::string& id, const std::string& sortOrder) {
  return "{\"id\": \"" + id + "\"" + (sortOrder.empty() ? "" : ", \"sortOrder\": " + sortOrder) +
         ", \"volumes\": [{\"type\": \"sphere\"}]}";
}

class SlicerTemplateDBTest : public ::testing::Test {
 protected:
  // The initialisers rely on the order of declaration: the folder must exist before the world that
  // points to it, and the world before the database. The log is ready by the time the body adds
  // it.
  SlicerTemplateDBTest() : world(Options(dir.path())), db(world) {
    world.log().AddSink(log);
    world.resources().SetRoot({});
  }
  // Static, because it runs while the fixture's members are still being built.
  static engine::WorldOptions Options(const fs::path& data) {
    engine::WorldOptions o = gildrave::testing::QuietWorldOptions(1);
    o.app.persistentDataPath = data;
    return o;
  }
  // Refreshes on every call, so files put or renamed since the last one count; the list stays in
  // db for closer checks.
  std::vector<std::string> Ids() {
    engine::LogScope scope(world.log());  // as inside a frame
    db.Refresh();
    std::vector<std::string> ids;
    for (auto& t : db.slicerTemplateInfos) ids.push_back(t.id);
    return ids;
  }
  void Put(const std::string& name, const std::string& text) {
    WriteFile(db.slicerTemplatesFolder() / name, text);
  }

  TempDir dir{"gildrave-templates"};
  engine::World world;
  SlicerTemplateDB db;
  std::shared_ptr<engine::CapturingLogSink> log = std::make_shared<engine::CapturingLogSink>();
};

TEST_F(SlicerTemplateDBTest, TheBuiltInTemplatesLoadInTheirSortOrder) {
  engine::World shipped(Options(dir.path()));  // the resources of the game's content folder
  SlicerTemplateDB store(shipped);
  store.Refresh();
  std::vector<std::string> ids;
  for (auto& t : store.slicerTemplateInfos) {
    ids.push_back(t.id);
    EXPECT_FALSE(t.volumes.empty()) << t.id;
    // Parsing alone does not prove a template usable; building the shape catches a volume that
    // could not cut.
    for (auto& v : t.volumes) EXPECT_NO_THROW(v.BuildSDF()) << t.id;
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"sphere", "box", "sphere-and-box", "slab", "knob"}));
}

TEST_F(SlicerTemplateDBTest, FolderFilesReplaceBuiltInsAndSortByOrderWithMissingOrdersLast) {
  world.resources().AddText("SlicerTemplates/a", Template("round", "10"));
  world.resources().AddText("SlicerTemplates/b", Template("square", "20"));
  world.resources().AddText("SlicerTemplates/c", Template("flat", "30"));
  Put("1.json", Template("square", "5"));  // replaces the built-in, at its own order
  Put("2.json", Template("loose", ""));    // no order: after everything with one
  Put("3.json", Template("late", "40"));
  Put("4.json", Template("late", "1"));    // the later file of one id wins
  Put("5.txt", Template("ignored", "1"));  // not a template file
  // The order tells which source won: square sorts by its file's 5, before round at 10, where the
  // built-in's 20 would put it after. Likewise late leads with 1 from 4.json; the 40 from 3.json
  // would put it behind flat.
  EXPECT_EQ(Ids(), (std::vector<std::string>{"late", "square", "round", "flat", "loose"}));
  EXPECT_EQ(log->Count("Loading SlicerTemplateDB from " + db.slicerTemplatesFolder().string()), 1);
}

TEST_F(SlicerTemplateDBTest, TheExampleIsWrittenWhenMissingAndBecomesATemplateWhenRenamed) {
  const fs::path example = db.slicerTemplatesFolder() / "custom-slicer.json.example";
  EXPECT_TRUE(Ids().empty()) << "the example is not read";
  ASSERT_TRUE(fs::is_regular_file(example));
  SlicerTemplateInfo written = DBUtil::Read<SlicerTemplateInfo>(example);
  EXPECT_EQ(written.id, "custom-slicer");
  EXPECT_EQ(written.sortOrder, 100);
  ASSERT_EQ(written.volumes.size(), 2u);
  EXPECT_EQ(written.volumes[0].type, "sphere");
  // -0.0625 and 0.125 are exact in binary, so they survive the JSON text unchanged and can be
  // compared exactly.
  EXPECT_EQ(written.volumes[0].position, engine::Vec3(-0.0625f, 0.f, 0.f));
  EXPECT_EQ(written.volumes[1].scale, engine::Vec3(0.125f));

  // Renamed, it is a template; the example comes back at the next refresh, and an edited one is
  // left alone.
  fs::rename(example, db.slicerTemplatesFolder() / "custom-slicer.json");
  EXPECT_EQ(Ids(), (std::vector<std::string>{"custom-slicer"}));
  EXPECT_EQ(db.slicerTemplateInfos[0].sortOrder, 100);
  EXPECT_TRUE(fs::is_regular_file(example));
  WriteFile(example, "edited");
  db.Refresh();
  EXPECT_EQ(ReadAll(example), "edited");
}

// The two sources fail differently: a built-in that does not parse is dropped, while a bad folder
// file stays in the list as a template without volumes. Its order is the largest 32-bit int, which
// puts it behind round at 10.
TEST_F(SlicerTemplateDBTest, AnUnreadableFileGivesAnEmptyTemplateThatSortsLast) {
  world.resources().AddText("SlicerTemplates/a", Template("round", "10"));
  world.resources().AddText("SlicerTemplates/broken", "{ not json");
  Put("bad.json", "{");
  EXPECT_EQ(Ids(), (std::vector<std::string>{"round", ""}));
  EXPECT_TRUE(db.slicerTemplateInfos[1].volumes.empty());
  EXPECT_EQ(db.slicerTemplateInfos[1].sortOrder, 2147483647);
  EXPECT_EQ(log->CountContaining("Error loading "), 1);
  EXPECT_EQ(log->CountContaining("Built-in template broken does not parse"), 1);
}

}  // namespace
}  // namespace gildrave::testing
