/*
 * Builds clips, either as a bare length or from samples, and decodes WAV data into floats. LoadWav
 * reads the file and hands its bytes to ParseWav, which walks the chunks, checks the format,
 * converts the samples and ends in FromSamples. Failures leave through Fail, which returns null
 * and writes the reason only if the caller passed a string for it.
 */
#include "platform/audio/audio_clip.h"

#include "platform/os/files.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace engine {

namespace {

// Puts the little-endian bytes together by shifts, so neither the host's byte order nor alignment
// matters: 44 AC 00 00 gives 44100.
uint32_t U32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t U16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }

AudioClipPtr Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return nullptr;
}

}  // namespace

AudioClipPtr AudioClip::Silent(std::string name, float duration) {
  auto clip = std::make_shared<AudioClip>();
  clip->name = std::move(name);
  clip->duration = duration > 0.f ? duration : 0.f;
  return clip;
}

AudioClipPtr AudioClip::FromSamples(std::string name, std::vector<float> samples, int channels,
                                    int sampleRate) {
  auto clip = std::make_shared<AudioClip>();
  clip->name = std::move(name);
  // Without a positive channel count and rate the samples are dropped, and the clip keeps zero
  // channels and zero duration.
  if (channels > 0 && sampleRate > 0) {
    clip->channels = channels;
    clip->sampleRate = sampleRate;
    // Drops an incomplete last frame: 7 stereo samples become 6, which is 3 frames. Channels and
    // samples must both be set before frameCount() is used for the duration.
    samples.resize(samples.size() - samples.size() % channels);
    clip->samples = std::move(samples);
    clip->duration = static_cast<float>(clip->frameCount()) / static_cast<float>(sampleRate);
  }
  return clip;
}

AudioClipPtr AudioClip::LoadWav(const std::string& path, std::string* error) {
  std::optional<std::string> bytes = os::ReadFile(path);
  if (!bytes) return Fail(error, "cannot read " + path);
  return ParseWav(std::filesystem::path(path).stem().string(), *bytes, error);
}

AudioClipPtr AudioClip::ParseWav(std::string name, const std::string& bytes, std::string* error) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t size = bytes.size();
  if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0)
    return Fail(error, "not a RIFF/WAVE file");

  uint16_t format = 0, channels = 0, bits = 0;
  uint32_t rate = 0;
  const unsigned char* pcm = nullptr;
  size_t pcmSize = 0;
  size_t at = 12;
  // Room for the 8-byte chunk header is required here, so size - body below cannot wrap around.
  while (at + 8 <= size) {
    const unsigned char* chunk = data + at;
    const size_t chunkSize = U32(chunk + 4);
    const size_t body = at + 8;
    // A chunk that claims more than the file holds is cut to what is there (common in files
    // written by streaming recorders); a cut "fmt " chunk is an error below.
    const size_t available = std::min(chunkSize, size - body);
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (available < 16) return Fail(error, "truncated fmt chunk");
      format = U16(chunk + 8);
      channels = U16(chunk + 10);
      rate = U32(chunk + 12);
      bits = U16(chunk + 22);
      // The extensible form keeps the real format code 24 bytes into the chunk body, hence the
      // need for the full 40 bytes.
      if (format == 0xFFFE && available >= 40) format = U16(chunk + 32);  // extensible
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      pcm = data + body;
      pcmSize = available;
    }
    // A cut chunk is the last one. Otherwise the step includes the pad byte after an odd size: a
    // 5-byte chunk at 12 has its body at 20, and the next chunk starts at 26.
    if (chunkSize > size - body) break;
    at = body + chunkSize + (chunkSize & 1);
  }
  if (!channels || !rate) return Fail(error, "missing or empty fmt chunk");
  // This limit also keeps the rate within int for the cast at the end.
  if (rate > 1'000'000) return Fail(error, "sample rate " + std::to_string(rate) + " out of range");
  if (!pcm) return Fail(error, "missing data chunk");
  const bool isFloat = format == 3 && bits == 32;
  const bool isPcm = format == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
  if (!isFloat && !isPcm)
    return Fail(error, "unsupported sample format " + std::to_string(format) + " with " +
                           std::to_string(bits) + " bits");

  const size_t bytesPerSample = bits / 8;
  const size_t count = pcmSize / bytesPerSample;
  std::vector<float> samples(count);
  for (size_t i = 0; i < count; ++i) {
    const unsigned char* s = pcm + i * bytesPerSample;
    float v = 0.f;
    if (isFloat) {
      uint32_t u = U32(s);
      std::memcpy(&v, &u, 4);
    } else if (bits == 8) {
      // 8-bit samples are unsigned with silence at 128: 0 becomes -1 and 255 becomes about 0.992.
      v = (static_cast<int>(s[0]) - 128) / 128.f;
    } else if (bits == 16) {
      v = static_cast<int16_t>(U16(s)) / 32768.f;
    } else if (bits == 24) {
      // The three bytes go into the top of the word, so that shifting back down carries the sign:
      // FF FF FF gives -1, not 16777215.
      int32_t x = int32_t(uint32_t(s[0]) << 8 | uint32_t(s[1]) << 16 | uint32_t(s[2]) << 24) >> 8;
      v = x / 8388608.f;
    } else {
      // Divides as double because a float cannot hold every 32-bit integer exactly.
      v = static_cast<float>(static_cast<int32_t>(U32(s)) / 2147483648.0);
    }
    samples[i] = v;
  }
  return FromSamples(std::move(name), std::move(samples), channels, static_cast<int>(rate));
}

}  // namespace engine
