/*
 * Checks that cut records survive the trip to JSON text and back, and that a slicer template can
 * be turned into a slicer in a model's frame. The fixture gives each of its tests a separate
 * directory path and a log sink, so a test can write files through DBUtil, read them back and then
 * assert what was logged. A seeded random cut feeds the round trip, while literal JSON texts pin
 * the key order, the defaults and the handling of damaged or partial input. The last two tests
 * need no files and work on the structs directly.
 */
#include "store/db_util.h"
#include "slicing/cut_data.h"
#include "slicing/slicer_template_info.h"

#include "platform/engine/node.h"
#include "platform/engine/world.h"
#include "platform/log/log.h"
#include "platform/os/files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace gildrave {
namespace {

namespace fs = std::filesystem;
using engine::Vec3;

// The member order matters: scope_ is constructed from log_, so log_ has to be declared before it.
// Destruction runs the other way round, so the scope ends while the log still exists.
class CutFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps copies of this program that run side by side apart.
    dir_ = fs::temp_directory_path() / ("gildrave-cut-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A process id can come back after a run that never reached TearDown, so leftovers under the
    // same name are removed first. Nothing here creates the directory; the tests rely on the
    // DBUtil write calls to make missing parents.
    fs::remove_all(dir_);
    log_.AddSink(sink_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
  engine::Log log_;
  engine::LogScope scope_{log_};
  std::shared_ptr<engine::CapturingLogSink> sink_ = std::make_shared<engine::CapturingLogSink>();
};

// Builds three slicers with one, two and three volumes, alternating sphere and box. cutDataPath
// and isLocal get values other than their defaults, which lets the round-trip test tell a dropped
// field from one that was stored and read back.
CutData SampleCut(std::mt19937& rng) {
  std::uniform_real_distribution<float> u(-3.f, 3.f);
  CutData cut;
  cut.minVersion = "1.2";
  cut.id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  cut.modelId = "engine";
  cut.name = "2026-12-23 05:00:00";
  cut.author = "Zoë";
  cut.pieceCount = 4;
  cut.timeToSolve = 12;
  cut.maxEdgeLength = 0.05f;
  cut.pieceSpacing = 0.3f;
  cut.cutDataPath = "/somewhere/else.json";
  cut.isLocal = true;
  for (int s = 0; s < 3; ++s) {
    SlicerInfo slicer;
    slicer.name = "slicer" + std::to_string(s);
    slicer.piecePosition = {u(rng), u(rng), u(rng)};
    slicer.pieceRotation = engine::Normalized(engine::QuatFromXYZW(u(rng), u(rng), u(rng), u(rng)));
    for (int v = 0; v <= s; ++v) {
      SlicerVolumeInfo vol;
      vol.type = v % 2 ? "box" : "sphere";
      vol.position = {u(rng), u(rng), u(rng)};
      vol.rotation = engine::Normalized(engine::QuatFromXYZW(u(rng), u(rng), u(rng), u(rng)));
      vol.scale = {u(rng), u(rng), u(rng)};
      slicer.volumes.push_back(vol);
    }
    cut.slicers.push_back(slicer);
  }
  return cut;
}

// Compares exactly, without a tolerance. The text comparison covers whatever ToJsonText emits, and
// the field checks after it show which value differs. The size assertions stop this helper before
// an index could run past the end of b's vectors, but they do not end the calling test.
void ExpectSameStored(const CutData& a, const CutData& b) {
  EXPECT_EQ(ToJsonText(a), ToJsonText(b));
  EXPECT_EQ(a.id, b.id);
  EXPECT_EQ(a.author, b.author);
  EXPECT_EQ(a.maxEdgeLength, b.maxEdgeLength);
  ASSERT_EQ(a.slicers.size(), b.slicers.size());
  for (size_t i = 0; i < a.slicers.size(); ++i) {
    EXPECT_EQ(a.slicers[i].piecePosition, b.slicers[i].piecePosition);
    ASSERT_EQ(a.slicers[i].volumes.size(), b.slicers[i].volumes.size());
    for (size_t k = 0; k < a.slicers[i].volumes.size(); ++k) {
      EXPECT_EQ(a.slicers[i].volumes[k].position, b.slicers[i].volumes[k].position);
      EXPECT_EQ(a.slicers[i].volumes[k].scale, b.slicers[i].volumes[k].scale);
    }
  }
}

TEST_F(CutFileTest, WriteThenReadGivesTheSameRecordWithoutRunTimeFields) {
  std::mt19937 rng(42);
  CutData cut = SampleCut(rng);
  fs::path path = dir_ / "cuts" / (cut.id + ".json");
  DBUtil::Write(cut, path);
  std::string text = *engine::os::ReadFile(path);
  // The search runs over the raw text, so it finds these names at any depth, inside slicers and
  // volumes too.
  for (const char* key : {"cutDataPath", "isLocal", "pieceInfo", "pieceIndex"}) EXPECT_EQ(text.find(key), std::string::npos) << key;

  CutData back = DBUtil::Read<CutData>(path);
  EXPECT_EQ(back.cutDataPath, "");
  EXPECT_FALSE(back.isLocal);
  // Rotations were unit length already, so normalising after reading changes nothing visible
  // beyond rounding; the rest is bit-exact.
  for (size_t i = 0; i < cut.slicers.size(); ++i)
    for (size_t k = 0; k < cut.slicers[i].volumes.size(); ++k) {
      const auto& a = cut.slicers[i].volumes[k].rotation;
      const auto& b = back.slicers[i].volumes[k].rotation;
      // A dot product near 1 means the same rotation with the same sign; the negated quaternion
      // would give -1 and fail.
      EXPECT_NEAR(glm::dot(a, b), 1.f, 1e-6f);
      // The original rotation is put back because ExpectSameStored compares text exactly and would
      // trip over a last-bit difference from normalising. The slicers' pieceRotation is not
      // replaced, so that one has to come back unchanged.
      back.slicers[i].volumes[k].rotation = a;
    }
  ExpectSameStored(cut, back);
  EXPECT_TRUE(sink_->Entries().empty());
}

// The expected texts are complete literals, so a moved, added, missing or renamed key fails the
// test, and so does a changed default.
TEST_F(CutFileTest, KeysAreWrittenInTheFileOrder) {
  CutData cut;
  SlicerInfo s;
  s.name = "a";
  s.volumes.push_back({});
  cut.slicers.push_back(s);
  std::string text = ToJsonText(cut, false);
  EXPECT_EQ(text,
            R"({"minVersion":"","maxVersion":"","id":"","modelId":"","name":"","author":"","pieceCount":-1,)"
            R"("timeToSolve":0,"maxEdgeLength":0.0,"cutDataUrl":"","pieceSpacing":0.5,"piecesPerColumn":3,)"
            R"("slicers":[{"name":"a","volumes":[{"type":"","position":{"x":0.0,"y":0.0,"z":0.0},)"
            R"("rotation":{"x":0.0,"y":0.0,"z":0.0,"w":1.0},"scale":{"x":1.0,"y":1.0,"z":1.0}}],)"
            R"("piecePosition":{"x":0.0,"y":0.0,"z":0.0},"pieceRotation":{"x":0.0,"y":0.0,"z":0.0,"w":1.0}}]})");
  SlicerTemplateInfo t;
  t.id = "t";
  EXPECT_EQ(ToJsonText(t, false), R"({"id":"t","sortOrder":2147483647,"volumes":[]})");
}

TEST_F(CutFileTest, MalformedAndPartialFiles) {
  fs::path path = dir_ / "cut.json";
  DBUtil::WriteText("{", path);
  CutData broken = DBUtil::Read<CutData>(path);
  // The parser's own message follows the colon and is not pinned. Together with the entry count
  // below, this shows that the failure is logged once and that nothing else is.
  EXPECT_EQ(sink_->CountContaining("Error loading " + path.string() + ": "), 1);
  EXPECT_EQ(sink_->Entries().size(), 1u);
  // A failed read does not throw; the caller gets a record holding the defaults.
  EXPECT_EQ(broken.pieceCount, -1);
  EXPECT_EQ(broken.pieceSpacing, 0.5f);
  EXPECT_TRUE(broken.slicers.empty());

  sink_->Clear();
  // Valid JSON with keys missing must load without a log entry and keep the defaults for what is
  // absent. The run-time fields in the text have to be ignored: isLocal stays false, cutDataPath
  // stays empty and the index 3 in pieceInfo leaves pieceIndex at -1.
  DBUtil::WriteText(R"({"id": "x", "isLocal": true, "cutDataPath": "/etc/passwd",
      "slicers": [{"name": "s", "pieceInfo": {"index": 3}}, {"volumes": [{"type": "box", "rotation": {"w": 2}}]}]})",
                    path);
  CutData partial = DBUtil::Read<CutData>(path);
  EXPECT_TRUE(sink_->Entries().empty());
  EXPECT_EQ(partial.id, "x");
  EXPECT_EQ(partial.pieceCount, -1);
  EXPECT_FALSE(partial.isLocal);
  EXPECT_EQ(partial.cutDataPath, "");
  ASSERT_EQ(partial.slicers.size(), 2u);
  EXPECT_TRUE(partial.slicers[0].volumes.empty());
  EXPECT_EQ(partial.slicers[0].pieceIndex, -1);
  ASSERT_EQ(partial.slicers[1].volumes.size(), 1u);
  const SlicerVolumeInfo& v = partial.slicers[1].volumes[0];
  EXPECT_EQ(v.scale, Vec3(1.f));
  EXPECT_EQ(v.rotation, engine::QuatIdentity());  // (0, 0, 0, 2) normalised
}

// The vector (0, 3, 0, 4) has length 5 and so becomes (0, 0.6, 0, 0.8). An all-zero quaternion has
// no direction to normalise and must turn into the identity, which is also what a missing key
// leaves.
TEST(SlicerVolumeInfoTest, RotationIsNormalisedAfterReading) {
  struct Case {
    const char* json;
    engine::Quat expected;
  };
  const Case cases[] = {
      {R"({"rotation": {"x": 0, "y": 0, "z": 0, "w": 2}})", engine::QuatIdentity()},
      {R"({"rotation": {"x": 0, "y": 3, "z": 0, "w": 4}})", engine::QuatFromXYZW(0.f, 0.6f, 0.f, 0.8f)},
      {R"({"rotation": {"x": 0, "y": 0, "z": 0, "w": 0}})", engine::QuatIdentity()},
      {R"({})", engine::QuatIdentity()},
  };
  for (const Case& c : cases) {
    SlicerVolumeInfo v;
    ASSERT_TRUE(FromJsonText(c.json, v));
    EXPECT_NEAR(v.rotation.x, c.expected.x, 1e-7f) << c.json;
    EXPECT_NEAR(v.rotation.y, c.expected.y, 1e-7f) << c.json;
    EXPECT_NEAR(v.rotation.w, c.expected.w, 1e-7f) << c.json;
  }
}

TEST(SlicerTemplateInfoTest, InverseTransformScalesOffsetsBySlicerScaleOnly) {
  engine::World world;
  engine::Node& model = *world.CreateNode("model");
  model.SetLocalPosition({1.f, 0.f, 0.f});
  model.SetLocalRotation(engine::AngleAxis(90.f, {0, 1, 0}));
  model.SetLocalScale({2.f, 2.f, 4.f});
  SlicerTemplateInfo t;
  t.id = "star";
  SlicerVolumeInfo v;
  v.type = "box";
  v.position = {0.f, 0.f, 1.f};
  v.rotation = engine::AngleAxis(30.f, {1, 0, 0});
  v.scale = {1.f, 2.f, 3.f};
  t.volumes = {v};
  const Vec3 slicerPos(3.f, 1.f, 0.f);
  const engine::Quat slicerRot = engine::AngleAxis(-90.f, {0, 1, 0});
  // The slicer scale of 0.5 shrinks the volume's offset (0, 0, 1) to (0, 0, 0.5). That offset is
  // then only rotated, by a half turn about y, and is not divided by the model's scale.
  SlicerInfo s = t.InverseTransform(model, slicerPos, slicerRot, 0.5f);
  EXPECT_EQ(s.name, "star");
  ASSERT_EQ(s.volumes.size(), 1u);
  const SlicerVolumeInfo& out = s.volumes[0];
  EXPECT_EQ(out.type, "box");
  const Vec3 p = model.InverseTransformPoint(slicerPos);
  const engine::Quat r = engine::Inverse(model.rotation()) * slicerRot;
  const Vec3 expectedPos = p + r * Vec3(0.f, 0.f, 0.5f);
  EXPECT_NEAR(glm::length(out.position - expectedPos), 0.f, 1e-5f);
  EXPECT_NEAR(glm::dot(out.rotation, r * v.rotation), 1.f, 1e-6f);
  // Sizes, unlike offsets, are divided by the model's scale for each axis: 0.5 * (1, 2, 3) / (2,
  // 2, 4) = (0.25, 0.5, 0.375).
  EXPECT_NEAR(out.scale.x, 0.25f, 1e-6f);
  EXPECT_NEAR(out.scale.y, 0.5f, 1e-6f);
  EXPECT_NEAR(out.scale.z, 0.375f, 1e-6f);
  EXPECT_EQ(s.pieceIndex, -1);
}

}  // namespace
}  // namespace gildrave
