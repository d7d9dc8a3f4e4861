#pragma once
// AudioClip: a named sound. Its duration is always known; its samples are there when the clip
// was loaded from a WAV file or made from samples (the null backend only needs the duration).
// Clips are shared, immutable values.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace engine {

class AudioClip {
 public:
  std::string name;
  float duration = 0.f;  // seconds
  int channels = 0;      // 0 when there are no samples
  int sampleRate = 0;    // samples per second and channel
  // Interleaved samples in [-1, 1], channels * frames of them (may be empty).
  std::vector<float> samples;

  size_t frameCount() const { return channels > 0 ? samples.size() / channels : 0; }

  // A clip of a given length without samples.
  static std::shared_ptr<const AudioClip> Silent(std::string name, float duration);
  static std::shared_ptr<const AudioClip> FromSamples(std::string name, std::vector<float> samples,
                                                      int channels, int sampleRate);
  // Reads a RIFF/WAVE file (PCM 8, 16, 24 or 32 bit, or 32-bit float; any channel count). On a
  // missing, truncated or unsupported file returns nullptr and describes why in `error`.
  // The clip is named after the file name without its extension.
  static std::shared_ptr<const AudioClip> LoadWav(const std::string& path, std::string* error);
  static std::shared_ptr<const AudioClip> ParseWav(std::string name, const std::string& bytes,
                                                   std::string* error);
};

using AudioClipPtr = std::shared_ptr<const AudioClip>;

}  // namespace engine
