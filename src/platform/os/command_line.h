#pragma once
// The command line of every Gildrave program, parsed one way: options take "--name value" and
// "--name=value", switches take no value, "--help" (or "-h") prints the usage and ends the
// program with status 0, and anything unknown is named in the error (status 2).
//
//   engine::os::CommandLine cl("gildrave-slice", "MODEL.glb CUT.json --out DIR");
//   cl.Option("--out", out, "DIR", "where the pieces go");
//   cl.Switch("--verbose", verbose, "information lines on stdout");
//   cl.Positionals(files, 2, 2);
//   if (auto status = cl.Parse(argc, argv)) return *status;
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine::os {

class CommandLine {
 public:
  // `synopsis` follows the program's name on the usage line.
  CommandLine(std::string program, std::string synopsis);

  // A flag without a value: present means true.
  CommandLine& Switch(std::string name, bool& out, std::string help);
  // A flag with a value; given twice, the last one wins. `given` (if any) tells whether it was.
  CommandLine& Option(std::string name, std::string& out, std::string valueName, std::string help,
                      bool* given = nullptr);
  // The arguments that are not flags, at least `min` and at most `max` of them.
  CommandLine& Positionals(std::vector<std::string>& out, size_t min, size_t max);

  // Parses the arguments. Returns an exit status when the program should end now (0 after
  // --help, with the usage on `out`; 2 after an error, with the error and the usage on `err`),
  // nothing when it should go on.
  std::optional<int> Parse(int argc, const char* const* argv, std::FILE* out = stdout,
                           std::FILE* err = stderr);

  // For errors found after parsing (a value out of range): prints "PROGRAM: WHY" and the usage on
  // stderr and returns 2.
  int Fail(std::string_view why, std::FILE* err = stderr) const;
  std::string Usage() const;

 private:
  struct Flag {
    std::string name;
    std::string valueName;  // empty for a switch
    std::string help;
    bool* on = nullptr;
    std::string* value = nullptr;
    bool* given = nullptr;
  };
  const Flag* Find(std::string_view name) const;

  std::string program_;
  std::string synopsis_;
  std::vector<Flag> flags_;
  std::vector<std::string>* positionals_ = nullptr;
  size_t minPositionals_ = 0;
  size_t maxPositionals_ = 0;
};

// The arguments after the program's name with every "--name=value" split into "--name" and
// "value", for programs that read their arguments one by one.
std::vector<std::string> SplitFlagValues(int argc, const char* const* argv);

// Whole-text number conversions for option values; false when the text is not such a number
// or lies outside [min, max].
bool ParseInteger(std::string_view text, int64_t& out, int64_t min, int64_t max);
bool ParseFinite(std::string_view text, double& out);

}  // namespace engine::os
