#pragma once

// The Timeline's load off the GUI thread, over the library's read-only connection.

#include <functional>
#include <stop_token>

#include <QString>

#include "model/app_model.h"
#include "model/timeline.h"

namespace orvane::app::Timeline {

inline const QString loadSlot = QStringLiteral("timeline.load");

// Loads the entries for `receiver` off the GUI thread (a newer load replaces an older one) and
// prepares them under `filter`: entries the same as those `shown` count as unchanged, and while
// they still stand (stillCurrent) nothing is read. `measure` runs on the worker too, over entries
// that changed (the list's row measures, which would otherwise hold the window); `done` gets both
// on the GUI thread, and `failed` the sentence of an error. Nothing runs while no library is open.
template <class Measures>
void loadPrepared(AppModel& model, QObject* receiver, const Filter& filter, Shown shown,
                  std::function<Measures(const Prepared&, std::stop_token)> measure,
                  std::function<void(Prepared, Measures)> done, std::function<void(const QString&)> failed) {
  struct Ready {
    Prepared prepared;
    Measures measures{};
  };
  model.readInBackground<Ready>(
      loadSlot, receiver,
      [filter, shown = std::move(shown), measure = std::move(measure)](Database& db, std::stop_token stop) {
        Ready ready{reload(db, filter, shown, stop), {}};
        if (!ready.prepared.unchanged) ready.measures = measure(ready.prepared, stop);
        return ready;
      },
      [done = std::move(done)](Ready ready) { done(std::move(ready.prepared), std::move(ready.measures)); },
      std::move(failed));
}

}  // namespace orvane::app::Timeline
