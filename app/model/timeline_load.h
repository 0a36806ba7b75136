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
// prepares them under `filter`: entries the same as `previous`, folded on `previousDay`, count as
// unchanged. `measure` runs on the worker too, over entries that changed (the list's row
// measures, which would otherwise hold the window); `done` gets both on the GUI thread, and
// `failed` the sentence of an error. Nothing runs while no library is open.
template <class Measures>
void loadPrepared(AppModel& model, QObject* receiver, const Filter& filter, Items previous,
                  QString previousDay, std::function<Measures(const Prepared&, std::stop_token)> measure,
                  std::function<void(Prepared, Measures)> done, std::function<void(const QString&)> failed) {
  struct Ready {
    Prepared prepared;
    Measures measures{};
  };
  model.readInBackground<Ready>(
      loadSlot, receiver,
      [filter, previous = std::move(previous), previousDay = std::move(previousDay),
       measure = std::move(measure)](Database& db, std::stop_token stop) {
        Ready ready{prepare(load(db, filter.today, stop), filter, previous, previousDay), {}};
        if (!ready.prepared.unchanged) ready.measures = measure(ready.prepared, stop);
        return ready;
      },
      [done = std::move(done)](Ready ready) { done(std::move(ready.prepared), std::move(ready.measures)); },
      std::move(failed));
}

}  // namespace orvane::app::Timeline
