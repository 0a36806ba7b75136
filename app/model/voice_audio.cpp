/*
 * Turns wire audio into float samples and back, measures loudness, unpacks a demo file and changes
 * sample rates. The byte readers at the top serve both the WAV header and the samples. The free
 * functions keep nothing between calls, while the resampler carries a position and one sample from
 * block to block, so each stream needs its own object, fed in order.
 */
#include "model/voice_audio.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/error.h"

namespace orvane::app::VoiceAudio {

namespace {

// Builds the value from the highest byte down: C0 5D 00 00 gives 0x5DC0, 24000. Nothing is
// bounds-checked, so the caller makes sure that four bytes remain.
std::uint32_t le32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

std::uint16_t le16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

std::int16_t sampleAt(std::string_view pcm, std::size_t index) {
  return static_cast<std::int16_t>(le16(pcm, index * 2));
}

constexpr char kWrongFormat[] =
    "The voice demo file must be 16-bit 24 kHz mono PCM (a WAV file or raw samples).";

}  // namespace

std::string demoAudio(std::string_view file) {
  if (file.size() < 4 || file.substr(0, 4) != "RIFF") return std::string(file);
  if (file.size() < 12 || file.substr(8, 4) != "WAVE") throw Error(kWrongFormat);
  bool formatSeen = false;
  std::size_t at = 12;
  // Each pass needs a whole 8-byte chunk header; chunks other than these two are stepped over.
  while (at + 8 <= file.size()) {
    const std::string_view id = file.substr(at, 4);
    const std::size_t size = le32(file, at + 4);
    const std::size_t body = at + 8;
    if (id == "fmt ") {
      if (size < 16 || body + 16 > file.size()) throw Error(kWrongFormat);
      const auto format = le16(file, body);
      const auto channels = le16(file, body + 2);
      const auto rate = le32(file, body + 4);
      const auto bits = le16(file, body + 14);
      // Format 1 is plain integer PCM, so a WAV with the extensible format tag is refused even at
      // 16 bits.
      if (format != 1 || channels != 1 || rate != static_cast<std::uint32_t>(wireRate) || bits != 16)
        throw Error(kWrongFormat);
      formatSeen = true;
    } else if (id == "data") {
      if (!formatSeen) throw Error(kWrongFormat);
      // A header written before the length was known may claim more than the file holds.
      return std::string(file.substr(body, std::min(size, file.size() - body)));
    }
    // RIFF pads chunks to an even length: a 5-byte body is followed by one byte that its size
    // leaves out.
    at = body + size + (size & 1);
  }
  throw Error(kWrongFormat);
}

float pcmLevel(std::string_view pcm, double gain) {
  const std::size_t count = pcm.size() / 2;
  if (count == 0) return 0;
  double sum = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const double s = sampleAt(pcm, i);
    sum += s * s;
  }
  return static_cast<float>(std::min(1.0, std::sqrt(sum / count) / 32768.0 * gain));
}

float floatLevel(const float* samples, std::size_t count, double gain) {
  if (count == 0) return 0;
  double sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  return static_cast<float>(std::min(1.0, std::sqrt(sum / count) * gain));
}

std::vector<float> floatsFromPcm(std::string_view pcm) {
  std::vector<float> out(pcm.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = sampleAt(pcm, i) / 32768.0f;
  return out;
}

std::string pcmFromFloats(const std::vector<float>& samples) {
  std::string out(samples.size() * 2, '\0');
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const float clamped = std::clamp(samples[i], -1.0f, 1.0f);
    // Full scale is lopsided: -1 becomes -32768, but 1 would give 32768, which the inner clamp
    // holds to 32767.
    const auto value =
        static_cast<std::int16_t>(std::lround(std::clamp(clamped * 32768.0f, -32768.0f, 32767.0f)));
    out[2 * i] = static_cast<char>(value & 0xFF);
    out[2 * i + 1] = static_cast<char>((value >> 8) & 0xFF);
  }
  return out;
}

// Rates below 1 are raised to 1, so the step never divides by zero.
Resampler::Resampler(int inRate, int outRate) : in_(std::max(1, inRate)), out_(std::max(1, outRate)) {}

std::vector<float> Resampler::process(const float* samples, std::size_t count) {
  std::vector<float> out;
  if (count == 0) return out;
  if (in_ == out_) return std::vector<float>(samples, samples + count);
  const double step = static_cast<double>(in_) / out_;
  out.reserve(static_cast<std::size_t>(count / step) + 2);
  // Index -1 is the last sample of the previous block, so interpolation runs across the seam.
  const auto at = [&](long index) { return index < 0 ? (primed_ ? last_ : samples[0]) : samples[index]; };
  double position = position_;
  // The last sample has no right neighbour yet, so the position stops before it and resumes in the
  // next block. From 44100 to 24000 the step is 1.8375: a first block of 4 gives outputs at 0 and
  // 1.8375, and 3.675 is carried over as -0.325.
  while (position < static_cast<double>(count) - 1) {
    const long base = static_cast<long>(std::floor(position));
    const double fraction = position - base;
    out.push_back(static_cast<float>(at(base) + (at(base + 1) - at(base)) * fraction));
    position += step;
  }
  position_ = position - static_cast<double>(count);
  last_ = samples[count - 1];
  primed_ = true;
  return out;
}

}  // namespace orvane::app::VoiceAudio
