/*
 * Checks which addresses are accepted for opening and how an accepted one is handed to the opener
 * program. The second test uses a small script as the opener, which records its argument count and
 * first argument in a file that the test then reads.
 */
#include "platform/os/open_url.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

TEST(OpenUrl, OnlyWebAddressesAreOpened) {
  struct Case {
    const char* url;
    bool web;
  } cases[] = {
      {"https://gildrave.example.org", true},
      {"http://127.0.0.1:8080/credits?a=b&c=d", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"https://", false},
      {"https://example.org/ --new-window", false},  // no spaces: one argument, one address
      {"https://example.org/\n", false},
      {"-https://example.org", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(engine::os::IsWebAddress(c.url), c.web);
    if (!c.web) {
      // The program true would succeed if started, so a false result comes from the address check.
      EXPECT_FALSE(engine::os::OpenUrl(c.url, "true"));
    }
  }
}

TEST(OpenUrl, TheAddressReachesTheOpenerAsOneArgumentWithoutAShell) {
  namespace fs = std::filesystem;
  // The process id keeps test runs going on at the same time out of each other's directory.
  const fs::path dir = fs::temp_directory_path() / ("gildrave-open-url-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path opener = dir / "opener", out = dir / "out";
  // The opener writes its arguments beside the answer and moves them into place when done.
  std::ofstream(opener) << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" << out.string() << ".part' && mv '"
                        << out.string() << ".part' '" << out.string() << "'\n";
  // The script must be executable to be started directly.
  fs::permissions(opener, fs::perms::owner_all);
  // A shell would run the touch (${IFS} is a space to it).
  const std::string url = "https://example.org/a;b$(touch${IFS}" + (dir / "pwned").string() + ")&c=`id`";
  ASSERT_TRUE(engine::os::OpenUrl(url, opener.string()));
  // The opener runs as a separate process, so its answer is awaited for up to 1000 * 10 ms = 10 s.
  for (int i = 0; i < 1000 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(out);
  std::string got((std::istreambuf_iterator<char>(in)), {});
  // The 1 is the script's argument count: the address arrived unsplit and unexpanded.
  EXPECT_EQ(got, "1|" + url);
  EXPECT_FALSE(fs::exists(dir / "pwned"));
  EXPECT_FALSE(engine::os::OpenUrl("https://example.org", (dir / "missing").string()));
  fs::remove_all(dir);
}

}  // namespace
