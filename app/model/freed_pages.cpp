#include "model/freed_pages.h"

#include <QPixmapCache>
#include <QThreadPool>

#include "model/memory_release.h"

namespace orvane::app {

FreedPages::FreedPages(std::chrono::milliseconds quiet)
    : release_([] { QThreadPool::globalInstance()->start([] { Memory::releaseFreed(); }); }) {
  wait_.setSingleShot(true);
  wait_.setInterval(quiet);
  QObject::connect(&wait_, &QTimer::timeout, &wait_, [this] { quietElapsed(); });
}

void FreedPages::started() {
  ++running_;
}

void FreedPages::delivered() {
  if (running_ > 0) --running_;
  owed_ = true;
  wait_.start();
}

void FreedPages::quietElapsed() {
  wait_.stop();
  if (running_ > 0 || !owed_) return;
  owed_ = false;
  // The style's and the icons' cached pixmaps go too: Qt's cache wakes on a timer of its own half
  // a minute after it was filled, which would be the one thing a program at rest still does.
  // Whatever is drawn next is cached again.
  QPixmapCache::clear();
  release_();
}

}  // namespace orvane::app
