// The scan of the records folder and the reading runs of Inbox & Processing: each runs on a
// worker, reports its progress to the activity line and the log, and reloads after it.

#include <cstdint>
#include <filesystem>
#include <optional>

#include <QPointer>
#include <QSet>

#include "core/imports/health_series.h"
#include "core/library/library.h"
#include "core/reading/pipeline.h"
#include "core/store/database.h"
#include "kit/plural.h"
#include "kit/shown_text.h"
#include "kit/std_text.h"
#include "model/app_model.h"

namespace orvane::app {

namespace {

const QString slotScan = QStringLiteral("scan");
const QString slotPending = QStringLiteral("pending");
const QString slotProcessing = QStringLiteral("processing");

// The one message a run stops with when the account or the way to the server fails (the error's
// whole text goes to the log).
QString runStopText(AccountProblem problem) {
  switch (problem) {
    case AccountProblem::refusedKey:
      return QStringLiteral("OpenAI refused the API key. Check it in Settings (Ctrl+,), then process again.");
    case AccountProblem::noQuota:
      return QStringLiteral(
          "Your OpenAI account has no quota left. Check its plan and billing with OpenAI, then process "
          "again.");
    case AccountProblem::noConnection:
      return QStringLiteral(
          "Orvane could not reach OpenAI. Check the internet connection, then process again.");
  }
  return {};
}

}  // namespace

void AppModel::scan() {
  checkThread();
  if (!library_ || isScanning_ || isRebuilding_ || backupBusy_) return;
  setIsScanning(true);
  setActivity(QStringLiteral("Scanning records folder…"));
  auto library = library_;
  const Settings settings = settings_;
  struct Outcome {
    QString text;
    bool changed = false;
    // The database's stamp after the scan when every write since the watcher's last look was the
    // scan's own; nothing when another connection wrote meanwhile.
    std::optional<std::optional<std::int64_t>> ownStamp;
  };
  auto finish = [this](const Outcome& outcome, bool failed) {
    // The summary names the files it passed over: in the one shown form, so that no name breaks
    // or reorders the line.
    append((failed ? QStringLiteral("Scan failed: ") : QStringLiteral("Scan: ")) + shownText(outcome.text));
    setIsScanning(false);
    setActivity(std::nullopt);
    perf(QStringLiteral("scan finished, database ") + (outcome.changed ? "changed" : "unchanged"), 0);
    if (outcome.changed) {
      reload();
    } else if (outcome.ownStamp && library_) {
      // Only the stamp the scan saw: a write after it is the watcher's to find.
      dbStamp_ = *outcome.ownStamp;
    }
    // A scan is where new Apple Health exports are noticed.
    checkHealthExports();
  };
  const std::optional<std::int64_t> known = dbStamp_;
  const std::filesystem::path database = library->paths().databaseURL();
  tasks_.run<Outcome>(
      slotScan, this,
      [library, settings, known, database, written = services_.scanWritten](std::stop_token stop) {
        Database& db = library->db();
        // Changes only with another connection's commit. Read before the stamp, so that a commit
        // in between shows in the stamp.
        const std::int64_t version = db.scalar("PRAGMA data_version");
        const bool seen = databaseStamp(database) == known;
        const std::string before = librarySignature(db);
        const Library::ScanSummary summary = library->scan();
        Pipeline(library, settings).refreshPageCounts();
        // Apple Health series that another program's writes (or an older version) left behind are
        // made again here, off the screens' way; the samples serve until then.
        HealthSeries::refreshIfPossible(db, stop);
        Outcome outcome{fromStd(summary.description()), librarySignature(db) != before, std::nullopt};
        if (written) written();
        // The stamp before the version: a commit after the stamp read changes the version.
        const std::optional<std::int64_t> stamp = databaseStamp(database);
        if (seen && db.scalar("PRAGMA data_version") == version) outcome.ownStamp = stamp;
        return outcome;
      },
      [finish](Outcome outcome) { finish(outcome, false); },
      [finish](const QString& error) {
        finish(Outcome{error, true, std::nullopt}, true);
      });
}

std::string AppModel::librarySignature(Database& db) {
  std::string signature;
  for (const Row& row : db.query("SELECT id, status, path, page_count FROM documents ORDER BY id")) {
    for (const char* column : {"id", "status", "path", "page_count"}) {
      signature += row.string(column).value_or("\x01");
      signature += '\x1f';
    }
    signature += '\x1e';
  }
  for (const Row& row : db.query("SELECT detail_json FROM imaging_studies ORDER BY id")) {
    signature += row.string("detail_json").value_or("\x01");
    signature += '\x1e';
  }
  return signature;
}

void AppModel::processPending() {
  checkThread();
  if (!library_) return;
  auto library = library_;
  const Settings settings = settings_;
  tasks_.run<QStringList>(
      slotPending, this,
      [library, settings](std::stop_token) {
        QStringList ids;
        try {
          for (const std::string& id : Pipeline(library, settings).pendingIDs()) ids.append(fromStd(id));
        } catch (const Error&) {
          // A queue that cannot be listed counts as empty.
        }
        return ids;
      },
      [this](QStringList ids) { process(ids); });
}

void AppModel::process(const QStringList& ids, bool force, bool reextract) {
  checkThread();
  QStringList wanted;
  for (const QString& id : ids) {
    const DocRow* row = documentsByID_.find(id);
    if (!row || row->status != QLatin1String("locked")) wanted.append(id);
  }
  if (!library_ || isBusyMutating()) return;
  if (wanted.isEmpty()) {
    if (lockedCount_ > 0) {
      append(
          QStringLiteral("Nothing to process: the waiting files are password-protected PDFs. Open one and "
                         "enter its password."));
    }
    return;
  }
  setSettings(Settings::load());
  if (!settings_.hasAPIKey()) {
    append(QStringLiteral("Add your OpenAI API key in Settings (Ctrl+,) before processing."));
    return;
  }
  setIsProcessing(true);
  processingIDs_ = QSet<QString>(wanted.begin(), wanted.end());
  struct Item {
    std::string id;
    QString name;
  };
  std::vector<Item> items;
  for (const QString& id : wanted) {
    const DocRow* row = documentsByID_.find(id);
    items.push_back({id.toStdString(), row ? row->filename : id});
  }
  auto pipeline = std::make_shared<Pipeline>(library_, settings_);
  QPointer<AppModel> self(this);
  // Progress and per-document outcomes come back as queued calls while the run goes on.
  auto post = [self](std::function<void(AppModel&)> change) {
    QMetaObject::invokeMethod(
        self.data(),
        [self, change] {
          if (self) change(*self);
        },
        Qt::QueuedConnection);
  };
  const PipelineOptions options{force, reextract};
  tasks_.run<int>(
      slotProcessing, this,
      [items, pipeline, options, post](std::stop_token stop) {
        const int n = static_cast<int>(items.size());
        int done = 0;
        for (int i = 0; i < n; ++i) {
          if (stop.stop_requested()) break;
          const QString position = QStringLiteral("[%1/%2] ").arg(i + 1).arg(n);
          const QString name = items[i].name;
          post([position, name](AppModel& m) { m.setActivity(position + name); });
          try {
            pipeline->process(
                items[i].id, options,
                [post, position](std::string_view progress) {
                  const QString text =
                      QString::fromUtf8(progress.data(), static_cast<qsizetype>(progress.size()));
                  // The document is marked "processing" before its first progress: a reload (at
                  // most one a second while the run goes on) shows it in the lists.
                  post([position, text](AppModel& m) {
                    m.setActivity(position + text);
                    m.append(text);
                    m.reload();
                  });
                },
                stop);
            ++done;
            post([](AppModel& m) { m.reload(); });
          } catch (const Cancelled&) {
            post([](AppModel& m) { m.append(QStringLiteral("Cancelled.")); });
            break;
          } catch (const std::exception& e) {
            const QString error = QString::fromUtf8(e.what());
            // The account or the connection failed, not this document: every document after it
            // would fail the same way, so the run ends with one plain message.
            if (const auto problem = accountProblem(e)) {
              post([name, error, problem](AppModel& m) {
                m.append(name + QStringLiteral(": stopped — ") + error);
                m.setAlertMessage(runStopText(*problem));
                m.reload();
              });
              break;
            }
            post([name, error](AppModel& m) {
              m.append(name + QStringLiteral(": FAILED — ") + error);
              m.reload();
            });
          }
        }
        return done;
      },
      [this, n = static_cast<int>(items.size())](int done) { finishProcessing(done, n); });
}

void AppModel::finishProcessing(int done, int total) {
  append(QStringLiteral("Finished %1/%2 documents.").arg(Fmt::count(done), Fmt::count(total)));
  setIsProcessing(false);
  processingIDs_.clear();
  setActivity(std::nullopt);
  reload();
}

void AppModel::stopProcessing() {
  tasks_.stop(slotProcessing);
}

}  // namespace orvane::app
