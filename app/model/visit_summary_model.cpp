// AppModel's side of the visit summary and the data-quality review: building both on a worker,
// writing a share package, and the start-up export of the summary as PDF.

#include <QTimer>

#include "core/clinical/data_quality.h"
#include "core/clinical/visit_summary.h"
#include "core/library/library.h"
#include "kit/file_path.h"
#include "kit/preferences.h"
#include "model/app_model.h"
#include "model/share_package.h"
#include "model/visit_summary_export.h"

namespace orvane::app {

namespace {

// The receiver's address is part of the name, so two live receivers asking for the same work get
// different slots, while a repeated request from one receiver gets the same slot.
QString slotFor(const char* name, const QObject* receiver) {
  return QStringLiteral("%1-%2").arg(QLatin1String(name)).arg(reinterpret_cast<quintptr>(receiver));
}

// Blanks and case do not count, so " Yes " is on. Other texts, such as "on" or "2", are off, and
// so is an unset value, whose text is empty.
bool isOn(const QVariant& value) {
  const QString text = value.toString().trimmed().toLower();
  return text == QLatin1String("1") || text == QLatin1String("true") || text == QLatin1String("yes");
}

}  // namespace

bool AppModel::buildVisitSummary(QObject* receiver,
                                 std::function<void(std::shared_ptr<const VisitSummary>)> done) {
  // The reader library wins when there is one. The worker's lambda holds this shared pointer, so
  // the library outlives the build even if the model lets go of it.
  std::shared_ptr<Library> library = readerLibrary_ ? readerLibrary_ : library_;
  // Without a library `done` is not called at all; the false result is the caller's one signal.
  if (!library) return false;
  tasks_.run<std::shared_ptr<const VisitSummary>>(
      slotFor("visitSummary", receiver), receiver,
      [library](std::stop_token) {
        return std::make_shared<const VisitSummary>(
            VisitSummary::build(*library, std::chrono::system_clock::now()));
      },
      std::move(done));
  return true;
}

bool AppModel::loadDataQuality(QObject* receiver,
                               std::function<void(std::vector<DataQuality::Section>)> done) {
  // Chosen and kept alive as in buildVisitSummary, with the same meaning of false.
  std::shared_ptr<Library> library = readerLibrary_ ? readerLibrary_ : library_;
  if (!library) return false;
  tasks_.run<std::vector<DataQuality::Section>>(
      slotFor("dataQuality", receiver), receiver,
      [library](std::stop_token) { return DataQuality::report(*library); }, std::move(done));
  return true;
}

void AppModel::writeSharePackage(const SharePackage::Plan& plan, QObject* receiver,
                                 std::function<void(std::optional<int>, QString)> done) {
  // The receiver may be destroyed while the package is written; the guard then turns null and
  // `done` is skipped.
  QPointer<QObject> guard(receiver);
  const QString destination = shownPath(plan.destination);
  // The model receives the result, so the package is finished and logged after its sheet closed.
  tasks_.run<int>(
      slotFor("sharePackage", receiver), this,
      [plan](std::stop_token stop) { return SharePackage::write(plan, stop); },
      [this, guard, done, destination](int copied) {
        append(QStringLiteral("Share package written to ") + destination);
        if (guard) done(copied, QString());
      },
      [guard, done, work = plan.work](const QString& error) {
        // Runs before the guard is asked, so the work is discarded even when nobody waits for the
        // result.
        SharePackage::discard(work);
        if (guard) done(std::nullopt, error);
      });
}

VisitSummaryLayout::FitOptions AppModel::summaryFitOptions() const {
  VisitSummaryLayout::FitOptions options;
  const auto forced = options_.text("summaryLevel");
  // A text in options_ wins as soon as it is present: one that names no row, such as "abc", leaves
  // the fit free and does not fall back to the preference.
  options.forcedLevel = VisitSummaryLayout::forcedLevel(
      forced ? *forced : Preferences::read(*defaults_, Preferences::summaryLevel).toString());
  const auto heights = options_.text("summaryHeights");
  options.traceHeights =
      isOn(heights ? QVariant(*heights) : Preferences::read(*defaults_, Preferences::summaryHeights));
  return options;
}

void AppModel::exportSummaryIfAsked() {
  const auto path = options_.text("exportSummary");
  if (!path) return;
  QTimer::singleShot(pause(1000), this, [this, path = *path] {
    const bool started = buildVisitSummary(this, [this, path](std::shared_ptr<const VisitSummary> summary) {
      try {
        VisitSummaryExporter::writePDF(*summary, path.toStdString(), std::nullopt,
                                       VisitSummaryExporter::defaultPageSize(), summaryFitOptions());
        append(QStringLiteral("Wrote visit summary to ") + path);
      } catch (const std::exception& e) {
        append(QStringLiteral("Visit summary export failed: ") + QString::fromUtf8(e.what()));
      }
    });
    // The callback above does not run when no library is open, so this case needs its own log
    // line.
    if (!started) append(QStringLiteral("Visit summary export failed: No library is open."));
  });
}

}  // namespace orvane::app
