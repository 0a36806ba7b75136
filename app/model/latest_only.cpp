/*
 * Each job gets a callback tied to its generation; its first call starts the waiting job or
 * reports idle.
 */
#include "model/latest_only.h"

namespace orvane::app {

void LatestOnly::request(Job job) {
  if (busy_) {
    pending_ = std::move(job);
    return;
  }
  start(std::move(job));
}

void LatestOnly::start(Job job) {
  busy_ = true;
  const unsigned generation = ++generation_;
  job([this, generation] {
    if (generation == generation_ && busy_) finish();
  });
}

void LatestOnly::finish() {
  busy_ = false;
  if (pending_) {
    Job next = std::move(*pending_);
    // A moved-from optional still counts as set.
    pending_.reset();
    start(std::move(next));
  } else if (onIdle_) {
    onIdle_();
  }
}

}  // namespace orvane::app
