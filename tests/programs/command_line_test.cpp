// Every program of the project answers --help with its usage and status 0, names a flag it does
// not know (status 2), and reads "--flag=value" as it reads "--flag value".
#include "support/program_command.h"
#include "support/test_models.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace gildrave {
namespace {

struct Outcome {
  int status = -1;
  std::string output;  // stdout and stderr together
};

Outcome Exec(const std::string& program, const std::string& args) {
  Outcome r;
  FILE* pipe = popen((testing::ProgramShellCommand(program, args) + " 2>&1").c_str(), "r");
  if (!pipe) return r;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) r.output.append(buffer, n);
  const int status = pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

struct Program {
  const char* name;
  const char* path;
  // Arguments in the --flag=value form that the program reads and then refuses for their value
  // (so it ends at once), and what it says then.
  std::string valueArgs;
  std::string valueError;
};

TEST(ProgramsTest, HelpUnknownFlagsAndFlagValues) {
  const std::string box = testing::kBoxModel.string();
  const Program programs[] = {
      {"gildrave", GILDRAVE_GAME_BIN, "--puzzles=many", "--puzzles"},
      {"gildrave-slice", GILDRAVE_SLICE_BIN, "--generate-cut=many --model=" + box, "--generate-cut needs a number"},
      {"gildrave-solve", GILDRAVE_SOLVE_BIN, box + " cut.json --seed=x", "--seed takes a number"},
      {"gildrave-content", GILDRAVE_CONTENT_BIN, "build --out=/nonexistent/root --source=/nonexistent",
       "cannot read /nonexistent/catalogue/catalogue.json"},
      {"gildrave-content-server", GILDRAVE_CONTENT_SERVER_BIN, "--root=/tmp --session-ttl=-1",
       "--session-ttl expects a positive number"},
      {"gildrave-room-server", GILDRAVE_ROOM_SERVER_BIN, "--listen=127.0.0.1:0 --max-clients=0",
       "--max-clients must be 1 to 4095"},
  };
  for (const Program& p : programs) {
    SCOPED_TRACE(p.name);
    const Outcome help = Exec(p.path, "--help");
    EXPECT_EQ(help.status, 0) << help.output;
    EXPECT_NE(help.output.find(std::string("usage: ") + p.name), std::string::npos) << help.output;

    const Outcome unknown = Exec(p.path, "--no-such-flag");
    EXPECT_EQ(unknown.status, 2) << unknown.output;
    EXPECT_NE(unknown.output.find("--no-such-flag"), std::string::npos) << unknown.output;

    const Outcome value = Exec(p.path, p.valueArgs);
    EXPECT_NE(value.status, 0) << value.output;
    EXPECT_NE(value.output.find(p.valueError), std::string::npos) << value.output;
  }
}

}  // namespace
}  // namespace gildrave
