#include "model/app_model.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>
#include <utility>

#include <QCoreApplication>
#include <QDateTime>
#include <QGuiApplication>

#include "core/imports/health_import.h"
#include "core/library/library.h"
#include "core/store/database.h"
#include "core/store/killed_writes.h"
#include "core/text/folding.h"
#include "kit/desktop_open.h"
#include "kit/format.h"
#include "kit/load_when_shown.h"
#include "kit/off_thread.h"
#include "kit/plural.h"
#include "kit/preferences.h"
#include "kit/std_text.h"
#include "model/document_order.h"
#include "model/launch_screens.h"
#include "model/memory_release.h"
#include "model/private_settings.h"
#include "model/tour_scroll.h"

namespace orvane::app {

namespace fs = std::filesystem;

namespace {

QPointer<AppModel> currentModel;

const QString slotOpen = QStringLiteral("open");
const QString slotDocuments = QStringLiteral("documents");
const QString slotSnapshot = QStringLiteral("snapshot");
const QString slotStamp = QStringLiteral("database-stamp");

struct Opened {
  std::shared_ptr<Library> writer;
  std::shared_ptr<Library> reader;
};

}  // namespace

const QStringList& AppModel::defaultTrends() {
  static const QStringList names = {"HbA1c",
                                    "LDL cholesterol",
                                    "Triglycerides",
                                    "Weight",
                                    "Blood pressure systolic",
                                    "Glucose (fasting)",
                                    "Resting heart rate",
                                    "Creatinine"};
  return names;
}

const QStringList& AppModel::attentionStatuses() {
  static const QStringList statuses = {"new", "failed", "processing", "locked", "unsupported"};
  return statuses;
}

AppModel::AppModel(Services services, QObject* parent)
    : QObject(parent), services_(std::move(services)), tasks_(3), tourScroll_(new TourScroll(this)) {
  launchedAt_.start();
  Memory::tuneAllocator();
  // A failure's sentence is what the user reads where it failed; what lay behind it goes to the log.
  connect(&tasks_, &TaskRunner::failureDetail, this, &AppModel::append);
  if (services_.defaults) {
    defaults_ = services_.defaults;
  } else {
    defaults_ = std::make_shared<QSettings>();
    makeSettingsFilePrivate(*defaults_);
  }
  probe_ = services_.diskAccess ? services_.diskAccess : DiskAccessProbe::system();
  if (!services_.launchDetached) {
    services_.launchDetached = [](const QString& program, const QStringList& arguments) {
      // Only the restart launches: this program again, with the key it was given.
      return DesktopOpen::startProgram(program, arguments, {}, true);
    };
  }
  if (!services_.terminate) services_.terminate = [] { QCoreApplication::exit(0); };
  options_ = LaunchOptions::parse(services_.arguments);
  settings_ = Settings::load();

  const QStringList stored = Preferences::read(*defaults_, Preferences::dashboardTrends)
                                 .toString()
                                 .split(QLatin1Char('|'), Qt::SkipEmptyParts);
  trendNames_ = stored.isEmpty() ? defaultTrends() : stored;
  perfPath_ = options_.text("perfLog");
  migrateDefaultsFromTessaryIfNeeded();

  dbWatchTimer_.setInterval(services_.watchInterval);
  // The poll reads two file times: at rest it is the program's only work, and no reason to hand
  // freed pages back every few seconds.
  tasks_.markLight(slotStamp);
  connect(&dbWatchTimer_, &QTimer::timeout, this, &AppModel::pollDatabase);
  reloadLater_.setSingleShot(true);
  connect(&reloadLater_, &QTimer::timeout, this, &AppModel::reload);
  diskAccessTimer_.setInterval(services_.diskAccessInterval);
  diskAccessTimer_.setTimerType(Qt::PreciseTimer);
  connect(&diskAccessTimer_, &QTimer::timeout, this, [this] {
    if (!Preferences::read(*defaults_, Preferences::fullDiskAccessWaiting).toBool()) {
      diskAccessTimer_.stop();
      return;
    }
    refreshFullDiskAccess();
  });
  connect(&backup_, &BackupController::busyChanged, this, [this] { setBackupBusy(backup_.busy()); });
  backup_.setLibraryBusyCheck([this] {
    return isScanning_ || isProcessing_ || isImportingHealth_ || isRebuilding_ || importsRunning_ > 0;
  });
  currentModel = this;
  // The carried-over favourites are stored back through the setter.
  const QStringList migrated = Preferences::read(*defaults_, Preferences::dashboardTrends)
                                   .toString()
                                   .split(QLatin1Char('|'), Qt::SkipEmptyParts);
  if (!migrated.isEmpty()) setTrendNames(migrated);
}

AppModel::~AppModel() {
  tasks_.cancelAll();
  if (currentModel == this) currentModel = nullptr;
}

AppModel* AppModel::current() {
  return currentModel.data();
}

// ---------------------------------------------------------------------------------------------
// Start-up

void AppModel::start() {
  applyLaunchPlan();
  backup_.startLeftoverRemoval();
  // What writes killed at the last run left beside the files they were replacing.
  tasks_.run<bool>(
      QStringLiteral("killed-writes"), this,
      [](std::stop_token) {
        removeKilledWrites(LibraryPaths::locate().dataDir(), LibraryPaths::supportDir());
        return true;
      },
      [](bool) {}, [](const QString&) {});
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
      if (state == Qt::ApplicationActive && !isOpening_ && library_) refreshFullDiskAccess();
    });
  }
  if (LibraryPaths::needsSetup()) {
    setShowWelcome(true);
    setIsOpening(false);
    snapshotIfAsked();
    return;
  }
  setShowWelcome(options_.has("welcome"));
  openLibrary();
}

void AppModel::applyLaunchPlan() {
  const QVariant last = Preferences::read(*defaults_, Preferences::lastSection);
  const LaunchPlan plan =
      LaunchPlan::decide(options_, last.isValid() ? std::optional<QString>(last.toString()) : std::nullopt);
  launchedWithSection_ = plan.launchedWithSection;
  showLaunchScreens(*this, plan);
  mounted_ = {selection_.value_or(SidebarItem::dashboard)};
  emit mountedChanged();
  if (plan.welcomeStep) setWelcomeStartStep(*plan.welcomeStep);
}

void AppModel::openLibrary() {
  checkThread();
  tasks_.run<Opened>(
      slotOpen, this,
      [](std::stop_token) {
        const LibraryPaths paths = LibraryPaths::locate();
        // A folder chosen before this rule, or named by the environment, is refused here too.
        if (auto refused = LibraryPaths::refusedRoot(paths.root())) throw PathError(*refused);
        Opened opened;
        opened.writer = Library::open(paths, false);
        try {
          opened.reader = Library::open(opened.writer->paths(), true);
          try {
            // Sorts of large searches stay in memory: a nearly full disk must not fail them.
            opened.reader->db().execute("PRAGMA query_only = ON; PRAGMA temp_store = MEMORY;");
          } catch (const Error&) {
            // The reader still serves without the guard.
          }
        } catch (const Error&) {
          opened.reader = nullptr;
        }
        return opened;
      },
      [this](Opened opened) {
        setLibraryHandles(opened.writer, opened.reader ? opened.reader : opened.writer);
        backup_.setConfiguredPaths(library_->paths());
        backup_.loadHistory();
        perf("launch: library open after process start", secondsSinceLaunch());
        // The scan writes: it waits for the first list so the reader is not kept waiting by it.
        scanAfterReload_ = true;
        // The list is asked for first; showing the screens and the work after opening each take a
        // turn of the event loop of their own, so that together they never hold the window long.
        reload();
        QTimer::singleShot(0, this, [this] {
          setIsOpening(false);
          QTimer::singleShot(0, this, [this] {
            if (!library_) return;
            afterOpen();
            noteOwnWrite();
            startWatchingDatabase();
            if (perfPath_) startTour();
            if (!options_.has("noPrewarm")) prewarmScreens();
            checkDiskAccessAfterOpening();
          });
        });
      },
      [this](const QString& error) {
        setLoadError(error);
        setIsOpening(false);
        // The failure is a state worth a picture too, and a snapshot asked to quit must not hang.
        snapshotIfAsked();
      });
}

void AppModel::setLibraryHandles(std::shared_ptr<Library> writer, std::shared_ptr<Library> reader) {
  checkThread();
  library_ = std::move(writer);
  emit libraryChanged();
  readerLibrary_ = std::move(reader);
  emit libraryChanged();
  reader_ = readerLibrary_ ? readerLibrary_->database() : nullptr;
  // What was kept of another library's Health data stands for nothing in this one.
  catalogueCache_ = std::make_shared<HealthCatalogueCache>();
  reloadKeep_ = std::make_shared<ReloadKeep>();
  emit libraryChanged();
}

void AppModel::afterOpen() {
  snapshotIfAsked();
  exportSummaryIfAsked();
  conversations_.afterOpen();
  if (auto seconds = options_.number("testRestart")) {
    QTimer::singleShot(std::chrono::milliseconds(static_cast<qint64>(*seconds * 1000)), this,
                       &AppModel::restartApp);
  }
}

// ---------------------------------------------------------------------------------------------
// Navigation

void AppModel::setSelection(const std::optional<SidebarItem>& value) {
  assign(selection_, value, &AppModel::selectionChanged);
  if (!value) return;
  mount(*value);
  if (!launchedWithSection_)
    Preferences::write(*defaults_, Preferences::lastSection, Sidebar::rawValue(*value));
}

void AppModel::mount(SidebarItem item) {
  checkThread();
  mounted_.insert(item);
  emit mountedChanged();
}

const Preference* AppModel::rangeSetting(SidebarItem item) {
  switch (item) {
    case SidebarItem::dashboard:
      return &Preferences::rangeDashboard;
    case SidebarItem::labs:
      return &Preferences::rangeLabs;
    case SidebarItem::activity:
      return &Preferences::rangeHealth;
    case SidebarItem::clinical:
      return &Preferences::rangeMeds;
    default:
      return nullptr;
  }
}

void AppModel::stepRange(int step) {
  static const QStringList ranges = {"1M", "3M", "1Y", "3Y", "5Y", "10Y", "All"};
  const auto setting = rangeSetting(selection_.value_or(SidebarItem::dashboard));
  if (!setting) return;
  const QString fallback = setting->fallback.toString();
  // A text that is no period counts as the screen's default; the custom period as the first place.
  const QString stored = range(*setting);
  qsizetype place = stored == QLatin1String("Custom") ? 0 : ranges.indexOf(stored);
  if (place < 0) place = ranges.indexOf(fallback);
  const qsizetype next = std::clamp<qsizetype>(place + step, 0, ranges.size() - 1);
  setRange(*setting, ranges[next]);
}

QString AppModel::range(const QString& key, const QString& fallback) const {
  return defaults_->value(key, fallback).toString();
}

void AppModel::setRange(const QString& key, const QString& raw) {
  checkThread();
  if (defaults_->value(key).toString() == raw) return;
  defaults_->setValue(key, raw);
  emit rangeChanged(key);
}

// ---------------------------------------------------------------------------------------------
// Values with side effects

void AppModel::setStudies(const std::vector<ImagingStudy>& value) {
  checkThread();
  studies_ = value;
  emit studiesChanged();
}

void AppModel::setEmails(const std::map<QString, MailImport::Envelope>& value) {
  assign(emails_, value, &AppModel::emailsChanged);
  recomputeThreadSizes();
}

void AppModel::setDocuments(const QVector<DocRow>& value) {
  applyDocuments(value, DocumentCaches::compute(value, documents_));
}

void AppModel::setDocSheet(const std::optional<DocSheet>& value) {
  checkThread();
  docSheet_ = value;
  emit docSheetChanged();
}

void AppModel::setSettings(const Settings& value) {
  checkThread();
  settings_ = value;
  emit settingsChanged();
}

void AppModel::setTrendNames(const QStringList& value) {
  assign(trendNames_, value, &AppModel::trendNamesChanged);
  Preferences::write(*defaults_, Preferences::dashboardTrends, value.join(QLatin1Char('|')));
}

void AppModel::toggleFavorite(const QString& name) {
  QStringList names = trendNames_;
  if (const qsizetype at = names.indexOf(name); at >= 0) {
    names.removeAt(at);
  } else {
    names.append(name);
  }
  setTrendNames(names);
}

AppModel::DocumentCaches AppModel::DocumentCaches::compute(const QVector<DocRow>& documents,
                                                           const QVector<DocRow>& previous) {
  DocumentCaches caches;
  const auto active = [](const DocRow& row) {
    return row.status != QLatin1String("ignored") && row.status != QLatin1String("duplicate");
  };
  // When every document is active (the usual library) the two lists are one: a copy would hold
  // every row twice, at tens of thousands of documents tens of megabytes.
  const bool allActive = std::all_of(documents.cbegin(), documents.cend(), active);
  if (allActive) {
    caches.active = documents;
  } else {
    caches.active.reserve(documents.size());
  }
  QHash<QString, int> tagCounts;
  for (const DocRow& row : documents) {
    if (!allActive && active(row)) caches.active.append(row);
    if (row.tags) {
      for (const QString& tag : row.tagList()) ++tagCounts[tag];
    }
    if (row.status == QLatin1String("new") || row.status == QLatin1String("failed") ||
        row.status == QLatin1String("processing")) {
      ++caches.pending;
      ++caches.processable;
      caches.pages += row.pageCount.value_or(1);
    } else if (row.status == QLatin1String("locked")) {
      ++caches.pending;
      ++caches.locked;
    }
  }
  struct Tag {
    QString text;
    std::string composed;
    int count;
  };
  std::vector<Tag> tags;
  tags.reserve(tagCounts.size());
  for (auto it = tagCounts.cbegin(); it != tagCounts.cend(); ++it) {
    tags.push_back({it.key(), text::composeNfc(it.key().toStdString()), it.value()});
  }
  // Equal counts go by code point order of the composed text, not by the user's locale.
  std::stable_sort(tags.begin(), tags.end(), [](const Tag& a, const Tag& b) {
    if (a.count != b.count) return a.count > b.count;
    return a.composed < b.composed;
  });
  caches.allTags.reserve(static_cast<qsizetype>(tags.size()));
  for (const Tag& tag : tags) caches.allTags.append(tag.text);
  // Made here, with the reload on its worker; the documents list takes it up by the list.
  caches.index = DocumentIndex::make(documents, previous);
  if (caches.index->unchanged()) {
    caches.activeUnchanged = true;
  } else {
    qsizetype at = 0;
    caches.activeUnchanged = true;
    for (const DocRow& row : previous) {
      if (!active(row)) continue;
      if (at == caches.active.size() || !(std::as_const(caches.active)[at++] == row)) {
        caches.activeUnchanged = false;
        break;
      }
    }
    caches.activeUnchanged = caches.activeUnchanged && at == caches.active.size();
  }
  return caches;
}

void AppModel::applyDocuments(const QVector<DocRow>& value, const DocumentCaches& caches) {
  checkThread();
  // What changed was worked out with the list, against the list shown then; a list that came
  // another way in between is compared here.
  const bool known = caches.index->follows(documents_);
  // The rest is worked out from the list: an unchanged list changes nothing.
  if (known ? caches.index->unchanged() : documents_ == value) {
    DocumentIndex::keepOnly(documents_);
    return;
  }
  // Everything is stored before anything is announced, so that a listener of one reads the
  // others of the same list (the detail looks documents up by id when the list changes).
  const bool activeChanged = known ? !caches.activeUnchanged : activeDocuments_ != caches.active;
  const bool tagsChanged = allTags_ != caches.allTags;
  const bool pendingChanged = docPendingCount_ != caches.pending;
  const bool processableChanged = processableCount_ != caches.processable;
  const bool lockedChanged = lockedCount_ != caches.locked;
  const bool pagesChanged = pendingPages_ != caches.pages;
  documents_ = value;
  // The collections let go of are freed off the GUI thread: tens of thousands of rows take a
  // while (the list itself is let go of by the kept indexes, on the next reload's worker).
  releaseOffThread(std::exchange(documentsByID_, DocumentsByID(value, caches.index)));
  releaseOffThread(std::exchange(activeDocuments_, caches.active));
  allTags_ = caches.allTags;
  docPendingCount_ = caches.pending;
  processableCount_ = caches.processable;
  lockedCount_ = caches.locked;
  pendingPages_ = caches.pages;
  emit documentsChanged();
  emit documentsByIDChanged();
  if (activeChanged) emit activeDocumentsChanged();
  if (tagsChanged) emit allTagsChanged();
  if (pendingChanged) emit docPendingCountChanged();
  if (processableChanged) emit processableCountChanged();
  if (lockedChanged) emit lockedCountChanged();
  if (pagesChanged) emit pendingPagesChanged();
  caches.index->forgetPrevious();
  DocumentIndex::keepOnly(documents_);
}

void AppModel::recomputeThreadSizes() {
  QHash<QString, int> sizes;
  for (const auto& [id, envelope] : emails_) ++sizes[fromStd(envelope.thread())];
  assign(threadSizes_, sizes, &AppModel::threadSizesChanged);
}

// ---------------------------------------------------------------------------------------------
// Activity log and busy gate

void AppModel::append(const QString& text) {
  checkThread();
  // One entry is one line: a line break in a file name or a server's text is shown escaped, so it
  // cannot split an entry or pass for an entry of its own.
  QString line = text;
  line.replace(QLatin1Char('\r'), QStringLiteral("\\r"))
      .replace(QLatin1Char('\n'), QStringLiteral("\\n"))
      .replace(QChar(0x2028), QStringLiteral("\\u2028"))
      .replace(QChar(0x2029), QStringLiteral("\\u2029"));
  log_.append(LogEntry{
      ++nextLogID_, QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("  ") + line});
  if (log_.size() > logLimit) log_.remove(0, log_.size() - logLimit);
  emit logChanged();
}

bool AppModel::isBusyMutating() const {
  return isScanning_ || isProcessing_ || isImportingHealth_ || isRebuilding_ || backupBusy_;
}

void AppModel::startVoice() {
  conversations_.startVoice();
}

void AppModel::stopVoice() {
  conversations_.stopVoice();
}

// ---------------------------------------------------------------------------------------------
// Reload and watching

LoadWhenShown* AppModel::loadAfterChanges(QWidget* screen, std::function<void()> load, QObject* owner) {
  auto* loads = new LoadWhenShown(
      screen, std::move(load), [this, screen] { return tasks_.busyFor(screen); }, owner);
  connect(this, &AppModel::revisionChanged, loads, &LoadWhenShown::request);
  connect(&tasks_, &TaskRunner::runEnded, loads, &LoadWhenShown::workEnded);
  return loads;
}

void AppModel::reload() {
  checkThread();
  if (!library_) return;
  noteOwnWrite();
  // While documents are read one after the other, a reload after every one would keep a reader
  // on the database the whole time, and the writer waits for it: the reloads follow each other
  // at most once a second then, the last one always made.
  if (isProcessing_ && lastReload_.isValid() && lastReload_.elapsed() < processingReloadGapMs) {
    if (!reloadLater_.isActive())
      reloadLater_.start(static_cast<int>(processingReloadGapMs - lastReload_.elapsed()));
    return;
  }
  reloadLater_.stop();
  // From here a read follows that sees every change made so far.
  outsideChangeWaiting_ = false;
  if (heavyLoadRunning_) {
    heavyLoadDirty_ = true;
    return;
  }
  heavyLoadRunning_ = true;
  reloadPartsLeft_ = 2;
  readSnapshot_.reset();
  if (outsideChangeToTime_) {
    outsideChangeToTime_ = false;
    outsideReload_.start();
  }
  auto library = library_;
  std::shared_ptr<Database> db = reader_ ? reader_ : library_->database();
  // The snapshot is read beside the documents: neither needs the other, and at tens of thousands
  // of documents each takes about a second. Not on the first read, though: every row is new then,
  // and both reads' working rows held at once would raise the peak.
  const bool beside = !documents_.isEmpty();
  struct Loaded {
    QVector<DocRow> rows;
    DocumentCaches caches;
    double seconds = 0;
  };
  tasks_.run<Loaded>(
      slotDocuments, this,
      [db, previous = documents_, keep = reloadKeep_](std::stop_token) {
        QElapsedTimer timer;
        timer.start();
        // What was let go of since the last reload goes back before this one makes its lists.
        Memory::releaseFreed();
        QVector<DocRow> rows = readDocuments(*db, keep.get());
        // The derived collections are worked out here too, so the GUI thread only stores them.
        DocumentCaches caches = DocumentCaches::compute(rows, previous);
        return Loaded{std::move(rows), std::move(caches), timer.nsecsElapsed() / 1e9};
      },
      [this, library, db, beside](Loaded loaded) {
        perf(QStringLiteral("reload part: documents list"), loaded.seconds);
        applyDocuments(loaded.rows, loaded.caches);
        if (!documentsReadyNoted_) {
          documentsReadyNoted_ = true;
          perf(QStringLiteral("documents list ready"), secondsSinceLaunch());
        }
        offerTableImport();
        if (!beside) loadSnapshot(library, db);
        reloadPartEnded();
      },
      [this, library, db, beside](const QString& error) {
        append(QStringLiteral("Could not refresh document list: ") + error);
        if (!beside) loadSnapshot(library, db);
        reloadPartEnded();
      });
  if (beside) loadSnapshot(library, db);
}

void AppModel::reloadPartEnded() {
  if (--reloadPartsLeft_ > 0) return;
  if (readSnapshot_) {
    Snapshot snapshot = std::move(*readSnapshot_);
    readSnapshot_.reset();
    applySnapshot(std::move(snapshot));
  }
  finishReload();
}

void AppModel::loadSnapshot(std::shared_ptr<Library> library, std::shared_ptr<Database> db) {
  tasks_.run<Snapshot>(
      slotSnapshot, this,
      [library, db, catalogue = catalogueCache_, keep = reloadKeep_](std::stop_token) {
        return Snapshot::load(*library, *db, catalogue.get(), keep.get());
      },
      [this](Snapshot snapshot) {
        readSnapshot_ = std::move(snapshot);
        reloadPartEnded();
      },
      [this](const QString& error) {
        append(QStringLiteral("Could not refresh summary data: ") + error);
        reloadPartEnded();
      });
}

void AppModel::applySnapshot(Snapshot snapshot) {
  setStudies(snapshot.studies);
  setHealthDataThrough(snapshot.healthDataThrough);
  setEmails(snapshot.emails);
  setAttachmentOf(snapshot.attachmentOf);
  setMeasurements(snapshot.measurements);
  const QString counts = snapshot.clinical->counts();
  // Moved, not copied: thousands of merged entries with their mentions.
  setClinical(std::move(snapshot.clinical));
  perf(QStringLiteral("reload in background (%1 measurement names, %2)").arg(analytes_.size()).arg(counts),
       snapshot.seconds);
  for (const auto& [part, seconds] : snapshot.parts) perf(QStringLiteral("reload part: ") + part, seconds);
  setRevision(revision_ + 1);
}

void AppModel::finishReload() {
  heavyLoadRunning_ = false;
  if (outsideReload_.isValid()) {
    perf(QStringLiteral("reload after a change on disk"), outsideReload_.nsecsElapsed() / 1e9);
    outsideReload_.invalidate();
  }
  lastReload_.start();
  if (scanAfterReload_) {
    scanAfterReload_ = false;
    scan();
  }
  if (heavyLoadDirty_) {
    heavyLoadDirty_ = false;
    reload();
  }
}

void AppModel::offerTableImport() {
  if (tableImportOffered_) return;
  const auto name = options_.text("tableImport");
  if (!name) return;
  for (const DocRow& row : documents_) {
    if (row.filename == *name) {
      tableImportOffered_ = true;
      setTableImportDoc(row);
      return;
    }
  }
}

AppModel::Snapshot AppModel::Snapshot::load(const Library& library, Database& db,
                                            HealthCatalogueCache* catalogue, ReloadKeep* keep) {
  QElapsedTimer timer;
  timer.start();
  Snapshot snapshot;
  qint64 partStart = 0;
  auto partDone = [&](const char* name) {
    const qint64 now = timer.nsecsElapsed();
    snapshot.parts.emplace_back(QString::fromLatin1(name), (now - partStart) / 1e9);
    partStart = now;
  };
  for (const Row& row : db.query("SELECT detail_json FROM imaging_studies ORDER BY study_date DESC")) {
    const auto json = row.string("detail_json");
    if (!json) continue;
    try {
      snapshot.studies.push_back(ImagingStudy::fromJSON(*json));
    } catch (const std::exception&) {
      // A study that does not decode is left out.
    }
  }
  partDone("studies");
  // The export the tables hold: the latest importing run's, which after a full import of an older
  // export is older than an earlier run's.
  if (const auto exportDate = AppleHealthImporter::currentExportDate(db)) {
    const QString text = fromStd(*exportDate);
    QString shown = Fmt::date(text.left(10));
    if (text.size() >= 16 && text[10] == QLatin1Char('T')) shown += QStringLiteral(", ") + text.mid(11, 5);
    snapshot.healthDataThrough = shown;
  }
  const auto mail =
      db.query("SELECT id, path, filename FROM documents WHERE path LIKE 'Mail/%' AND status <> 'missing'");
  std::map<std::string, std::string> names;
  for (const Row& row : mail) {
    names[text::composeNfc(row.string("filename").value_or(""))] = row.string("id").value_or("");
  }
  std::vector<std::string> nameList;
  nameList.reserve(names.size());
  for (const auto& [name, id] : names) nameList.push_back(name);
  for (const Row& row : mail) {
    const auto id = row.string("id");
    const auto path = row.string("path");
    const std::string filename = row.string("filename").value_or("");
    QString lower = fromStd(filename).toLower();
    if (!id || !path || !lower.endsWith(QLatin1String(".txt"))) continue;
    const auto file = library.paths().checkedAbsolute(*path);
    if (!file) continue;
    const auto envelope = MailImport::envelope(*file);
    if (!envelope) continue;
    snapshot.emails[fromStd(*id)] = *envelope;
    for (const std::string& name :
         MailImport::attachmentFiles(*envelope, std::string_view(filename).substr(0, 10), nameList)) {
      if (auto it = names.find(name); it != names.end())
        snapshot.attachmentOf.insert(fromStd(it->second), fromStd(*id));
    }
  }
  partDone("e-mails");
  // The catalogue first, on a connection of its own where there is one: it is read beside the
  // documents list, which holds the shared connection through its long statement. The merged
  // lists, which hold the most while they are made, come after both, with nothing else beside them.
  if (const auto beside = Database::openBeside(db.sharedFile()))
    snapshot.measurements.analytes = Analyte::loadAll(*beside, {}, catalogue);
  else
    snapshot.measurements.analytes = Analyte::loadAll(db, {}, catalogue);
  partDone("measurement catalogue");
  snapshot.clinical = ClinicalCollections::loadChanged(db, keep);
  partDone("clinical lists");
  snapshot.measurements.chartEvents = app::chartEvents(snapshot.clinical->medications, snapshot.studies);
  // The merged lists' and the catalogue's working rows are gone by now.
  Memory::releaseFreed();
  snapshot.seconds = timer.nsecsElapsed() / 1e9;
  return snapshot;
}

std::optional<std::int64_t> AppModel::databaseStamp(const fs::path& database) {
  std::optional<std::int64_t> stamp;
  for (const fs::path& file : {database, fs::path(database.string() + "-wal")}) {
    std::error_code error;
    const auto time = fs::last_write_time(file, error);
    if (error) continue;
    const std::int64_t ns = time.time_since_epoch().count();
    stamp = std::max(stamp.value_or(ns), ns);
  }
  return stamp;
}

void AppModel::noteOwnWrite() {
  if (!library_) return;
  dbStamp_ = databaseStamp(library_->paths().databaseURL());
}

void AppModel::noteOwnWrite(std::optional<std::int64_t> before, std::optional<std::int64_t> after) {
  if (library_ && dbStamp_ == before) dbStamp_ = after;
}

void AppModel::startWatchingDatabase() {
  dbWatchTimer_.stop();
  tasks_.cancel(slotStamp);
  if (library_) dbWatchTimer_.start();
}

void AppModel::pollDatabase() {
  if (!library_) return;
  const fs::path database = library_->paths().databaseURL();
  tasks_.run<std::optional<std::int64_t>>(
      slotStamp, this, [database](std::stop_token) { return databaseStamp(database); },
      [this](std::optional<std::int64_t> stamp) {
        if (!dbWatchTimer_.isActive()) return;
        if (stamp != dbStamp_) {
          perf(QStringLiteral("database changed on disk (watcher)"), 0);
          dbStamp_ = stamp;
          outsideChangeWaiting_ = true;
          outsideChangeToTime_ = true;
        }
        // A change seen while work runs is kept until the program is idle: the work's end may
        // note the stamp as its own (a scan that changed nothing) and would otherwise hide it.
        if (outsideChangeWaiting_ && !isBusyMutating() && !isManagingDocuments_) reload();
      });
}

void AppModel::prewarmScreens() {
  QTimer::singleShot(pause(500), this, [this] { prewarmNext(0); });
}

void AppModel::prewarmNext(std::size_t index) {
  for (; index < Sidebar::prewarmOrder.size(); ++index) {
    if (mounted_.contains(Sidebar::prewarmOrder[index])) continue;
    mount(Sidebar::prewarmOrder[index]);
    QTimer::singleShot(pause(160), this, [this, index] { prewarmNext(index + 1); });
    return;
  }
  perf(QStringLiteral("all screens built"), secondsSinceLaunch());
}

// ---------------------------------------------------------------------------------------------
// Quit and restart

void AppModel::quitNow() {
  quit(QuitWay::user);
}

void AppModel::endSession() {
  quit(QuitWay::session);
}

bool AppModel::askBeforeLosing() {
  const auto& error = conversations_.saveError();
  if (!error || quitUnsaved_) return false;
  const std::size_t unsaved = conversations_.unsavedMessages();
  setQuitQuestion(QStringLiteral("This conversation could not be saved: ") + Fmt::sentence(*error) +
                  QStringLiteral(" If you quit now, ") +
                  (unsaved > 0 ? Fmt::counted(static_cast<qint64>(unsaved), QStringLiteral("message")) +
                                     QStringLiteral(" shown since its last save ") +
                                     (unsaved == 1 ? QStringLiteral("is") : QStringLiteral("are"))
                               : QStringLiteral("the messages shown since its last save are")) +
                  QStringLiteral(" lost."));
  return true;
}

void AppModel::quit(QuitWay way) {
  checkThread();
  if (backupBusy_) {
    setAlertMessage(
        QStringLiteral("A backup or restore is still running. Wait for it to finish before quitting."));
    return;
  }
  // Once the session ends, every quit is its end.
  if (endingSession_) way = QuitWay::session;
  if (way == QuitWay::session) {
    // Insisted on: the end comes now, with what is written so far.
    if (endingSession_) return terminate();
    endingSession_ = true;
    // Whoever ends the session waits for nobody's answer: a question on view goes, the windows
    // go (a save stuck on a folder that stopped answering keeps no frozen window on screen), and
    // the save on the way out has a bounded time.
    prepareToQuit();
    emit leaving();
    auto* bound = new QTimer(this);
    bound->setObjectName(QStringLiteral("sessionSaveBound"));
    bound->setSingleShot(true);
    connect(bound, &QTimer::timeout, this, &AppModel::terminate);
    bound->start(pause(kSessionSaveWaitMs));
  } else if (way == QuitWay::user && conversations_.saveError() && !quitUnsaved_) {
    // Nothing is closed yet: the user may still keep working. The save is tried once more first
    // (the disk may have room by now), so that a question quotes what the latest attempt said.
    if (retryingForQuit_) return;
    retryingForQuit_ = true;
    conversations_.retrySave();
    auto retried = std::make_shared<bool>(false);
    noteSlowSave(retried);
    conversations_.whenSavesDone([this, retried] {
      *retried = true;
      retryingForQuit_ = false;
      if (endingSession_ || askBeforeLosing()) return;
      quit(QuitWay::answered);
    });
    return;
  } else {
    // The work goes on until the save is written: a quit that then asks and is cancelled leaves
    // the window working.
    closeForQuit();
  }
  if (quitting_) return;
  quitting_ = true;
  // The conversation's newest save is written before the end, the window answering meanwhile;
  // when that takes more than a moment the window says why it is still open.
  auto saved = std::make_shared<bool>(false);
  noteSlowSave(saved);
  conversations_.whenSavesDone([this, saved] {
    *saved = true;
    // The save written on the way out failed too: the messages would be lost without a word.
    if (!endingSession_ && askBeforeLosing()) {
      quitting_ = false;
      return;
    }
    stopWorkForQuit();
    terminate();
  });
}

void AppModel::noteSlowSave(const std::shared_ptr<const bool>& saved) {
  QTimer::singleShot(kQuitNoteDelayMs, this, [this, saved] {
    if (!*saved && conversations_.saving()) emit savingBeforeQuit();
  });
}

void AppModel::terminate() {
  if (terminating_) return;
  terminating_ = true;
  emit leaving();
  services_.terminate();
}

void AppModel::answerQuitQuestion(QuitAnswer answer) {
  checkThread();
  if (!quitQuestion_) return;
  setQuitQuestion(std::nullopt);
  switch (answer) {
    case QuitAnswer::cancel:
      return;
    case QuitAnswer::quitAnyway:
      quitUnsaved_ = true;
      break;
    case QuitAnswer::tryAgain:
      conversations_.retrySave();
      break;
  }
  quit(QuitWay::answered);
}

void AppModel::prepareToQuit() {
  checkThread();
  closeForQuit();
  stopWorkForQuit();
}

void AppModel::closeForQuit() {
  setShowFullDiskAccessPrompt(false);
  setShowVisitSummary(false);
  setShowBackupSheet(false);
  setShowPalette(false);
  setShowMailImport(false);
  setShowDataQuality(false);
  setTableImportDoc(std::nullopt);
  setDocSheet(std::nullopt);
  setShowTrashConfirm(false);
  setAlertMessage(std::nullopt);
  setQuitQuestion(std::nullopt);
  setQuickLookURL(std::nullopt);
  conversations_.prepareToQuit();
  emit closeSheetsRequested();
}

void AppModel::stopWorkForQuit() {
  tasks_.cancelAll();
  fdaCheckRunning_ = false;
  diskAccessTimer_.stop();
  dbWatchTimer_.stop();
}

void AppModel::restartApp() {
  checkThread();
  // Refuse before anything starts, so a refused restart leaves no relaunch waiting.
  if (backupBusy_) {
    quitNow();
    return;
  }
  // The shell only waits for this process and then runs the program; the process id and the
  // program path reach it as arguments, never as part of the script text.
  const QString script = QStringLiteral(
      "pid=$1; shift; while /bin/kill -0 \"$pid\" 2>/dev/null; do /bin/sleep 0.1; done; exec \"$@\"");
  services_.launchDetached(
      QStringLiteral("/bin/sh"),
      {QStringLiteral("-c"), script, QStringLiteral("orvane-restart"),
       QString::number(QCoreApplication::applicationPid()), QCoreApplication::applicationFilePath()});
  quitNow();
}

bool AppModel::shutDown(std::chrono::milliseconds wait) {
  tasks_.cancelAll();
  QElapsedTimer waited;
  waited.start();
  const bool done = tasks_.waitForDone(static_cast<int>(wait.count()));
  // A save asked by a quit that did not wait for it.
  conversations_.waitForWrites(static_cast<int>(std::max<qint64>(0, wait.count() - waited.elapsed())));
  // The last lines of the performance log are still written.
  perfWriter_.waitForDone(static_cast<int>(std::max<qint64>(0, wait.count() - waited.elapsed())));
  // A read that was stopped (a conversation being opened) may still be on its way out.
  return done && conversations_.waitForFiles(0);
}

void AppModel::snapshotIfAsked() {
  if (auto request = SnapshotRequest::from(options_)) emit snapshotRequested(*request);
}

}  // namespace orvane::app
