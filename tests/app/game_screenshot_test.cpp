// The game as a user runs it for a picture: `gildrave --screenshot FILE.png --frames N` renders
// offscreen (no display needed) while the campaign plays against the real content server, and
// writes the last frame as a PNG.
#include "platform/os/ids.h"
#include "support/content_server_process.h"
#include "support/program_command.h"

#include <gtest/gtest.h>
#include <stb_image.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

// Runs the game program as a child process and judges it from outside, by its exit status, its
// printed output and the PNG it leaves behind. RunGame passes its arguments to a shell and reads
// until the output ends, then collects the status; -1 means there was no normal exit. One test
// inspects the pixels of a finished run, the other checks that bad frame counts are refused.
int RunGame(const std::string& args, std::string* output = nullptr) {
  FILE* pipe = popen(("SDL_AUDIODRIVER=dummy LP_NUM_THREADS=2 " + gildrave::testing::ProgramShellCommand(GILDRAVE_GAME_BIN, args) + " 2>&1").c_str(), "r");
  if (!pipe) return -1;
  std::string out;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  if (output) *output = out;
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(GameScreenshot, TheLastFrameOfAPlayingGameIsWrittenAsAPng) {
  if (const std::string emulator = gildrave::testing::EmulatorName(); !emulator.empty())
    GTEST_SKIP() << "no OpenGL ES 3.0 context: the tests run under " << emulator << ", which has no GPU";
  fs::path dir = fs::temp_directory_path() / ("gildrave-shot-" + engine::os::NewGuid());
  fs::create_directories(dir);
  gildrave::testing::ContentServerProcess server(GILDRAVE_CONTENT_ROOT_DIR);
  const fs::path png = dir / "shot.png";
  std::string output;
  const int status = RunGame("--screenshot '" + png.string() + "' --frames 400 --camera-pose-port -1 --data-dir '" +
                             (dir / "data").string() + "' --content-url " + server.url(),
                         &output);
  if (status != 0 && output.find("cannot render the screenshot") != std::string::npos)
    GTEST_SKIP() << "no OpenGL ES 3.0 context here: " << output;
  EXPECT_EQ(status, 0) << "the frame limit ends the game: " << output;
  // The console says what happened: the picture was written, and no count of puzzles that were
  // never played.
  EXPECT_NE(output.find("gildrave: wrote " + png.string() + "\n"), std::string::npos) << output;
  EXPECT_EQ(output.find("0 of 0 puzzles solved"), std::string::npos) << output;
  int w = 0, h = 0, channels = 0;
  unsigned char* pixels = stbi_load(png.c_str(), &w, &h, &channels, 4);
  ASSERT_NE(pixels, nullptr) << output;
  EXPECT_GE(w, 1280);
  EXPECT_GE(h, 720);
  // A scene, not a cleared screen: many colours.
  std::set<uint32_t> colours;
  for (int i = 0; i < w * h; i += 97) {
    const unsigned char* p = pixels + static_cast<size_t>(i) * 4;
    colours.insert((p[0] >> 3) << 10 | (p[1] >> 3) << 5 | (p[2] >> 3));
  }
  stbi_image_free(pixels);
  EXPECT_GT(colours.size(), 20u);
  fs::remove_all(dir);
}

TEST(GameScreenshot, FramesMustBeANumberOfOneOrMore) {
  for (const char* bad : {"--frames 0", "--frames many", "--frames -3"}) {
    std::string output;
    EXPECT_EQ(RunGame(std::string(bad) + " --headless", &output), 2) << bad << ": " << output;
    EXPECT_NE(output.find("--frames"), std::string::npos) << output;
  }
}

}  // namespace
