/*
 * Synthesises the sample media in memory and returns each item as a finished file image in a
 * string, leaving any writing to the caller. A texture takes its base colour from a hash of its id
 * and is filled row by row before being encoded. The sounds are computed as float samples and
 * share one WAV encoder, which limits them to the 16-bit range.
 */
#include "media.h"

#include "platform/os/ids.h"
#include "platform/textures/ktx2.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace gildrave::content_tool {

namespace {

// Header fields are copied in host byte order, which matches RIFF only on a little-endian machine.
// The size after "RIFF" counts what follows it: 3528 samples give 7056 data bytes and 7092 here.
std::string Wav(const std::vector<float>& samples, int rate) {
  auto u32 = [](std::string& s, uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [](std::string& s, uint16_t v) { s.append(reinterpret_cast<const char*>(&v), 2); };
  std::string out = "RIFF";
  u32(out, static_cast<uint32_t>(36 + samples.size() * 2));
  out += "WAVEfmt ";
  u32(out, 16);
  u16(out, 1);  // PCM
  u16(out, 1);  // mono
  u32(out, static_cast<uint32_t>(rate));
  u32(out, static_cast<uint32_t>(rate * 2));
  u16(out, 2);
  u16(out, 16);
  out += "data";
  u32(out, static_cast<uint32_t>(samples.size() * 2));
  // Clamping comes before the cast, so a peak of 1.1 becomes 32000 instead of wrapping negative.
  for (float s : samples) u16(out, static_cast<uint16_t>(static_cast<int16_t>(std::lround(std::clamp(s, -1.f, 1.f) * 32000.f))));
  return out;
}

}  // namespace

std::array<float, 3> BoxColour(const std::string& key) {
  std::string hash = engine::os::Xxh3_128Hex(key);
  // Four hex digits give 0 to 65535, scaled to a full turn: "0000" and "ffff" yield the same
  // colour.
  float hue = static_cast<float>(std::stoul(hash.substr(0, 4), nullptr, 16)) / 65535.f;
  auto channel = [&](float offset) { return 0.5f + 0.4f * std::cos(6.2831853f * (hue + offset)); };
  return {channel(0), channel(1.f / 3), channel(2.f / 3)};
}

std::string BoxTexture(const std::string& id, bool opaque) {
  const auto [r, g, b] = BoxColour(id);
  engine::Ktx2Image img;
  img.width = img.height = 128;
  img.srgb = true;
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 128; ++x) {
      bool frame = x < 6 || y < 6 || x >= 122 || y >= 122;
      // Channels reach at most 0.9, so the product stays below 230 and fits a byte.
      float shade = frame ? 0.35f : 0.75f + 0.25f * static_cast<float>(y) / 127.f;
      uint8_t a = opaque || !frame ? 255 : 200;
      img.rgba.insert(img.rgba.end(), {static_cast<uint8_t>(r * shade * 255), static_cast<uint8_t>(g * shade * 255),
                                       static_cast<uint8_t>(b * shade * 255), a});
    }
  img.keyValues["GildraveBox"] = id;
  return engine::WriteKtx2(img, {true, 19, opaque});
}

std::string SnapSound() {
  const int rate = 44100, n = rate * 8 / 100;
  std::vector<float> s(n);
  for (int i = 0; i < n; ++i) {
    float t = static_cast<float>(i) / rate;
    // By the last sample the louder tone has decayed to under 1% of full scale, so the end does
    // not click.
    s[i] = 0.8f * std::exp(-t * 60.f) * std::sin(6.2831853f * 1200.f * t) +
           0.3f * std::exp(-t * 120.f) * std::sin(6.2831853f * 3100.f * t);
  }
  return Wav(s, rate);
}

std::string SliceSound() {
  const int rate = 44100, n = rate / 4;
  std::vector<float> s(n);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> noise(-1.f, 1.f);
  float low = 0;
  for (int i = 0; i < n; ++i) {
    float t = static_cast<float>(i) / n;
    float cutoff = 0.05f + 0.5f * t;  // a sweep upwards
    // Each step blends the old value with noise, so low stays within -1 to 1.
    low += cutoff * (noise(rng) - low);
    s[i] = 0.7f * low * std::sin(3.14159265f * t);
  }
  return Wav(s, rate);
}

}  // namespace gildrave::content_tool
