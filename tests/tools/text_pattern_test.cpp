// The patterns scripts and test helpers search labels and log lines with: what they match, and
// that no pattern (nested deep, prone to backtracking, with a huge count) can crash or run away.
#include "tools/text_pattern.h"

#include <gtest/gtest.h>

#include <string>

namespace gildrave {
namespace {

TEST(TextPattern, MatchesAnywhereWithAnchorsAtTheTextsEnds) {
  struct Case {
    const char* pattern;
    const char* text;
    bool found;
  } cases[] = {
      {"Crate", "the Crate in four", true},
      {"^Crate$", "the Crate", false},
      {"^\\[connected\\]\nroom code: 1234$", "[connected]\nroom code: 1234", true},
      {"^room code", "[connected]\nroom code: 1234", false},  // ^ is the text's start, not a line's
      {"connected.room", "connected\nroom", false},            // . stops at a line break
      {"<size=30%>Sha", "<size=30%>Shapes", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    std::string error;
    auto p = TextPattern::Compile(c.pattern, error);
    ASSERT_TRUE(p) << error;
    EXPECT_EQ(p->Search(c.text), c.found);
    EXPECT_EQ(p->pattern(), c.pattern);
  }
}

TEST(TextPattern, NoPatternCrashesOrRunsAway) {
  const std::string deep = std::string(10000, '(') + "a" + std::string(10000, ')');
  const std::string text = std::string(100000, 'a') + "b";
  struct Case {
    std::string pattern;
    const char* error;  // "" when it compiles
    bool found;
  } cases[] = {
      {deep, "", true},                         // a recursive compiler overflows its stack here
      {"(a|aa)+$", "", false},                  // backtracking takes exponential time here
      {"(.*.*)*\\x01", "", false},
      {"a{2147483647}", "", false},             // a count that wraps: taken as text
      {"(a{999}){999}", "invalid repetition size: {999}", false},
      {"(a", "missing ): (a", false},
      {"(?=a)", "invalid perl operator: (?=", false},
      {"(a)\\1", "invalid escape sequence: \\1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern.substr(0, 40));
    std::string error;
    auto p = TextPattern::Compile(c.pattern, error);
    EXPECT_EQ(error, c.error);
    if (p) {
      EXPECT_EQ(p->Search(text), c.found);
    }
  }
}

}  // namespace
}  // namespace gildrave
