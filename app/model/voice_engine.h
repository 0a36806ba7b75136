#pragma once

// The audio side of a voice conversation: captures the microphone as wire audio (16-bit PCM,
// 24 kHz, mono; resampled when the device refuses that format), plays the spoken answer, reports
// an input and an output level, drops queued speech at once on barge-in, stops itself when the
// audio devices change, and can stream a prepared file instead of the microphone.
//
// Every Qt Multimedia object lives on the engine's own thread; the public calls hand their work
// to it. Callbacks run on that thread and must hop to their owner's thread themselves. Playback
// is counted against a clock that drains at real time, so with no output device (or a muted one)
// the answer still "finishes playing" and the conversation moves on.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

class QThread;

namespace orvane::app {

class VoiceEngine {
 public:
  struct Options {
    // No output device is opened; speech drains at real time in silence (tests, headless runs).
    bool nullOutput = false;
  };

  static constexpr char configurationChanged[] = "Audio device changed. Start voice again to continue.";
  static constexpr char noMicrophone[] = "No microphone is available.";

  VoiceEngine();
  explicit VoiceEngine(Options options);
  // Stops and ends the engine's thread.
  ~VoiceEngine();
  VoiceEngine(const VoiceEngine&) = delete;
  VoiceEngine& operator=(const VoiceEngine&) = delete;

  // Each set and read under the engine's lock.
  void setOnInput(std::function<void(std::string)> callback);
  void setOnLevels(std::function<void(float in, float out)> callback);
  void setOnPlaybackIdle(std::function<void()> callback);
  void setOnConfigurationError(std::function<void(std::string)> callback);
  bool muted() const;
  void setMuted(bool muted);
  bool gateOpen() const;
  void setGateOpen(bool open);
  std::int64_t pendingBuffers() const;
  bool isPlaying() const { return pendingBuffers() > 0; }
  float outLevel() const;
  bool running() const;
  // How the microphone is kept from hearing the answer: "echo-cancelling source" or "gated while
  // speech plays" (empty before a microphone start).
  std::string echoHandling() const;

  // Opens the devices (or reads the demo file) and starts; throws Error with the sentence to show.
  // `silent` plays the answer at volume 0.
  void start(const std::optional<std::filesystem::path>& fileInput, bool silent);
  // Safe at any time and more than once.
  void stop();
  // One chunk of wire audio; ignored before start, after stop and under one sample.
  void play(std::string_view pcm);
  // Drops all queued speech at once.
  void flushPlayback();
  // Whether the program may record: Linux asks no permission, so this is true; a missing device
  // is reported by start.
  static bool requestMicrophone() { return true; }
  // Whether an audio input device is there and opens, checked before a conversation connects so
  // that no paid session is opened for a machine that cannot be heard. Opens it for a moment.
  static bool microphoneConnected();

  struct Worker;

 private:
  Options options_;
  std::unique_ptr<QThread> thread_;
  std::shared_ptr<Worker> worker_;
};

}  // namespace orvane::app
