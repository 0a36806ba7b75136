#pragma once

// When what the workers let go of goes back to the system: once their results have stopped coming
// for a while and none is running. Handing pages back beside work makes that work fault them in
// again as it goes; handing them back after every result would do it many times over one load.
// Work that lets go of nothing worth handing back (the database watcher's poll) is not told of, so
// a program at rest hands back once after its last work and then does nothing more.

#include <chrono>
#include <functional>

#include <QTimer>

namespace orvane::app {

class FreedPages {
 public:
  using Release = std::function<void()>;
  // By default the pages go back on a pool thread (Memory::releaseFreed).
  explicit FreedPages(std::chrono::milliseconds quiet);

  // A run of work began.
  void started();
  // A run's result came back: the wait starts again.
  void delivered();
  // The wait after the last result is over: the pages (and Qt's cached pixmaps) go back, unless
  // work runs (its result will start the wait again) or nothing was let go of since they last went
  // back.
  void quietElapsed();

  // A hand-back is due once the wait is over.
  bool waiting() const { return wait_.isActive(); }
  // For tests: what hands the pages back, and how long the wait is.
  void setRelease(Release release) { release_ = std::move(release); }
  void setQuiet(std::chrono::milliseconds quiet) { wait_.setInterval(quiet); }

 private:
  QTimer wait_;
  Release release_;
  int running_ = 0;
  bool owed_ = false;
};

}  // namespace orvane::app
