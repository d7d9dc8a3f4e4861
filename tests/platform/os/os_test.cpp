/*
 * Runs the file and id helpers of engine::os against a real directory and fixed expectations. Each
 * TempDir test gets its own fresh directory, removed afterwards, so counting its entries shows
 * whether a write left anything behind. The write tests go through AtomicReplace and read back
 * with ReadFile, while the cleanup test uses AtomicReplace to plant its own files. The Ids test
 * needs no directory.
 */
#include "platform/os/files.h"
#include "platform/os/ids.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <regex>

namespace fs = std::filesystem;

namespace {

class TempDir : public testing::Test {
 protected:
  void SetUp() override {
    // The GUID in the name keeps tests that run at the same time out of each other's directory.
    dir = fs::temp_directory_path() / ("gildrave-os-" + engine::os::NewGuid());
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  // Counts direct entries only, directories included: save.json plus taken/inside gives 2.
  int FilesIn() const {
    int n = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir)) ++n;
    return n;
  }
  fs::path dir;
};

TEST_F(TempDir, AtomicReplaceWritesAndReplaces) {
  fs::path f = dir / "save.json";
  engine::os::AtomicReplace(f, "first");
  engine::os::AtomicReplace(f, "second");
  EXPECT_EQ(engine::os::ReadFile(f), "second");
  EXPECT_EQ(FilesIn(), 1) << "no temporary file is left behind";
}

TEST_F(TempDir, FailedWriteLeavesTheOldFileWhole) {
  fs::path f = dir / "save.json";
  engine::os::AtomicReplace(f, "old content");

  // A write that runs out of room (the file-size limit stands in for a full disk).
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default SIGXFSZ ends the process. Once ignored, a write past the limit fails with an error
  // instead, which can surface as FileError.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Only the soft limit drops, so the saved value can be restored without privileges. It holds for
  // the whole process, hence the restore right after the one write of 4096 bytes.
  small.rlim_cur = 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  EXPECT_THROW(engine::os::AtomicReplace(f, std::string(4096, 'x')), engine::os::FileError);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(engine::os::ReadFile(f), "old content");
  EXPECT_EQ(FilesIn(), 1);

  // A target that cannot be replaced (a directory) fails the same way.
  fs::create_directories(dir / "taken" / "inside");
  EXPECT_THROW(engine::os::AtomicReplace(dir / "taken", "x"), engine::os::FileError);
  EXPECT_TRUE(fs::is_directory(dir / "taken"));
  EXPECT_EQ(FilesIn(), 2);
}

TEST_F(TempDir, StaleTemporaryFilesOfInterruptedWritesAreRemoved) {
  const std::string me = std::to_string(::getpid());
  const std::string gone = "2147483600";  // beyond any process id the kernel hands out
  struct Case {
    std::string name;
    bool removed;
  } cases[] = {
      {"profiledb.json.tmp-4711-" + gone, true},
      {"saves/ball-3.json.tmp-1-" + gone, true},
      {"profiledb.json.tmp-4711-" + me, false},  // a write of a running process
      {"profiledb.json", false},
      {"notes.tmp-1", false},
      {"a.json.tmp-x-" + gone, false},
      {".tmp-1-" + gone, false},
  };
  for (const Case& c : cases) {
    // Creates "saves" for the second case, which shows that the cleanup also descends into
    // subdirectories.
    fs::create_directories((dir / c.name).parent_path());
    engine::os::AtomicReplace(dir / c.name, "x");
  }
  auto removed = engine::os::RemoveStaleTemporaryFiles(dir);
  EXPECT_EQ(removed.size(), 2u);
  for (const Case& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
  // A missing directory gives an empty list, not an exception.
  EXPECT_TRUE(engine::os::RemoveStaleTemporaryFiles(dir / "missing").empty());
}

TEST(Ids, GuidFormHashAndPlainNames) {
  // The fixed 4 is the GUID version, and [89ab] holds the variant bits.
  std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::string a = engine::os::NewGuid(), b = engine::os::NewGuid();
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_NE(a, b);
  // XXH3-128 of the empty text (the library's published value), and 32 hex digits for any text.
  EXPECT_EQ(engine::os::Xxh3_128Hex(""), "99aa06d3014798d86001c324468d497f");
  EXPECT_EQ(engine::os::Xxh3_128Hex("https://example.test/b.glb").size(), 32u);
  EXPECT_NE(engine::os::Xxh3_128Hex("a"), engine::os::Xxh3_128Hex("b"));

  for (const char* bad : {"", ".", "..", "a/b", "..\\x", "x\ny"}) EXPECT_FALSE(engine::os::IsPlainFileName(bad)) << bad;
  for (const char* good : {"cut-1.json", "Ünïcode", "a..b"}) EXPECT_TRUE(engine::os::IsPlainFileName(good)) << good;
}

}  // namespace
