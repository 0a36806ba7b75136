#pragma once

// Letting go of large data without holding up the GUI thread.

#include <memory>

#include <QThreadPool>

namespace orvane::app {

// Frees what `data` holds on a pool thread when it is the last holder: freeing tens of thousands
// of rows would hold up the GUI thread.
template <class T>
void releaseOffThread(std::shared_ptr<T> data) {
  if (data && data.use_count() == 1)
    QThreadPool::globalInstance()->start([data = std::move(data)]() mutable { data.reset(); });
}

}  // namespace orvane::app
