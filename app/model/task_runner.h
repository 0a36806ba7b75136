#pragma once

// Core work off the GUI thread. Each run takes a slot name: starting a run in a slot asks the
// previous run of that slot to stop and drops its result when it arrives late. Results come back
// as queued calls on the GUI thread, only while the asking object still exists. A core error
// becomes its sentence (for the caller's handler, or the one failed() signal), and what lies
// behind a database's failure goes to failureDetail() for the log; cancellation is silent.

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <stop_token>

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QThreadPool>

#include "core/error.h"
#include "core/text/secrets.h"
#include "model/freed_pages.h"

namespace orvane::app {

class TaskRunner : public QObject {
  Q_OBJECT

 public:
  explicit TaskRunner(int maxThreads = 3, QObject* parent = nullptr);
  // Stops every run and waits for the workers, so none outlives what it works on.
  ~TaskRunner() override;

  template <class R>
  void run(const QString& slot, QObject* receiver, std::function<R(std::stop_token)> work,
           std::function<void(R)> done, std::function<void(const QString&)> onError = {});

  // Asks the run of a slot to stop; its result will be dropped.
  void cancel(const QString& slot);
  // Asks the run of a slot to stop but still delivers what it returns (work that reports how far
  // it got).
  void stop(const QString& slot);
  void cancelAll();
  // Waits at most `msecs` for every worker; true when none is left running.
  bool waitForDone(int msecs);
  bool isRunning(const QString& slot) const;
  // The runs of this slot let go of nothing worth handing back (a poll that reads two file
  // times): their results do not count as work after which freed pages go back.
  void markLight(const QString& slot) { light_.insert(slot); }
  FreedPages& freedPages() { return freed_; }
  // Whether a run asked for by `asker` or by an object under it has not come back yet (its result
  // handled, or dropped).
  bool busyFor(const QObject* asker) const;

  // What is said behind an error's sentence, for a database failure: SQLite's own words on one
  // line, for the log the user reads, and the statement that failed, for standard error only
  // (whoever debugs the program); both empty for any other error.
  struct Detail {
    QString line;
    QString statement;
  };
  static Detail detailOf(const std::exception& error);

 signals:
  void failed(const QString& text);
  // Sent after an error was reported, when it has a detail for the log.
  void failureDetail(const QString& detail);
  // A run has come back and what it brought was handled (work it started in turn is under way).
  void runEnded();

 private:
  struct Ticket {
    std::uint64_t generation = 0;
    std::stop_source stop;
  };
  Ticket begin(const QString& slot);
  // True when the ticket is still the slot's current one; the slot is then finished.
  bool finish(const QString& slot, std::uint64_t generation);
  void report(const QString& text, const Detail& detail, const std::function<void(const QString&)>& onError);
  void ended(std::uint64_t generation);

  QThreadPool pool_;
  // The workers free the rows they read in arenas of their own, which the allocator would keep
  // for good: over a large library that is a hundred megabytes and more after the screens' loads.
  FreedPages freed_;
  QSet<QString> light_;
  std::map<QString, Ticket> slots_;
  // Who asked for each run not yet back, by the run's generation.
  std::map<std::uint64_t, QPointer<QObject>> inFlight_;
  std::uint64_t nextGeneration_ = 0;
};

template <class R>
void TaskRunner::run(const QString& slot, QObject* receiver, std::function<R(std::stop_token)> work,
                     std::function<void(R)> done, std::function<void(const QString&)> onError) {
  const Ticket ticket = begin(slot);
  const bool counts = !light_.contains(slot);
  if (counts) freed_.started();
  QPointer<QObject> guard(receiver);
  inFlight_.emplace(ticket.generation, guard);
  pool_.start([this, slot, guard, ticket, counts, work = std::move(work), done = std::move(done),
               onError = std::move(onError)]() mutable {
    auto result = std::make_shared<std::optional<R>>();
    QString error;
    Detail detail;
    bool cancelled = false;
    try {
      result->emplace(work(ticket.stop.get_token()));
    } catch (const Cancelled&) {
      cancelled = true;
    } catch (const std::exception& e) {
      error = QString::fromUtf8(text::withoutSecrets(e.what()));
      detail = detailOf(e);
    }
    QMetaObject::invokeMethod(
        this,
        [this, slot, guard, generation = ticket.generation, result, error, detail, cancelled, counts,
         done = std::move(done), onError = std::move(onError)] {
          if (counts) freed_.delivered();
          if (finish(slot, generation) && !guard.isNull() && !cancelled) {
            if (result->has_value()) {
              done(std::move(**result));
            } else {
              report(error, detail, onError);
            }
          }
          ended(generation);
        },
        Qt::QueuedConnection);
  });
}

}  // namespace orvane::app
