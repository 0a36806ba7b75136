/*
 * Decides which background results may still be delivered. begin puts a new generation in the
 * slot, the worker carries a copy of that ticket, and finish, called when the result arrives,
 * accepts it while the slot still holds the same generation. A cancelled run leaves slots_ at once
 * but stays in inFlight_ until ended, so isRunning and busyFor can differ.
 */
#include "model/task_runner.h"

#include <QDebug>
#include <QThread>

#include "core/store/database.h"
#include "core/text/utf8.h"

namespace orvane::app {

namespace {

// A second without results: the screens' loads after a switch come within it.
constexpr std::chrono::milliseconds releaseQuiet{1000};

}  // namespace

TaskRunner::TaskRunner(int maxThreads, QObject* parent) : QObject(parent), freed_(releaseQuiet) {
  pool_.setMaxThreadCount(maxThreads);
}

// The workers' closures use this object, so they must be done before its members go.
TaskRunner::~TaskRunner() {
  cancelAll();
  pool_.waitForDone();
}

void TaskRunner::ended(std::uint64_t generation) {
  inFlight_.erase(generation);
  emit runEnded();
}

TaskRunner::Ticket TaskRunner::begin(const QString& slot) {
  Q_ASSERT(QThread::currentThread() == thread());
  auto& ticket = slots_[slot];
  ticket.stop.request_stop();
  // A stop source cannot be reset once stopped, so the new run gets its own.
  ticket = Ticket{++nextGeneration_, std::stop_source()};
  return ticket;
}

// If run 7 comes back after run 8 began in the slot, the generations differ and 7 is dropped
// without disturbing 8.
bool TaskRunner::finish(const QString& slot, std::uint64_t generation) {
  auto it = slots_.find(slot);
  if (it == slots_.end() || it->second.generation != generation) return false;
  slots_.erase(it);
  return true;
}

void TaskRunner::report(const QString& text, const Detail& detail,
                        const std::function<void(const QString&)>& onError) {
  if (onError) {
    onError(text);
  } else {
    emit failed(text);
  }
  if (!detail.statement.isEmpty()) qWarning().noquote() << detail.line + detail.statement;
  if (!detail.line.isEmpty()) emit failureDetail(detail.line);
}

TaskRunner::Detail TaskRunner::detailOf(const std::exception& error) {
  const auto* database = dynamic_cast<const DatabaseError*>(&error);
  if (!database) return {};
  // Falls back to the detail when the error carries no message.
  const std::string& words = database->message().empty() ? database->detail() : database->message();
  Detail detail;
  detail.line =
      QStringLiteral("Database: ") + QString::fromStdString(text::withoutSecrets(words)).simplified();
  if (!database->sql().empty()) {
    // The statement's first 300 characters, its line breaks and indentation as single spaces.
    detail.statement =
        QStringLiteral(" (in: ") +
        QString::fromStdString(text::withoutSecrets(text::prefixCharacters(database->sql(), 300)))
            .simplified() +
        QLatin1Char(')');
  }
  return detail;
}

void TaskRunner::cancel(const QString& slot) {
  auto it = slots_.find(slot);
  if (it == slots_.end()) return;
  it->second.stop.request_stop();
  slots_.erase(it);
}

void TaskRunner::stop(const QString& slot) {
  if (auto it = slots_.find(slot); it != slots_.end()) it->second.stop.request_stop();
}

void TaskRunner::cancelAll() {
  for (auto& [slot, ticket] : slots_) ticket.stop.request_stop();
  slots_.clear();
}

bool TaskRunner::waitForDone(int msecs) {
  return pool_.waitForDone(msecs);
}

bool TaskRunner::isRunning(const QString& slot) const {
  return slots_.contains(slot);
}

// Walks up from each asker through its parents. A deleted asker has become a null pointer and
// matches nobody.
bool TaskRunner::busyFor(const QObject* asker) const {
  for (const auto& run : inFlight_) {
    for (const QObject* o = run.second.data(); o; o = o->parent())
      if (o == asker) return true;
  }
  return false;
}

}  // namespace orvane::app
