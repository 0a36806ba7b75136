#pragma once

// The sample work of a voice conversation, without any device: the wire format (16-bit signed
// little-endian PCM, 24 kHz, mono), the demo file's header, level meters, and the resampler that
// serves a device which refuses 24 kHz.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::app::VoiceAudio {

constexpr int wireRate = 24000;
// 100 ms of wire audio.
constexpr std::size_t chunkBytes = 4800;

// The audio of a demo file: the data chunk of a 16-bit 24 kHz mono PCM WAV file (its format chunk
// read and checked), or the whole file when it carries no RIFF header (raw wire audio). Throws
// Error with a sentence for the user when the WAV file holds another format or is damaged.
std::string demoAudio(std::string_view file);

// The meter value of wire audio: min(1, RMS / 32768 × gain); 0 under one whole sample.
float pcmLevel(std::string_view pcm, double gain);
// The meter value of float samples (−1…1): min(1, RMS × gain); 0 for none.
float floatLevel(const float* samples, std::size_t count, double gain);

std::vector<float> floatsFromPcm(std::string_view pcm);
// Clamped to −1…1 and rounded to the nearest 16-bit step.
std::string pcmFromFloats(const std::vector<float>& samples);

// Linear-interpolating rate conversion that keeps its phase from block to block, so a stream cut
// into blocks converts as one.
class Resampler {
 public:
  Resampler(int inRate, int outRate);
  std::vector<float> process(const float* samples, std::size_t count);
  int inRate() const { return in_; }
  int outRate() const { return out_; }

 private:
  int in_;
  int out_;
  double position_ = 0;  // of the next output sample, in input samples from the block start
  float last_ = 0;       // the last input sample of the previous block
  bool primed_ = false;
};

}  // namespace orvane::app::VoiceAudio
