// The content server target's seeds reach every route through the target itself: files,
// rendered catalogues, ranges, the session calls and the completion report, on connections that
// ask to be closed and on ones that the target half-closes.
#include "fuzz_target.h"
#include "targets/content_server_answer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(ContentServerFuzzSeeds, ReachEveryRoute) {
  const gildrave::fuzz::Entry entry = gildrave::fuzz::Find("content_server");
  ASSERT_NE(entry, nullptr);
  struct Case {
    const char* seed;
    int answers;
    std::vector<std::string> parts;  // in the answer
  } cases[] = {
      {"catalogue.txt", 1, {"HTTP/1.1 200 OK"}},
      {"cut-file.txt", 1, {"HTTP/1.1 200 OK", "\"slicers\""}},
      {"range.txt", 1, {"HTTP/1.1 206 Partial Content", "bytes 100-199/3000"}},
      {"report-stored.txt", 1, {"HTTP/1.1 200 OK", "{\"stored\":true}"}},
      {"session.txt", 2, {"\"joinCode\"", "malformed joinCode"}},
      {"pipelined-close.txt", 3, {"\"joinCode\"", "HTTP/1.1 206 Partial Content", "multipart/byteranges"}},
      {"revalidate.txt", 2, {"HTTP/1.1 200 OK", "etag"}},
      {"escape.txt", 2, {"HTTP/1.1 404"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    std::ifstream in(std::filesystem::path(GILDRAVE_TEST_SOURCE_DIR) / "fuzz/corpus/content_server" / c.seed,
                     std::ios::binary);
    ASSERT_TRUE(in) << "no such seed";
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    entry(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    const std::string& answer = gildrave::fuzz::ContentServerAnswer();
    EXPECT_EQ(Count(answer, "HTTP/1.1 "), c.answers) << answer;
    for (const std::string& part : c.parts) EXPECT_NE(answer.find(part), std::string::npos) << part << "\n" << answer;
  }
}

}  // namespace
