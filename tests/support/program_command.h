#pragma once
// Our own programs as the tests start them: directly, or, in a cross build, through the emulator
// that runs the target's programs on this machine (GILDRAVE_TEST_EMULATOR, e.g.
// "/usr/bin/qemu-aarch64 -L sysroot"). Programs of this machine (initdb, nginx) start directly.
#include <sstream>
#include <string>
#include <vector>

namespace gildrave::testing {

// The emulator's words; none in a native build.
inline std::vector<std::string> EmulatorWords() {
  std::vector<std::string> words;
#ifdef GILDRAVE_TEST_EMULATOR
  std::istringstream in(GILDRAVE_TEST_EMULATOR);
  for (std::string w; in >> w;) words.push_back(w);
#endif
  return words;
}

// The emulator's program name ("qemu-aarch64") when this test program runs under one, else "".
inline std::string EmulatorName() {
  const std::vector<std::string> words = EmulatorWords();
  return words.empty() ? std::string() : words.front().substr(words.front().find_last_of('/') + 1);
}

// argv for execv/posix_spawn: argv[0] is the program to start.
inline std::vector<std::string> ProgramCommand(std::vector<std::string> argv) {
  std::vector<std::string> command = EmulatorWords();
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
}

// A shell command line (popen, system) that starts `program` with `args` (already quoted).
inline std::string ProgramShellCommand(const std::string& program, const std::string& args) {
  std::string line;
  for (const std::string& w : EmulatorWords()) line += "'" + w + "' ";
  return line + "'" + program + "' " + args;
}

}  // namespace gildrave::testing
