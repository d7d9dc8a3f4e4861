/*
 * Checks the JSON file store, the parsing and ordering of application versions, the filter that
 * shows records by version window, and the merging of records by key. File tests work in a folder
 * of their own and capture the log, because a failed read is reported there while the caller just
 * gets a default record. Failed writes throw instead. The version filter is a view over the
 * caller's records and does its work, including its logging, each time it is iterated.
 */
#include "store/db_util.h"

#include "platform/log/log.h"
#include "platform/os/files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace gildrave {
namespace {

namespace fs = std::filesystem;

struct Entry : VersionableInfo {
  std::string id;
  int32_t value = 0;
  // The visiting order is the order of the keys in the file, so the base fields come first; the
  // written text is checked against this.
  void Fields(FieldVisitor& v) {
    VersionableInfo::Fields(v);
    v.Field("id", id);
    v.Field("value", value);
  }
};

class DBUtilTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id, seed and test name keep test processes that run side by side out of each other's
    // folders. The folder is only cleared, not created, so tests start without it.
    dir_ = fs::temp_directory_path() /
           ("gildrave-store-" + std::to_string(::getpid()) + "-" +
            std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    log_.AddSink(sink_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void WriteRaw(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    // The temporary stream is closed at the end of the statement, so the text is on file before a
    // test reads it.
    std::ofstream(p, std::ios::binary) << text;
  }

  fs::path dir_;
  engine::Log log_;
  // Must stay below log_, which it refers to: members are built in this order and destroyed in
  // reverse, so the scope ends while the log still exists.
  engine::LogScope scope_{log_};
  std::shared_ptr<engine::CapturingLogSink> sink_ = std::make_shared<engine::CapturingLogSink>();
};

TEST_F(DBUtilTest, MissingFileGivesInitialValuesSilently) {
  Entry e = DBUtil::Read<Entry>(dir_ / "nothing.json");
  EXPECT_EQ(e.id, "");
  EXPECT_EQ(sink_->Entries().size(), 0u);
}

TEST_F(DBUtilTest, BadFilesLogOneErrorAndGiveInitialValues) {
  struct Case {
    const char* text;
    bool logged;
  };
  // An empty file and a JSON null count as "no record" and stay silent. Broken syntax, a wrong
  // field type, a top-level value that is not an object and text after the object are errors.
  const Case cases[] = {{"{", true},         {"{\"value\": \"x\"}", true}, {"[]", true},
                        {"\"text\"", true},  {"", false},                {"null", false},
                        {"{} trailing", true}};
  for (const Case& c : cases) {
    sink_->Clear();
    fs::path p = dir_ / "bad.json";
    WriteRaw(p, c.text);
    Entry e = DBUtil::Read<Entry>(p);
    EXPECT_EQ(e.value, 0) << c.text;
    auto entries = sink_->Entries();
    if (!c.logged) {
      EXPECT_TRUE(entries.empty()) << c.text;
      continue;
    }
    ASSERT_EQ(entries.size(), 1u) << c.text;
    EXPECT_EQ(entries[0].level, engine::LogLevel::Error);
    // rfind with start position 0 can only match at the beginning, so this is a prefix test; the
    // reason after the colon is left open.
    EXPECT_EQ(entries[0].text.rfind("Error loading " + p.string() + ": ", 0), 0u) << entries[0].text;
  }
}

TEST_F(DBUtilTest, ADirectoryInPlaceOfTheFileIsLoggedNotThrown) {
  fs::create_directories(dir_ / "x.json");
  EXPECT_EQ(DBUtil::Read<Entry>(dir_ / "x.json").value, 0);
  EXPECT_EQ(sink_->CountContaining("Error loading "), 1);
}

TEST_F(DBUtilTest, WriteCreatesFoldersReplacesFilesAndReadsBack) {
  fs::path p = dir_ / "a" / "b" / "entry.json";
  Entry e;
  e.id = "x";
  e.value = 5;
  DBUtil::Write(e, p);
  e.value = 6;
  DBUtil::Write(e, p);
  Entry back = DBUtil::Read<Entry>(p);
  EXPECT_EQ(back.id, "x");
  EXPECT_EQ(back.value, 6);
  // Nothing but the file itself is left in the folder (no temporary files).
  int files = 0;
  for (auto& f : fs::directory_iterator(p.parent_path())) {
    (void)f;
    ++files;
  }
  EXPECT_EQ(files, 1);
  auto text = engine::os::ReadFile(p);
  ASSERT_TRUE(text);
  // The file must not start with a UTF-8 byte order mark.
  EXPECT_NE(text->substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_EQ(text->rfind("{\n  \"minVersion\": \"\",\n  \"maxVersion\": \"\",\n  \"id\": \"x\"", 0), 0u)
      << *text;
}

TEST_F(DBUtilTest, WriteTextFailureLeavesTheOldFileWhole) {
  fs::path p = dir_ / "keep.json";
  DBUtil::WriteText("old", p);
  // A file where the folder should be makes the write fail.
  EXPECT_THROW(DBUtil::WriteText("new", p / "child.json"), engine::os::FileError);
  EXPECT_EQ(*engine::os::ReadFile(p), "old");
}

TEST(AppVersionTest, ParsesTwoToFourComponents) {
  struct Case {
    const char* text;
    bool ok;
  };
  // A component is digits only and must fit a signed 32-bit integer: 2147483647 is the last value
  // accepted. Signs, spaces, suffixes and empty components fail the whole text.
  const Case cases[] = {{"1.4", true},         {"1.4.2", true},     {"1.4.2.7", true},
                        {"0.0", true},         {"2147483647.1", true}, {"2147483648.1", false},
                        {"1", false},          {"1.2.3.4.5", false}, {"1.4-beta", false},
                        {"beta", false},       {"", false},         {"1..2", false},
                        {"-1.2", false},       {"1.2.", false},     {" 1.2", false},
                        {"+1.2", false}};
  for (const Case& c : cases) EXPECT_EQ(AppVersion::Parse(c.text).has_value(), c.ok) << c.text;
  auto v = [](const char* t) { return *AppVersion::Parse(t); };
  EXPECT_LT(v("1.2"), v("1.2.0"));
  EXPECT_LT(v("1.2.0"), v("1.2.0.0"));
  EXPECT_LT(v("1.2.9"), v("1.3"));
  EXPECT_LT(v("1.9"), v("1.10"));
  EXPECT_EQ(v("01.2"), v("1.2"));
}

TEST_F(DBUtilTest, VersionFilterShowsRecordsInsideTheirWindow) {
  struct Case {
    const char* min;
    const char* max;
    bool visible;
  };
  const Case cases[] = {{"", "", true},           {"1.4.0", "", true},  {"", "1.4.0", false},
                        {"", "1.4", false},       {"1.4.0.0", "", false}, {"beta", "", true},
                        {"", "beta", true},       {"1.3", "1.5", true}, {"1.4", "", true},
                        {"", "1.4.0.0", true},    {"1.4.1", "", false}, {"", "1.4.1", true}};
  std::vector<Entry> records;
  for (const Case& c : cases) {
    Entry e;
    e.id = std::string(c.min) + "|" + c.max;
    e.minVersion = c.min;
    e.maxVersion = c.max;
    records.push_back(e);
  }
  auto visible = DBUtil::VersionFilter(records, "1.4.0").ToVector();
  // Walks the cases and the filtered list in step: k moves on only when the next visible record
  // carries this case's bounds. Reaching the end of the list afterwards proves that the order was
  // kept and nothing extra came through.
  size_t k = 0;
  for (const Case& c : cases) {
    bool shown = k < visible.size() && visible[k].minVersion == c.min && visible[k].maxVersion == c.max;
    EXPECT_EQ(shown, c.visible) << c.min << " .. " << c.max;
    if (shown) ++k;
  }
  EXPECT_EQ(k, visible.size());
  // Unparsable bounds in a record are ignored without a message, unlike an unparsable application
  // version.
  EXPECT_EQ(sink_->Entries().size(), 0u);
}

TEST_F(DBUtilTest, UnparsableAppVersionHidesEverythingAndLogsOncePerPass) {
  std::vector<Entry> records(3);
  auto view = DBUtil::VersionFilter(records, "1.4-beta");
  EXPECT_TRUE(view.ToVector().empty());
  int n = 0;
  for (const Entry& e : view) {
    (void)e;
    ++n;
  }
  EXPECT_EQ(n, 0);
  // One message comes from ToVector and one from the loop; creating the view logs nothing. The
  // records have no bounds, so they are hidden by the application version alone.
  EXPECT_EQ(sink_->Count("[DBUtil] Could not parse application version '1.4-beta'"), 2);
}

TEST_F(DBUtilTest, VersionFilterIsLazy) {
  std::vector<Entry> records(1);
  auto view = DBUtil::VersionFilter(records, "1.0");
  records[0].minVersion = "2.0";  // changed after the filter was made, before iterating
  EXPECT_TRUE(view.ToVector().empty());
  // The same view sees this change as well, so it keeps no result from the earlier pass. It refers
  // to the vector, which must therefore outlive it.
  records[0].minVersion = "";
  EXPECT_EQ(view.ToVector().size(), 1u);
}

TEST(LastByTest, KeepsFirstPositionAndLastContent) {
  auto make = [](std::string id, int v) {
    Entry e;
    e.id = std::move(id);
    e.value = v;
    return e;
  };
  auto key = [](const Entry& e) { return e.id; };
  EXPECT_TRUE(DBUtil::LastBy(std::vector<Entry>{}, key).empty());
  // A1, B1, A2, a3, B4 becomes A2, B4, a3: each key keeps the place of its first record and takes
  // the content of its last. Keys differ by case here.
  auto out = DBUtil::LastBy(std::vector<Entry>{make("A", 1), make("B", 1), make("A", 2),
                                               make("a", 3), make("B", 4)},
                            key);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].id, "A");
  EXPECT_EQ(out[0].value, 2);
  EXPECT_EQ(out[1].id, "B");
  EXPECT_EQ(out[1].value, 4);
  EXPECT_EQ(out[2].id, "a");
  // Records without a key form one group of their own.
  auto nullable = [](const Entry& e) {
    return e.id.empty() ? std::optional<std::string>() : std::optional<std::string>(e.id);
  };
  // The two records without a key merge like any others: value 2 replaces value 1 at the first
  // position, ahead of A.
  auto grouped = DBUtil::LastBy(std::vector<Entry>{make("", 1), make("A", 1), make("", 2)}, nullable);
  ASSERT_EQ(grouped.size(), 2u);
  EXPECT_EQ(grouped[0].value, 2);
  EXPECT_EQ(grouped[1].id, "A");
}

}  // namespace
}  // namespace gildrave
