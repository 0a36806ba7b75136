#pragma once

// The Search screen's search off the GUI thread, over the library's read-only connection.

#include <functional>
#include <stop_token>
#include <vector>

#include <QString>

#include "model/app_model.h"
#include "model/search_results.h"

namespace orvane::app::Search {

inline const QString searchSlot = QStringLiteral("search.query");

// Runs the search for `receiver` off the GUI thread. One slot: a newer search stops the running
// one's statement, so at most one runs. `list` runs on the worker too, over the rows found (what
// the screen would otherwise make on the GUI thread); `done` gets both on the GUI thread, and
// `failed` the sentence of an error. Nothing runs while no library is open.
template <class Listed>
void find(AppModel& model, QObject* receiver, const QString& query,
          std::function<Listed(const std::vector<Hit>&)> list,
          std::function<void(std::vector<Hit>, Listed)> done, std::function<void(const QString&)> failed) {
  struct Found {
    std::vector<Hit> rows;
    Listed listed;
  };
  model.readInBackground<Found>(
      searchSlot, receiver,
      [query, list = std::move(list)](Database& db, std::stop_token stop) {
        Found found;
        found.rows = run(db, query, stop);
        found.listed = list(found.rows);
        return found;
      },
      [done = std::move(done)](Found found) { done(std::move(found.rows), std::move(found.listed)); },
      std::move(failed));
}

// Stops the search under way; its result is dropped.
inline void stopFinding(AppModel& model) {
  model.tasks().cancel(searchSlot);
}

}  // namespace orvane::app::Search
