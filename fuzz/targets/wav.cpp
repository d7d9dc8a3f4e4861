// Sound files of the content (RIFF/WAVE): read as the audio clips are; a clip that reads has
// channels and whole frames.
#include "fuzz_target.h"
#include "platform/audio/audio_clip.h"

GILDRAVE_FUZZ_TARGET(wav) {
  std::string error;
  engine::AudioClipPtr clip = engine::AudioClip::ParseWav("fuzz", std::string(gildrave::fuzz::AsText(data, size)), &error);
  if (!clip) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  FUZZ_CHECK(clip->channels > 0 && clip->samples.size() % static_cast<size_t>(clip->channels) == 0);
  return 0;
}
