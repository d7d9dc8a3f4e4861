/*
 * Feeds argument lists to the command line parser and checks the values it stores, the status it
 * returns and the text it prints. Parse sets up one small tool with a switch, an option and one or
 * two positionals, and captures both output streams in temporary files. The final test covers the
 * number parsers on their own.
 */
#include "platform/os/command_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace engine::os {
namespace {

// An empty status means that parsing succeeded and the tool may go on. A set status is the exit
// code to end with: 0 after help, 2 after a usage error.
struct Parsed {
  std::optional<int> status;
  std::string out, err;
  bool verbose = false;
  std::string model;
  bool modelGiven = false;
  std::vector<std::string> files;
};

// Rewinding is needed because the parser has just written to this stream and left its position at
// the end. Closing a stream from tmpfile also deletes the file, so f must not be used afterwards.
std::string ReadAll(std::FILE* f) {
  std::rewind(f);
  std::string text;
  char buffer[512];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, f)) text.append(buffer, n);
  std::fclose(f);
  return text;
}

Parsed Parse(std::vector<const char*> args) {
  Parsed p;
  CommandLine cl("tool", "FILE... [--model M]");
  // The parser writes straight into the members of p.
  cl.Switch("--verbose", p.verbose, "say more")
      .Option("--model", p.model, "M", "the model", &p.modelGiven)
      .Positionals(p.files, 1, 2);
  // The first argument is the program name, as in main, so the cases can leave it out.
  args.insert(args.begin(), "tool");
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  p.status = cl.Parse(static_cast<int>(args.size()), args.data(), out, err);
  p.out = ReadAll(out);
  p.err = ReadAll(err);
  return p;
}

TEST(CommandLine, OptionsTakeTheirValueEitherWay) {
  for (const auto& args : {std::vector<const char*>{"a", "--model", "m.glb"},
                           std::vector<const char*>{"--model=m.glb", "a"}}) {
    Parsed p = Parse(args);
    EXPECT_FALSE(p.status);
    EXPECT_EQ(p.model, "m.glb");
    EXPECT_TRUE(p.modelGiven);
    EXPECT_EQ(p.files, std::vector<std::string>{"a"});
  }
  // After the bare -- even a word with dashes counts as a positional, which makes a third where
  // two are allowed.
  Parsed p = Parse({"a", "b", "--verbose", "--model=", "--", "--not-a-flag"});
  EXPECT_EQ(p.status, 2) << "three positionals";
  p = Parse({"a", "--verbose", "--model="});
  EXPECT_FALSE(p.status);
  EXPECT_TRUE(p.verbose);
  // An empty value still counts as given; the separate flag is what tells it from an absent
  // option.
  EXPECT_TRUE(p.modelGiven);
  EXPECT_EQ(p.model, "");
}

TEST(CommandLine, HelpAndErrorsSayWhatTheyAre) {
  Parsed help = Parse({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: tool FILE..."), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("--model M"), std::string::npos) << help.out;
  EXPECT_TRUE(help.err.empty());

  const std::pair<std::vector<const char*>, const char*> errors[] = {
      {{"a", "--modle", "x"}, "unknown flag --modle"},
      {{"a", "--verbose=yes"}, "--verbose takes no value"},
      {{"a", "--model"}, "--model needs M"},
      {{}, "missing arguments"},
      {{"a", "b", "c"}, "unexpected argument c"},
  };
  for (const auto& [args, message] : errors) {
    Parsed p = Parse(args);
    EXPECT_EQ(p.status, 2) << message;
    // Each error names the tool and the offending argument on the error stream, followed by the
    // usage line.
    EXPECT_NE(p.err.find(std::string("tool: ") + message), std::string::npos) << p.err;
    EXPECT_NE(p.err.find("usage: tool"), std::string::npos);
  }
}

TEST(CommandLine, NumbersAreWholeAndInRange) {
  int64_t i = 0;
  EXPECT_TRUE(ParseInteger("42", i, 0, 100));
  EXPECT_EQ(i, 42);
  // The whole text must be a number: blanks, trailing letters and empty text fail. So do values
  // outside the bounds and one too large for 64 bits.
  for (const char* bad : {"", " 1", "1x", "101", "-1", "99999999999999999999"})
    EXPECT_FALSE(ParseInteger(bad, i, 0, 100)) << bad;
  double d = 0;
  EXPECT_TRUE(ParseFinite("0.25", d));
  EXPECT_EQ(d, 0.25);
  // 1e999 is well formed but exceeds the range of a double, so it is refused along with nan and
  // inf.
  for (const char* bad : {"", "nan", "inf", "1e999", "0.1m"}) EXPECT_FALSE(ParseFinite(bad, d)) << bad;
}

}  // namespace
}  // namespace engine::os
