// Every fuzz target reads its seed corpus and the crash cases that fuzzing found without a fault:
// the crash cases stay fixed in the normal build, where CI needs no clang.
#include "fuzz_target.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The parameter is a target's name, used both to look up its entry function and as its folder name
// under each set.
class FuzzReplay : public testing::TestWithParam<const char*> {};

TEST_P(FuzzReplay, SeedsAndCrashCasesReadWithoutAFault) {
  const gildrave::fuzz::Entry entry = gildrave::fuzz::Find(GetParam());
  ASSERT_NE(entry, nullptr) << "no target " << GetParam();
  int seeds = 0;
  for (const char* set : {"corpus", "regressions"}) {
    const fs::path dir = fs::path(GILDRAVE_TEST_SOURCE_DIR) / "fuzz" / set / GetParam();
    // Either folder may be absent, for instance when a target has no crash cases; the count at the
    // end catches a target with no files at all.
    if (!fs::is_directory(dir)) continue;
    std::vector<fs::path> files;
    for (const auto& f : fs::directory_iterator(dir))
      if (f.is_regular_file()) files.push_back(f.path());
    // directory_iterator gives no fixed order; sorting makes each run replay the files in the same
    // sequence.
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
      std::ifstream in(file, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // An exception is reported with its file and the replay goes on to the next one.
      try {
        entry(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      } catch (const std::exception& e) {
        ADD_FAILURE() << file << ": " << e.what();
      }
      ++seeds;
    }
  }
  EXPECT_GT(seeds, 0) << "no corpus for " << GetParam();
}

// The names become test names, where GoogleTest takes only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay,
                         testing::Values("cut", "saved_game", "model_catalogue", "cut_catalogue", "profile", "gltf",
                                         "ktx2", "wav", "room_ticket", "room_protocol", "room_client", "room_directory",
                                         "content_server", "game_script"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
