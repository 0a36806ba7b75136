#pragma once

// One piece of background work in flight and at most one waiting behind it: a newer request
// replaces the waiting one, so fast stepping or dragging never builds a queue and the last request
// always runs. GUI thread only.

#include <functional>
#include <optional>

namespace orvane::app {

class LatestOnly {
 public:
  // Starts the work; the work calls `finished` (on the GUI thread) once its result has landed.
  using Job = std::function<void(std::function<void()> finished)>;

  void request(Job job);
  bool busy() const { return busy_; }
  bool hasPending() const { return pending_.has_value(); }
  // Runs when the work has finished and nothing waits (read-ahead goes here).
  void setOnIdle(std::function<void()> onIdle) { onIdle_ = std::move(onIdle); }

 private:
  void start(Job job);
  void finish();

  bool busy_ = false;
  std::optional<Job> pending_;
  std::function<void()> onIdle_;
  // Guards against a `finished` called twice by one job.
  unsigned generation_ = 0;
};

}  // namespace orvane::app
