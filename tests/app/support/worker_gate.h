#pragma once

// A gate a test closes on a worker (the conversation files' one, say): what waits there goes on
// once the test opens it.

#include <condition_variable>
#include <mutex>

namespace orvane::app::testing {

class WorkerGate {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    opened_.wait(lock, [&] { return open_; });
  }
  // How many have come to the gate, whether still waiting or gone on since it opened.
  int waiting() {
    const std::lock_guard lock(mutex_);
    return waiting_;
  }
  void open() {
    {
      const std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  int waiting_ = 0;
  bool open_ = false;
};

}  // namespace orvane::app::testing
