/*
 * Checks the audio layer without a sound device, by reading what the null backend recorded and
 * what the mixer and sources report. The fixture owns one world whose audio system holds a small
 * tree of groups, and each test drives it by stepping frames by hand, since transitions, clip ends
 * and tweens advance with world time. Volumes multiply down a chain of source, groups and master.
 * The WAV test needs no world: it builds file bytes in memory, then feeds the parser sound, broken
 * and cut-off versions.
 */
#include "platform/audio/audio_clip.h"
#include "platform/audio/audio_mixer.h"
#include "platform/audio/audio_source.h"
#include "platform/audio/audio_system.h"
#include "platform/engine/world.h"
#include "platform/log/log.h"
#include "platform/tween/tween.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace engine {
namespace {

// Ten frames make one second, so the frame counts below read as tenths of a second.
constexpr float kDt = 0.1f;

class AudioTest : public ::testing::Test {
 protected:
  World world;
  // Members initialise in declaration order: the system needs the world, the mixer needs the
  // system, and the groups need the mixer. Keep that order when adding fields.
  AudioSystem& audio = AudioSystem::Of(world);
  AudioMixerPtr mixer = audio.CreateMixer("GameMixer");
  AudioMixerGroup& effects = mixer->AddGroup("Effects");
  AudioMixerGroup& snaps = mixer->AddGroup("Snaps", &effects);
  AudioMixerGroup& music = mixer->AddGroup("Music");
  NullAudioBackend& recorded = *audio.nullBackend();
};

TEST_F(AudioTest, GroupsAreFoundByNameOrPathEnd) {
  struct Case {
    const char* query;
    size_t matches;
  };
  // A query must match whole names at the end of a path. "naps" ends the text of
  // "Master/Effects/Snaps" but is not a whole name, so it finds nothing, and neither does an empty
  // query.
  for (const Case& c : {Case{"Snaps", 1}, Case{"Effects/Snaps", 1}, Case{"Master/Effects/Snaps", 1},
                        Case{"Master", 1}, Case{"naps", 0}, Case{"", 0}, Case{"Voices", 0}}) {
    EXPECT_EQ(mixer->FindMatchingGroups(c.query).size(), c.matches) << c.query;
  }
  EXPECT_EQ(mixer->FindMatchingGroups("Snaps").front().get(), &snaps);
  EXPECT_EQ(snaps.mixer(), mixer);
  EXPECT_EQ(snaps.path(), "Master/Effects/Snaps");
}

TEST_F(AudioTest, SnapshotTransitionsMoveTheMixOverTheirTimeOnRealTime) {
  auto& quiet = mixer->AddSnapshot("Multiplayer");
  quiet.SetGroupVolume("Music", 0.2f);
  quiet.SetGroupVolume("Effects", 0.5f);
  // This snapshot sets no group volume, so moving to it brings the groups back to 1.
  auto& normal = mixer->AddSnapshot("Default");
  EXPECT_EQ(mixer->FindSnapshot("Multiplayer"), &quiet);
  EXPECT_EQ(mixer->FindSnapshot("Missing"), nullptr);

  world.time().timeScale = 0.f;  // the mix changes even while the game is frozen
  mixer->FindSnapshot("Multiplayer")->TransitionTo(1.f);
  // Halfway through the one-second move: Music goes from 1 to 0.2 and stands at 0.6. Effects
  // stands at 0.75, which Snaps inherits on top of its own volume of 1.
  world.StepFrames(5, kDt);
  EXPECT_NEAR(music.volume(), 0.6f, 1e-4f);
  EXPECT_NEAR(snaps.effectiveVolume(), 0.75f, 1e-4f);
  EXPECT_TRUE(mixer->isTransitioning());
  world.StepFrames(5, kDt);
  EXPECT_FLOAT_EQ(music.volume(), 0.2f);
  EXPECT_FLOAT_EQ(effects.volume(), 0.5f);
  EXPECT_FALSE(mixer->isTransitioning());
  EXPECT_EQ(mixer->targetSnapshot(), &quiet);

  // A new transition starts from where the mix is now.
  normal.TransitionTo(2.f);
  // One of two seconds has passed, so Music is halfway from 0.2 to 1, at 0.6.
  world.StepFrames(10, kDt);
  EXPECT_NEAR(music.volume(), 0.6f, 1e-4f);
  // A zero-length transition replaces the running one and applies at once, with no frame stepped.
  quiet.TransitionTo(0.f);
  EXPECT_FLOAT_EQ(music.volume(), 0.2f);
}

TEST_F(AudioTest, SourcesRecordWhatWasPlayedWhereAndWhen) {
  Node* piece = world.CreateNode("Piece 3");
  piece->SetPosition({1.f, 2.f, 3.f});
  auto* source = piece->AddComponent<AudioSource>();
  source->clip = AudioClip::Silent("snap-1", 0.5f);
  source->volume = 0.8f;
  source->outputAudioMixerGroup = mixer->FindMatchingGroups("Snaps").front();
  effects.SetVolume(0.5f);
  audio.SetMasterVolume(0.5f);
  world.StepFrames(3, kDt);

  source->Play();
  ASSERT_EQ(recorded.plays.size(), 1u);
  // This refers into the recorded list, which the next Play may grow, so read it before then.
  const AudioPlay& p = recorded.plays[0];
  EXPECT_EQ(p.source, "Piece 3");
  EXPECT_EQ(p.clip, "snap-1");
  EXPECT_EQ(p.group, "Master/Effects/Snaps");
  EXPECT_EQ(p.frame, world.time().frameCount);
  EXPECT_NEAR(p.time, 0.3, 1e-6);
  EXPECT_EQ(p.position, Vec3(1.f, 2.f, 3.f));
  EXPECT_FLOAT_EQ(p.volume, 0.8f);
  // Source 0.8, Effects 0.5 and master 0.5 give 0.2, while the plain volume above keeps the
  // source's own 0.8.
  EXPECT_FLOAT_EQ(p.effectiveVolume, 0.8f * 0.5f * 0.5f);
  EXPECT_FALSE(p.oneShot);

  // Playing lasts the clip's length over the pitch, on real time.
  source->pitch = 2.f;
  // Half a second at double pitch lasts 0.25 s: still playing after two frames (0.2 s), over after
  // three (0.3 s).
  source->Play();
  world.StepFrames(2, kDt);
  EXPECT_TRUE(source->isPlaying());
  world.StepFrames(1, kDt);
  EXPECT_FALSE(source->isPlaying());

  source->PlayOneShot(AudioClip::Silent("snap-2", 1.f), 0.5f);
  EXPECT_TRUE(source->isPlaying());
  EXPECT_TRUE(recorded.plays.back().oneShot);
  // The one-shot's scale multiplies the source's volume: 0.5 * 0.8.
  EXPECT_FLOAT_EQ(recorded.plays.back().volume, 0.4f);
  source->Stop();
  EXPECT_FALSE(source->isPlaying());
  // Just the explicit Stop counts; the clip that ran out earlier added none.
  EXPECT_EQ(recorded.stops, 1);
}

TEST_F(AudioTest, DisabledSourcesAndMissingClipsPlayNothing) {
  auto sink = std::make_shared<CapturingLogSink>();
  world.log().AddSink(sink);
  auto* source = world.CreateNode("muted")->AddComponent<AudioSource>();
  source->Play();  // no clip
  source->clip = AudioClip::Silent("hum", 5.f);
  source->loop = true;
  source->Play();
  EXPECT_EQ(recorded.plays.size(), 1u);
  // Ten seconds, twice the clip's length, so a source that did not loop would have ended.
  world.StepFrames(100, kDt);
  EXPECT_TRUE(source->isPlaying());  // looping
  source->SetEnabled(false);          // disabling stops it
  EXPECT_FALSE(source->isPlaying());
  source->Play();
  EXPECT_EQ(recorded.plays.size(), 1u);
  EXPECT_EQ(sink->CountContaining("Can not play a disabled audio source (muted)"), 1);
}

TEST_F(AudioTest, MasterVolumeFadesOnUnscaledTweensWhileFrozen) {
  auto& tweens = TweenRunner::Of(world);
  world.time().timeScale = 0.f;
  // The tween must run on unscaled time, because a time scale of 0 would hold a scaled one at its
  // start.
  tweens
      .Float([&] { return audio.masterVolume(); }, [&](float v) { audio.SetMasterVolume(v); }, 0.f,
             1.f)
      ->SetUnscaledTime();
  world.StepFrames(10, kDt);
  EXPECT_FLOAT_EQ(audio.masterVolume(), 0.f);
}

// Arguments go into the header unchecked, which lets the test build invalid files.
std::string Wav(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits,
                const std::string& pcm, bool withData = true) {
  // WAV numbers are little-endian, so the low byte comes first.
  auto u32 = [](uint32_t v) {
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
  };
  auto u16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  std::string fmt = "fmt " + u32(16) + u16(format) + u16(channels) + u32(rate) +
                    u32(rate * channels * bits / 8) + u16(uint16_t(channels * bits / 8)) + u16(bits);
  // The size says 3 but the chunk fills 4 bytes; a reader that ignores the pad byte would look for
  // the data chunk one byte too early.
  std::string list = "LIST" + u32(3) + "abc" + std::string(1, '\0');  // odd chunk, padded
  std::string data = withData ? "data" + u32(uint32_t(pcm.size())) + pcm : "";
  std::string body = "WAVE" + fmt + list + data;
  // The RIFF size leaves out the eight bytes of its own tag and size field.
  return "RIFF" + u32(uint32_t(body.size())) + body;
}

TEST(AudioClipTest, ReadsWavFilesAndRejectsBrokenOnes) {
  // 16-bit stereo, 4 frames at 8 Hz: half a second.
  std::string pcm;
  // Samples are interleaved left, right. 16384 / 32768 reads back as 0.5, and -32768 as -1.
  for (int16_t v : {int16_t(0), int16_t(16384), int16_t(-32768), int16_t(32767), int16_t(0),
                    int16_t(0), int16_t(100), int16_t(-100)}) {
    pcm += char(v & 0xff);
    pcm += char((v >> 8) & 0xff);
  }
  gildrave::testing::TempDir dir("gildrave-audio-test");
  const auto path = dir / "snap-1.wav";
  // The temporary stream closes at the end of this statement, so the bytes are on disk before
  // LoadWav opens the file.
  std::ofstream(path, std::ios::binary) << Wav(1, 2, 8, 16, pcm);
  std::string error;
  auto clip = AudioClip::LoadWav(path.string(), &error);
  ASSERT_TRUE(clip) << error;
  EXPECT_EQ(clip->name, "snap-1");
  EXPECT_EQ(clip->channels, 2);
  EXPECT_EQ(clip->frameCount(), 4u);
  EXPECT_FLOAT_EQ(clip->duration, 0.5f);
  EXPECT_FLOAT_EQ(clip->samples[1], 0.5f);
  EXPECT_FLOAT_EQ(clip->samples[2], -1.f);

  // Eight-bit samples are unsigned with silence at 128, so 0 is the lowest value, -1.
  auto eight = AudioClip::ParseWav("u8", Wav(1, 1, 4, 8, std::string{char(0), char(128)}), &error);
  ASSERT_TRUE(eight) << error;
  EXPECT_FLOAT_EQ(eight->samples[0], -1.f);
  EXPECT_FLOAT_EQ(eight->samples[1], 0.f);

  const std::string good = Wav(1, 2, 8, 16, pcm);
  struct Bad {
    std::string bytes;
    const char* why;
  };
  // Thirty bytes hold the 12-byte RIFF header, the 8-byte fmt chunk header and just 10 of its 16
  // bytes.
  for (const Bad& b : {Bad{"", "not a RIFF"}, Bad{good.substr(0, 30), "truncated fmt"},
                       Bad{Wav(1, 2, 8, 16, pcm, false), "missing data"},
                       Bad{Wav(2, 1, 8, 4, pcm), "unsupported sample format"},
                       Bad{Wav(1, 0, 8, 16, pcm), "missing or empty fmt"},
                       Bad{Wav(1, 2, 3'000'000'000u, 16, pcm), "sample rate 3000000000 out of range"}}) {
    // Cleared so that a message left by the case before cannot satisfy the search.
    error.clear();
    EXPECT_FALSE(AudioClip::ParseWav("bad", b.bytes, &error));
    EXPECT_NE(error.find(b.why), std::string::npos) << error;
  }
  // A data chunk that claims more than the file holds keeps what is there.
  auto cut = AudioClip::ParseWav("cut", good.substr(0, good.size() - 4), &error);
  ASSERT_TRUE(cut) << error;
  // Four bytes are one stereo 16-bit frame, so 12 of the 16 data bytes remain, which is three
  // frames.
  EXPECT_EQ(cut->frameCount(), 3u);
  EXPECT_FALSE(AudioClip::LoadWav("/nonexistent/x.wav", &error));
}

}  // namespace
}  // namespace engine
