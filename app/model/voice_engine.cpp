/*
 * Records the microphone or feeds a demo file as wire audio, and plays the answer's chunks, on a
 * thread of its own. The public methods either change shared fields under the worker's lock or run
 * work on that thread and wait for it. Input goes from capture or feedTick to the input callback;
 * output goes from play through a backlog to the sink. Whether speech is still playing is reckoned
 * from a clock, not asked of the device, so it works without any output. Callbacks run on the
 * engine's thread, outside the lock.
 */
#include "model/voice_engine.h"

#include <algorithm>
#include <deque>
#include <fstream>
#include <iterator>

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QAudioSource>
#include <QElapsedTimer>
#include <QIODevice>
#include <QMediaDevices>
#include <QObject>
#include <QThread>
#include <QTimer>

#include "core/error.h"
#include "model/voice_audio.h"

namespace orvane::app {

namespace {

QAudioFormat wireFormat() {
  QAudioFormat format;
  format.setSampleRate(VoiceAudio::wireRate);
  format.setChannelCount(1);
  format.setSampleFormat(QAudioFormat::Int16);
  return format;
}

// Channel 0 of interleaved device samples as floats.
std::vector<float> monoFloats(const QByteArray& bytes, const QAudioFormat& format) {
  const int channels = std::max(1, format.channelCount());
  const int frameBytes = format.bytesPerSample() * channels;
  std::vector<float> out;
  if (frameBytes <= 0) return out;
  // An incomplete frame at the end is left out: 1003 bytes of stereo float, 8 bytes a frame, give
  // 125 frames.
  const qsizetype frames = bytes.size() / frameBytes;
  out.reserve(static_cast<std::size_t>(frames));
  for (qsizetype i = 0; i < frames; ++i)
    out.push_back(format.normalizedSampleValue(bytes.constData() + i * frameBytes));
  return out;
}

// Mono floats as interleaved device samples, the same value on every channel.
QByteArray deviceBytes(const std::vector<float>& samples, const QAudioFormat& format) {
  const int channels = std::max(1, format.channelCount());
  QByteArray out;
  out.reserve(static_cast<qsizetype>(samples.size()) * channels * format.bytesPerSample());
  for (float value : samples) {
    const float v = std::clamp(value, -1.0f, 1.0f);
    for (int c = 0; c < channels; ++c) {
      switch (format.sampleFormat()) {
        case QAudioFormat::UInt8: {
          // Unsigned samples are centred near 128: -1 gives 0, 0 gives 128 and 1 gives 255.
          const auto s = static_cast<quint8>(std::lround((v + 1.0f) * 127.5f));
          out.append(reinterpret_cast<const char*>(&s), 1);
          break;
        }
        case QAudioFormat::Int16: {
          const auto s = static_cast<qint16>(std::lround(v * 32767.0f));
          out.append(reinterpret_cast<const char*>(&s), 2);
          break;
        }
        case QAudioFormat::Int32: {
          // Multiplied as double, because a float would round 2147483647 up to 2147483648, which
          // does not fit.
          const auto s = static_cast<qint32>(std::llround(v * 2147483647.0));
          out.append(reinterpret_cast<const char*>(&s), 4);
          break;
        }
        default:
          // Float devices take the clamped value as it is.
          out.append(reinterpret_cast<const char*>(&v), 4);
          break;
      }
    }
  }
  return out;
}

// The microphone a conversation records from: a source the sound server runs through echo
// cancellation keeps the answer out of it (`echoCancelling`); else the default input. Null when
// the machine has no input device.
QAudioDevice chooseInput(bool& echoCancelling) {
  // With several matching inputs the last one listed wins.
  QAudioDevice device;
  for (const QAudioDevice& input : QMediaDevices::audioInputs())
    if (input.description().contains(QStringLiteral("echo"), Qt::CaseInsensitive)) device = input;
  echoCancelling = !device.isNull();
  if (device.isNull()) device = QMediaDevices::defaultAudioInput();
  return device;
}

// Wire format when the device offers it, which makes resampling a plain copy; otherwise the
// device's preferred format, which monoFloats and the resampler convert.
QAudioFormat captureFormat(const QAudioDevice& device) {
  QAudioFormat format = wireFormat();
  if (!device.isFormatSupported(format)) format = device.preferredFormat();
  return format;
}

}  // namespace

// The part of the engine that lives on its thread. Fields of the first group are shared with
// callers and need the lock; the devices, timers and queues of the second are touched on the
// engine's thread and need none.
struct VoiceEngine::Worker : QObject {
  // ---- Under the lock ----
  mutable std::mutex lock;
  // Buffers accepted by play whose time has not yet run out.
  std::int64_t pending = 0;
  // Goes up with each flush and stop, so a buffer scheduled earlier no longer counts towards
  // pending.
  std::uint64_t generation = 0;
  bool running = false;
  bool muted = false;
  bool gateOpen = true;
  float outLevel = 0;
  std::string echo;
  std::function<void(std::string)> onInput;
  std::function<void(float, float)> onLevels;
  std::function<void()> onPlaybackIdle;
  std::function<void(std::string)> onConfigurationError;

  // ---- The engine's thread only ----
  bool nullOutput = false;
  // Set when the input has no echo cancellation: capture then sends nothing while buffers are
  // pending, which keeps the answer from being heard as the user.
  bool gateWhilePlaying = false;
  QAudioSource* source = nullptr;
  QIODevice* sourceIO = nullptr;
  std::optional<VoiceAudio::Resampler> inResampler;
  QAudioSink* sink = nullptr;
  QIODevice* sinkIO = nullptr;
  std::optional<VoiceAudio::Resampler> outResampler;
  // Converted bytes the sink had no room for yet, in playing order.
  QByteArray backlog;
  QMediaDevices* devices = nullptr;
  QTimer* pump = nullptr;
  QTimer* feed = nullptr;
  std::string feedAudio;
  std::size_t feedOffset = 0;
  QElapsedTimer clock;
  // When the last accepted buffer will have played, in milliseconds of the clock.
  qint64 lastEnd = 0;
  struct Scheduled {
    std::uint64_t generation;
    qint64 end;
  };
  // The ends never decrease from front to back, so drain needs to look at the front alone.
  std::deque<Scheduled> scheduled;

  // Decays the output level once (it has no timer of its own) and gives it.
  float decayedOut() {
    // Callers hold the lock. Each captured block or demo tick multiplies the level by 0.92, so 0.5
    // becomes 0.46 and then 0.4232, and it drops to 0 once nothing is pending.
    outLevel = pending != 0 ? outLevel * 0.92f : 0.0f;
    return outLevel;
  }

  // Opens the input first, so a missing microphone or unreadable file throws before any output is
  // opened. On a throw, running stays false and play, capture and flush do nothing.
  void start(const std::optional<std::filesystem::path>& file, bool silent) {
    clock.start();
    lastEnd = 0;
    if (file) {
      std::ifstream in(*file, std::ios::binary);
      if (!in) throw Error("The voice demo file could not be read.");
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      feedAudio = VoiceAudio::demoAudio(bytes);
      feedOffset = 0;
    } else {
      openMicrophone();
    }
    if (!nullOutput) openOutput(silent);
    // Device changes matter only to a run that holds a device; a demo file with null output has
    // none to lose.
    if (source || sink) {
      devices = new QMediaDevices(this);
      connect(devices, &QMediaDevices::audioInputsChanged, this, &Worker::configurationChanged);
      connect(devices, &QMediaDevices::audioOutputsChanged, this, &Worker::configurationChanged);
    }
    pump = new QTimer(this);
    // Every 20 ms the pump refills the sink and retires played buffers, so idleness is reported up
    // to about that much late.
    pump->setInterval(20);
    connect(pump, &QTimer::timeout, this, &Worker::drain);
    pump->start();
    {
      std::lock_guard guard(lock);
      running = true;
    }
    if (file) {
      feed = new QTimer(this);
      feed->setSingleShot(true);
      // The first tick comes after 1200 ms, then the timer repeats every 100 ms. One chunk is 4800
      // bytes, 100 ms of audio, so the file is fed at the speed of speech.
      connect(feed, &QTimer::timeout, this, [this] {
        feedTick();
        feed->setSingleShot(false);
        feed->start(100);
      });
      feed->start(1200);
    }
  }

  void openMicrophone() {
    // Without an echo-cancelling source the microphone is gated while speech plays.
    bool echoCancelling = false;
    const QAudioDevice device = chooseInput(echoCancelling);
    gateWhilePlaying = !echoCancelling;
    if (device.isNull()) throw Error(noMicrophone);
    const QAudioFormat format = captureFormat(device);
    if (format.sampleRate() <= 0 || format.channelCount() <= 0) throw Error(noMicrophone);
    source = new QAudioSource(device, format, this);
    // The duration is in microseconds: 200 ms, which is 9600 bytes in wire format.
    source->setBufferSize(format.bytesForDuration(200'000));
    sourceIO = source->start();
    if (!sourceIO || source->error() != QAudio::NoError) {
      delete source;
      // A null source tells the rest of the worker that no device is open.
      source = nullptr;
      throw Error("The microphone could not be opened.");
    }
    inResampler.emplace(format.sampleRate(), VoiceAudio::wireRate);
    connect(sourceIO, &QIODevice::readyRead, this, &Worker::capture);
    std::lock_guard guard(lock);
    echo = gateWhilePlaying ? "gated while speech plays" : "echo-cancelling source";
  }

  // Unlike the microphone, a missing output is no error: the sink stays null, and play still
  // schedules buffers by the clock.
  void openOutput(bool silent) {
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) return;
    QAudioFormat format = wireFormat();
    if (!device.isFormatSupported(format)) format = device.preferredFormat();
    if (format.sampleRate() <= 0 || format.channelCount() <= 0) return;
    sink = new QAudioSink(device, format, this);
    // The sink runs as usual but is not heard.
    if (silent) sink->setVolume(0);
    sinkIO = sink->start();
    if (!sinkIO) {
      delete sink;
      sink = nullptr;
      return;
    }
    outResampler.emplace(VoiceAudio::wireRate, format.sampleRate());
  }

  void capture() {
    if (!source || !sourceIO) return;
    // Read before the running check, so blocks that arrive while the engine is not running are
    // taken from the device and discarded.
    const std::vector<float> samples = monoFloats(sourceIO->readAll(), source->format());
    if (samples.empty()) return;
    std::function<void(float, float)> levels;
    std::function<void(std::string)> input;
    bool isMuted = false, open = true, playing = false;
    float in = 0, out = 0;
    {
      // State and callbacks are copied under the lock and the callbacks called after it. The mutex
      // is not recursive, so a callback using one of the engine's getters would otherwise
      // deadlock.
      std::lock_guard guard(lock);
      if (!running) return;
      isMuted = muted;
      open = gateOpen;
      playing = pending > 0;
      levels = onLevels;
      input = onInput;
      if (levels) out = decayedOut();
    }
    in = isMuted ? 0.0f : VoiceAudio::floatLevel(samples.data(), samples.size(), 6);
    // The meter moves even when the gate is closed or speech is playing; just muting holds it at
    // 0.
    if (levels) levels(in, out);
    if (isMuted || !open || (gateWhilePlaying && playing) || !input) return;
    const std::vector<float> wire = inResampler->process(samples.data(), samples.size());
    if (!wire.empty()) input(VoiceAudio::pcmFromFloats(wire));
  }

  void feedTick() {
    std::string chunk;
    if (feedOffset < feedAudio.size()) {
      chunk = feedAudio.substr(feedOffset, VoiceAudio::chunkBytes);
      feedOffset += VoiceAudio::chunkBytes;
    } else {
      // After the file's end silence follows for as long as the engine runs, so the stream does
      // not break off after the last word. A file of 10000 bytes gives chunks of 4800, 4800 and
      // 400 bytes, then zeros.
      chunk.assign(VoiceAudio::chunkBytes, '\0');
    }
    std::function<void(float, float)> levels;
    std::function<void(std::string)> input;
    float out = 0;
    {
      std::lock_guard guard(lock);
      if (!running) return;
      levels = onLevels;
      input = onInput;
      if (levels) out = decayedOut();
    }
    if (levels) levels(VoiceAudio::pcmLevel(chunk, 6), out);
    if (input) input(std::move(chunk));
  }

  // Counts and times the buffer first, then hands it to the sink if there is one. Less than one
  // sample is ignored, and so is anything that comes while the engine is not running.
  void play(const std::string& pcm) {
    if (pcm.size() < 2) return;
    const std::vector<float> samples = VoiceAudio::floatsFromPcm(pcm);
    const qint64 now = clock.elapsed();
    // A buffer begins when the one before it ends, or now if nothing is playing. 4800 bytes are
    // 2400 samples, 100 ms: at 1000 with lastEnd at 1250 it ends at 1350.
    const qint64 end =
        std::max(now, lastEnd) + static_cast<qint64>(samples.size()) * 1000 / VoiceAudio::wireRate;
    {
      std::lock_guard guard(lock);
      if (!running) return;
      ++pending;
      outLevel = VoiceAudio::floatLevel(samples.data(), samples.size(), 5);
      scheduled.push_back({generation, end});
    }
    lastEnd = end;
    if (sink && outResampler) {
      backlog.append(deviceBytes(outResampler->process(samples.data(), samples.size()), sink->format()));
      writeSink();
    }
  }

  // Writes as much as the sink has room for and keeps the rest, so the engine's thread never waits
  // for the device. play calls it at once and drain on each pump tick.
  void writeSink() {
    while (sink && sinkIO && !backlog.isEmpty()) {
      const qsizetype free = sink->bytesFree();
      if (free <= 0) return;
      const qint64 written = sinkIO->write(backlog.constData(), std::min(free, backlog.size()));
      if (written <= 0) return;
      backlog.remove(0, written);
    }
  }

  // Buffers whose time has passed have played; the last of a generation reports idleness.
  void drain() {
    writeSink();
    const qint64 now = clock.elapsed();
    while (!scheduled.empty() && scheduled.front().end <= now) {
      // Copied and removed before the callback runs, because the callback may itself flush the
      // queue.
      const Scheduled done = scheduled.front();
      scheduled.pop_front();
      std::function<void()> idle;
      {
        std::lock_guard guard(lock);
        // After a flush or stop pending already starts from 0, so an older buffer must not lower
        // it again.
        if (!running || done.generation != generation) continue;
        const std::int64_t before = pending;
        pending = std::max<std::int64_t>(pending - 1, 0);
        if (before <= 1) idle = onPlaybackIdle;
      }
      if (idle) idle();
    }
  }

  // Drops all speech not yet heard. The idle callback is not called, so the caller sets the state
  // that follows.
  void flush() {
    {
      std::lock_guard guard(lock);
      if (!running) return;
      pending = 0;
      ++generation;
      outLevel = 0;
    }
    scheduled.clear();
    // Without this the next answer would be scheduled behind the discarded one: with 5 s dropped,
    // it would count as playing 5 s too long.
    lastEnd = clock.elapsed();
    backlog.clear();
    if (sink) {
      // Resetting discards what the device has buffered. The restart returns the device to write
      // to, so sinkIO is taken anew.
      sink->reset();
      sinkIO = sink->start();
    }
  }

  // May be called again: later calls find running false and leave after clearing the queues. The
  // source, sink and timers are stopped but stay allocated until the engine is destroyed.
  void stop() {
    if (feed) feed->stop();
    bool wasRunning = false;
    std::function<void(float, float)> levels;
    {
      std::lock_guard guard(lock);
      wasRunning = running;
      running = false;
      pending = 0;
      ++generation;
      outLevel = 0;
      levels = onLevels;
    }
    scheduled.clear();
    backlog.clear();
    if (!wasRunning) return;
    if (pump) pump->stop();
    if (source) source->stop();
    if (sink) sink->stop();
    delete devices;
    devices = nullptr;
    // Puts both meters to rest, as no capture or tick will report again.
    if (levels) levels(0, 0);
  }

  void configurationChanged() {
    {
      // One change can bring notices for input and output. The first stops the engine, and later
      // ones find it not running, so the error is reported once.
      std::lock_guard guard(lock);
      if (!running) return;
    }
    stop();
    std::function<void(std::string)> report;
    {
      std::lock_guard guard(lock);
      report = onConfigurationError;
    }
    if (report) report(VoiceEngine::configurationChanged);
  }
};

namespace {

// Runs the work on the engine's thread and waits for it; errors cross back to the caller.
template <class F>
void onEngineThread(QThread* thread, QObject* worker, F&& work) {
  // Waiting for a queued call on one's own thread would never end, so the work runs directly, for
  // example when an engine callback calls the engine.
  if (QThread::currentThread() == thread) {
    work();
    return;
  }
  std::exception_ptr error;
  // The caller blocks until the work is done, so capturing by reference holds. It must not hold
  // the worker's lock meanwhile, since the work takes it.
  QMetaObject::invokeMethod(
      worker,
      [&] {
        try {
          work();
        } catch (...) {
          // An exception must not pass through Qt's event loop, so it is kept and thrown again on
          // the caller's thread. This is how start reports a missing microphone.
          error = std::current_exception();
        }
      },
      Qt::BlockingQueuedConnection);
  if (error) std::rethrow_exception(error);
}

}  // namespace

VoiceEngine::VoiceEngine() : VoiceEngine(Options{}) {}

// The worker is set up and moved while its thread is not yet running, so nothing can reach it half
// prepared.
VoiceEngine::VoiceEngine(Options options) : options_(options), thread_(std::make_unique<QThread>()) {
  thread_->setObjectName(QStringLiteral("orvane.voice"));
  worker_ = std::make_shared<Worker>();
  worker_->nullOutput = options.nullOutput;
  worker_->moveToThread(thread_.get());
  thread_->start();
}

VoiceEngine::~VoiceEngine() {
  Worker* worker = worker_.get();
  onEngineThread(thread_.get(), worker, [worker] {
    worker->stop();
    // The devices belong to this thread and go with it.
    for (QObject* child : worker->children()) delete child;
    worker->source = nullptr;
    worker->sink = nullptr;
    worker->pump = nullptr;
    worker->feed = nullptr;
    // An object can be moved only from the thread it belongs to, so this is done here. Belonging
    // to no thread, the worker can then be destroyed by the caller.
    worker->moveToThread(nullptr);
  });
  // A QThread must not be destroyed while it runs, so the loop is told to end and waited for.
  thread_->quit();
  thread_->wait();
}

// Like the other setters, replaces the callback under the lock. A call already copied out by the
// worker still goes to the old one.
void VoiceEngine::setOnInput(std::function<void(std::string)> callback) {
  std::lock_guard guard(worker_->lock);
  worker_->onInput = std::move(callback);
}

void VoiceEngine::setOnLevels(std::function<void(float, float)> callback) {
  std::lock_guard guard(worker_->lock);
  worker_->onLevels = std::move(callback);
}

void VoiceEngine::setOnPlaybackIdle(std::function<void()> callback) {
  std::lock_guard guard(worker_->lock);
  worker_->onPlaybackIdle = std::move(callback);
}

void VoiceEngine::setOnConfigurationError(std::function<void(std::string)> callback) {
  std::lock_guard guard(worker_->lock);
  worker_->onConfigurationError = std::move(callback);
}

bool VoiceEngine::muted() const {
  std::lock_guard guard(worker_->lock);
  return worker_->muted;
}

// Takes effect with the next captured block; the microphone stays open.
void VoiceEngine::setMuted(bool muted) {
  std::lock_guard guard(worker_->lock);
  worker_->muted = muted;
}

bool VoiceEngine::gateOpen() const {
  std::lock_guard guard(worker_->lock);
  return worker_->gateOpen;
}

void VoiceEngine::setGateOpen(bool open) {
  std::lock_guard guard(worker_->lock);
  worker_->gateOpen = open;
}

// play and flushPlayback return after the count has changed, so a caller reading it next sees
// their effect.
std::int64_t VoiceEngine::pendingBuffers() const {
  std::lock_guard guard(worker_->lock);
  return worker_->pending;
}

float VoiceEngine::outLevel() const {
  std::lock_guard guard(worker_->lock);
  return worker_->outLevel;
}

bool VoiceEngine::running() const {
  std::lock_guard guard(worker_->lock);
  return worker_->running;
}

// Empty until a microphone has been opened, and so for a demo file.
std::string VoiceEngine::echoHandling() const {
  std::lock_guard guard(worker_->lock);
  return worker_->echo;
}

// Opens the chosen input for a moment with the format that start would use, because a listed
// device may still refuse to record.
bool VoiceEngine::microphoneConnected() {
  bool echoCancelling = false;
  const QAudioDevice device = chooseInput(echoCancelling);
  if (device.isNull()) return false;
  const QAudioFormat format = captureFormat(device);
  if (format.sampleRate() <= 0 || format.channelCount() <= 0) return false;
  QAudioSource source(device, format);
  QIODevice* io = source.start();
  const bool opened = io && source.error() == QAudio::NoError;
  source.stop();
  return opened;
}

// Returns when the input is open or throws what the worker threw, so the caller can show the
// message.
void VoiceEngine::start(const std::optional<std::filesystem::path>& fileInput, bool silent) {
  Worker* worker = worker_.get();
  onEngineThread(thread_.get(), worker, [&] { worker->start(fileInput, silent); });
}

void VoiceEngine::stop() {
  Worker* worker = worker_.get();
  onEngineThread(thread_.get(), worker, [worker] { worker->stop(); });
}

// Returns once the chunk is scheduled, not once it has played.
void VoiceEngine::play(std::string_view pcm) {
  Worker* worker = worker_.get();
  onEngineThread(thread_.get(), worker, [worker, chunk = std::string(pcm)] { worker->play(chunk); });
}

void VoiceEngine::flushPlayback() {
  Worker* worker = worker_.get();
  onEngineThread(thread_.get(), worker, [worker] { worker->flush(); });
}

}  // namespace orvane::app
