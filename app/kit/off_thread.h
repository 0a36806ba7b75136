#pragma once

// Letting go of large data without holding up the GUI thread.

#include <memory>

#include <QThreadPool>

namespace orvane::app {

// Lets go of `data` on a pool thread: freeing tens of thousands of rows would hold up the GUI
// thread. A shared collection is handed over even while another holder remains (a worker that has
// not let go of it yet), so that whichever lets go last, it is not the GUI thread.
template <class T>
void releaseOffThread(T data) {
  QThreadPool::globalInstance()->start([data = std::move(data)]() mutable { data = T{}; });
}

template <class T>
void releaseOffThread(std::shared_ptr<T> data) {
  if (data) releaseOffThread<std::shared_ptr<T>>(std::move(data));
}

}  // namespace orvane::app
