#pragma once

// The one state object of the application, on the GUI thread. Screens read its values and change
// them through its setters; every setter compares and announces only a change (a few values
// announce every assignment, noted beside them). Work on the library runs through the task
// runner and hands its results back here.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSettings>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <QVector>

#include "core/mail/mail_import.h"
#include "core/store/imaging_study.h"
#include "core/store/record_files.h"
#include "core/store/settings.h"
#include "kit/preferences.h"
#include "model/backup_controller.h"
#include "model/clinical_collections.h"
#include "model/conversations.h"
#include "model/disk_access.h"
#include "model/doc_row.h"
#include "model/document_detail.h"
#include "model/document_order.h"
#include "model/health_import.h"
#include "model/imaging_series.h"
#include "model/labs/measurement_catalogue.h"
#include "model/launch_options.h"
#include "model/quick_look.h"
#include "model/reload_inputs.h"
#include "model/sidebar_item.h"
#include "model/task_runner.h"

class QWidget;

namespace orvane {
enum class GlucoseMealCorrection;
class Library;
class Database;
struct VisitSummary;
namespace DataQuality {
struct Section;
}
}  // namespace orvane

namespace orvane::app {

namespace SharePackage {
struct Plan;
}
class MailImportRuns;
class TourScroll;
class LoadWhenShown;
namespace VisitSummaryLayout {
struct FitOptions;
}

#define ORVANE_MODEL_VALUE(Type, name, Setter)        \
  const Type& name() const {                          \
    return name##_;                                   \
  }                                                   \
  void Setter(const Type& value) {                    \
    assign(name##_, value, &AppModel::name##Changed); \
  }

class AppModel : public QObject {
  Q_OBJECT

 public:
  enum class DiskAccessNotice { waiting, restartNeeded, granted };
  enum class VoiceState { off, connecting, listening, hearing, thinking, speaking };

  // The summary a reload builds off the GUI thread.
  struct Snapshot {
    std::vector<ImagingStudy> studies;
    std::optional<QString> healthDataThrough;
    std::map<QString, MailImport::Envelope> emails;
    QHash<QString, QString> attachmentOf;
    MeasurementSummary measurements;
    std::shared_ptr<const ClinicalCollections> clinical = std::make_shared<const ClinicalCollections>();
    double seconds = 0;
    // How long each part took, for the performance log: the studies, the e-mails, the merged lists
    // and the measurement catalogue.
    std::vector<std::pair<QString, double>> parts;

    // Runs off the GUI thread; the library serves only for its paths. The catalogue's Apple Health
    // part comes from `catalogue` where it still holds; the merged lists from `keep` where their
    // rows are as the last load found them.
    static Snapshot load(const Library& library, Database& db, HealthCatalogueCache* catalogue = nullptr,
                         ReloadKeep* keep = nullptr);
  };

  // What the model uses of the system; tests replace the parts they watch.
  struct Services {
    QStringList arguments;                        // the launch options, without the program name
    std::shared_ptr<QSettings> defaults;          // the user's per-screen choices; QSettings() when absent
    std::shared_ptr<DiskAccessProbe> diskAccess;  // DiskAccessProbe::system() when absent
    // Starts a program that outlives this process; false when it could not be started.
    std::function<bool(const QString& program, const QStringList& arguments)> launchDetached;
    // Ends the event loop after an accepted quit.
    std::function<void()> terminate;
    std::chrono::milliseconds watchInterval{4000};
    std::chrono::milliseconds diskAccessInterval{3000};
    // The predecessor's choices, release build first; read once to carry them over. Absent:
    // its two QSettings domains.
    std::vector<std::shared_ptr<QSettings>> predecessorDefaults;
    bool predecessorDefaultsGiven = false;
    // Multiplies the automation's and the prewarming's pauses (tests shorten them).
    double timeScale = 1.0;
    // The application's resources (where "Sample Library" lies); absent: beside the program.
    std::optional<std::filesystem::path> resourceDir;
    // Runs on a scan's worker after its writes, before its end is weighed (tests write there as
    // another program would).
    std::function<void()> scanWritten;
  };

  using IdMap = QHash<QString, QString>;
  static constexpr int logLimit = 2000;
  static const QStringList& defaultTrends();
  // The statuses of a document that needs attention.
  static const QStringList& attentionStatuses();

  explicit AppModel(Services services, QObject* parent = nullptr);
  ~AppModel() override;

  // The one model, while it exists.
  static AppModel* current();

  // Applies the launch options and opens the library (or asks for the welcome flow).
  void start();
  const LaunchOptions& launchOptions() const { return options_; }
  QSettings& defaults() const { return *defaults_; }
  TaskRunner& tasks() { return tasks_; }
  // Whether a library is open for reading (readInBackground runs only then).
  bool canRead() const { return reader_ != nullptr; }
  // Runs `query` over the library's read-only connection off the GUI thread, in `slot` for
  // `receiver`: a new run in the slot stops the one before it and drops its result, and `done`
  // gets the result on the GUI thread while `receiver` lives. Nothing runs while no library is
  // open. The families' loads in model/ are made of this; screens ask them, not the connection.
  template <class R>
  void readInBackground(const QString& slot, QObject* receiver,
                        std::function<R(Database&, std::stop_token)> query, std::function<void(R)> done,
                        std::function<void(const QString&)> failed = {}) {
    const std::shared_ptr<Database> reader = reader_;
    if (!reader) return;
    tasks_.run<R>(
        slot, receiver,
        [reader, query = std::move(query)](std::stop_token stop) { return query(*reader, stop); },
        std::move(done), std::move(failed));
  }
  // Runs `load` after each change of the library (a new revision), put off while `screen` is out of
  // sight; shown with a load owed, the screen says it is updating until the work it asked for has
  // come back. The returned object lives under `owner`, else under the screen.
  LoadWhenShown* loadAfterChanges(QWidget* screen, std::function<void()> load, QObject* owner = nullptr);
  // The one backup controller; its busy flag is mirrored in backupBusy().
  BackupController& backup() { return backup_; }

  // ---- Library handles and opening (each handle announces every assignment) ----
  const std::shared_ptr<Library>& library() const { return library_; }
  const std::shared_ptr<Library>& readerLibrary() const { return readerLibrary_; }
  const std::shared_ptr<Database>& reader() const { return reader_; }
  // What reloads keep of the Apple Health data for the catalogue (one per opened library).
  const HealthCatalogueCache& catalogueCache() const { return *catalogueCache_; }
  ORVANE_MODEL_VALUE(bool, isOpening, setIsOpening)
  ORVANE_MODEL_VALUE(std::optional<QString>, loadError, setLoadError)
  // Opens the library found by LibraryPaths::locate (also after the welcome flow).
  void openLibrary();

  // ---- Navigation and hand-offs ----
  const std::optional<SidebarItem>& selection() const { return selection_; }
  // Inserts the screen into mounted() and remembers it, unless the start was directed.
  void setSelection(const std::optional<SidebarItem>& value);
  const QSet<SidebarItem>& mounted() const { return mounted_; }
  void mount(SidebarItem item);
  ORVANE_MODEL_VALUE(std::optional<QString>, selectedMetric, setSelectedMetric)
  ORVANE_MODEL_VALUE(std::optional<QString>, compareMetric, setCompareMetric)
  ORVANE_MODEL_VALUE(std::optional<QString>, imagingStudyID, setImagingStudyID)
  ORVANE_MODEL_VALUE(std::optional<QString>, imagingMode, setImagingMode)
  ORVANE_MODEL_VALUE(bool, imagingCompact, setImagingCompact)
  ORVANE_MODEL_VALUE(std::optional<QString>, pendingECGDate, setPendingECGDate)
  ORVANE_MODEL_VALUE(std::optional<int>, requestedPage, setRequestedPage)
  ORVANE_MODEL_VALUE(std::optional<QString>, searchRequest, setSearchRequest)
  ORVANE_MODEL_VALUE(int, focusSearchTick, setFocusSearchTick)
  // A locked document whose password field takes the keyboard focus once its banner shows (the
  // Inbox's "Unlock…"); the banner clears it when it has done so.
  ORVANE_MODEL_VALUE(std::optional<QString>, passwordFocusDoc, setPasswordFocusDoc)
  ORVANE_MODEL_VALUE(QSet<QString>, selectedDocIDs, setSelectedDocIDs)
  ORVANE_MODEL_VALUE(QString, documentScope, setDocumentScope)
  ORVANE_MODEL_VALUE(std::optional<QString>, documentThread, setDocumentThread)
  ORVANE_MODEL_VALUE(std::optional<QString>, quickLookURL, setQuickLookURL)
  // The preference holding the chart period of a screen that has one (nullptr for the others).
  static const Preference* rangeSetting(SidebarItem item);
  // Steps the chart period of the visible screen by -1 or +1.
  void stepRange(int step);
  // A screen's stored chart period ("range.labs" and the like), and its value when never chosen.
  QString range(const QString& key, const QString& fallback) const;
  QString range(const Preference& preference) const {
    return range(preference.key, preference.fallback.toString());
  }
  // Stores a screen's chart period and announces it.
  void setRange(const QString& key, const QString& raw);
  void setRange(const Preference& preference, const QString& raw) { setRange(preference.key, raw); }
  // Shows one document on the documents screen, widening its filters just enough
  // (navigation.cpp).
  void open(const QString& id, std::optional<int> page = std::nullopt);
  void openImaging(const std::optional<QString>& studyID, const std::optional<QString>& mode = std::nullopt);
  std::optional<DocRow> document(const std::optional<QString>& id) const;
  // The document's file inside the records folder; nothing without a writing library or for a
  // path that leads outside it.
  std::optional<std::filesystem::path> fileLocation(const DocRow& row) const;

  // ---- Data of the last reload ----
  ORVANE_MODEL_VALUE(std::int64_t, revision, setRevision)
  const std::vector<ImagingStudy>& studies() const { return studies_; }
  void setStudies(const std::vector<ImagingStudy>& value);  // announces every assignment
  ORVANE_MODEL_VALUE(std::optional<QString>, healthDataThrough, setHealthDataThrough)
  const std::map<QString, MailImport::Envelope>& emails() const { return emails_; }
  // Recomputes threadSizes().
  void setEmails(const std::map<QString, MailImport::Envelope>& value);
  ORVANE_MODEL_VALUE(IdMap, attachmentOf, setAttachmentOf)

  // ---- Labs & Vitals: the measurement catalogue and the chart events of the last reload
  // (measurement_model.cpp); each announced only when it changed ----
  const std::vector<Analyte>& analytes() const { return analytes_; }
  const QList<ChartAnnotation>& chartEvents() const { return chartEvents_; }
  void setMeasurements(const MeasurementSummary& value);
  // The catalogue entry of a name, or null.
  const Analyte* analyte(const QString& name) const;
  // ---- Clinical screens (clinical_collections.cpp) ----
  // The merged lists of the last reload, replaced as a whole (each announces every assignment).
  const std::vector<Clinical::Condition>& conditions() const { return clinical_->conditions; }
  const std::vector<Clinical::Medication>& medications() const { return clinical_->medications; }
  // The same lists, held as long as work off the GUI thread reads them.
  std::shared_ptr<const ClinicalCollections> clinical() const { return clinical_; }
  void setClinical(ClinicalCollections value);
  void setClinical(std::shared_ptr<const ClinicalCollections> value);
  // ---- Ask: the conversation with the assistant and the voice conversation (conversations*.cpp,
  // voice_conversation.cpp) ----
  Conversations& conversations() { return conversations_; }
  const Conversations& conversations() const { return conversations_; }

  // ---- The document list and what is derived from it ----
  const QVector<DocRow>& documents() const { return documents_; }
  // Recomputes the derived collections on every assignment.
  void setDocuments(const QVector<DocRow>& value);
  const DocumentsByID& documentsByID() const { return documentsByID_; }
  const QVector<DocRow>& activeDocuments() const { return activeDocuments_; }
  const QStringList& allTags() const { return allTags_; }
  int docPendingCount() const { return docPendingCount_; }
  int processableCount() const { return processableCount_; }
  int lockedCount() const { return lockedCount_; }
  std::int64_t pendingPages() const { return pendingPages_; }
  const QHash<QString, int>& threadSizes() const { return threadSizes_; }

  // ---- Sheets, panels and the alert ----
  ORVANE_MODEL_VALUE(bool, showPalette, setShowPalette)
  ORVANE_MODEL_VALUE(bool, showVisitSummary, setShowVisitSummary)
  ORVANE_MODEL_VALUE(bool, showMailImport, setShowMailImport)
  ORVANE_MODEL_VALUE(bool, showDataQuality, setShowDataQuality)
  ORVANE_MODEL_VALUE(bool, showBackupSheet, setShowBackupSheet)
  ORVANE_MODEL_VALUE(QString, backupTab, setBackupTab)
  const std::optional<DocSheet>& docSheet() const { return docSheet_; }
  void setDocSheet(const std::optional<DocSheet>& value);  // announces every assignment
  ORVANE_MODEL_VALUE(QStringList, trashTargets, setTrashTargets)
  ORVANE_MODEL_VALUE(bool, showTrashConfirm, setShowTrashConfirm)
  ORVANE_MODEL_VALUE(std::optional<DocRow>, tableImportDoc, setTableImportDoc)
  ORVANE_MODEL_VALUE(std::optional<QString>, alertMessage, setAlertMessage)
  ORVANE_MODEL_VALUE(bool, showWelcome, setShowWelcome)
  ORVANE_MODEL_VALUE(int, welcomeStartStep, setWelcomeStartStep)

  // ---- Full Disk Access (folder_access.cpp) ----
  ORVANE_MODEL_VALUE(bool, hasFullDiskAccess, setHasFullDiskAccess)
  ORVANE_MODEL_VALUE(std::optional<DiskAccessNotice>, diskAccessNotice, setDiskAccessNotice)
  ORVANE_MODEL_VALUE(bool, showFullDiskAccessPrompt, setShowFullDiskAccessPrompt)
  bool forceDiskAccessSheet() const { return forceDiskAccessSheet_; }
  void refreshFullDiskAccess();
  void openFullDiskAccessSettings();
  void dismissDiskAccessNotice();
  // "Don't Ask Again" of the sheet.
  void neverPromptForDiskAccess();
  void revealApplication();
  bool diskAccessPolling() const { return diskAccessTimer_.isActive(); }

  // ---- Busy flags and progress ----
  ORVANE_MODEL_VALUE(bool, isScanning, setIsScanning)
  ORVANE_MODEL_VALUE(bool, isProcessing, setIsProcessing)
  ORVANE_MODEL_VALUE(bool, isRebuilding, setIsRebuilding)
  ORVANE_MODEL_VALUE(bool, isImportingHealth, setIsImportingHealth)
  // The backup controller's busy flag: a backup, its verification or a restore runs.
  ORVANE_MODEL_VALUE(bool, backupBusy, setBackupBusy)
  ORVANE_MODEL_VALUE(QStringList, pendingHealthExports, setPendingHealthExports)
  ORVANE_MODEL_VALUE(std::optional<QString>, healthImportStatus, setHealthImportStatus)
  ORVANE_MODEL_VALUE(std::optional<QString>, activity, setActivity)
  bool isBusyMutating() const;
  int pendingCount() const { return docPendingCount_ + static_cast<int>(pendingHealthExports_.size()); }
  const QVector<LogEntry>& log() const { return log_; }
  // Adds "HH:mm:ss  text" to the activity log, keeping the newest lines.
  void append(const QString& text);

  // ---- Apple Health import (health_import.cpp) ----
  // Imports an export on a connection of its own (full: clears the Apple Health tables first);
  // refused without a writing library or while the busy gate is set.
  void importHealth(const QString& file, bool full);
  // Looks for exports not imported yet and the one a full re-import would use.
  void checkHealthExports();
  ORVANE_MODEL_VALUE(std::optional<HealthExportFile>, healthExportToImport, setHealthExportToImport)
  // Set by an import that added nothing because its export is older; cleared by the next import.
  ORVANE_MODEL_VALUE(std::optional<HealthImportNotice>, healthImportNotice, setHealthImportNotice)

  // ---- Settings and favourites ----
  const Settings& settings() const { return settings_; }
  void setSettings(const Settings& value);  // announces every assignment
  const QStringList& trendNames() const { return trendNames_; }
  void setTrendNames(const QStringList& value);
  void toggleFavorite(const QString& name);

  // ---- Voice (the conversation itself comes with the voice engine) ----
  ORVANE_MODEL_VALUE(VoiceState, voiceState, setVoiceState)

  // ---- Library work (scan and reading runs: processing_runs.cpp; the rest: library_commands.cpp) ----
  // Scans the records folder; refuses while another scan, a rebuild or a backup runs.
  void scan();
  // Reads every waiting document (after retrying locked PDFs with the saved passwords).
  void processPending();
  // Reads the documents one after the other; refuses while the busy gate is set.
  void process(const QStringList& ids, bool force = false, bool reextract = false);
  // The Stop button of Inbox & Processing.
  void stopProcessing();
  // Empties the index and reads every record file again. `done` gets nothing on success, else a
  // text to show ("Wait for the current task to finish." while busy).
  void rebuildIndex(std::function<void(std::optional<QString>)> done = {});
  // Opens a locked PDF with the password on a worker; the library then keeps the password. False
  // when refused at once; `done` gets whether the document was opened (a failure also goes to the
  // alert).
  bool unlock(const QString& id, const QString& password, std::function<void(bool)> done = {});
  // Tries the saved PDF passwords on the locked documents.
  void retryLockedPDFs();
  // The meal time of one Apple Health glucose reading (nothing removes it), saved on a worker;
  // refused while busy.
  void setGlucoseMealTime(std::optional<GlucoseMealCorrection> meal, std::int64_t sampleKey);
  // Applies the user's change to a document's edits, saves and re-indexes it on a worker (`change`
  // runs there).
  void updateEdits(const QString& id, const std::function<void(UserEdits&)>& change);
  // A typed question and the voice conversation come with the assistant; until then only the
  // checks that need no assistant are made.
  void startVoice();
  void stopVoice();
  // Every document's id, status, path and page count and every imaging study's detail: a scan
  // reloads only when this changed.
  static std::string librarySignature(Database& db);

  // ---- Document management (document_management.cpp) ----
  // Every library write (tags, ignoring, merges, renames, trashing, unlocking, edits, meal times)
  // runs on a worker, one at a time, while this is set.
  ORVANE_MODEL_VALUE(bool, isManagingDocuments, setIsManagingDocuments)
  enum class DocumentEdit { addTags, removeTags, ignore, stopIgnoring, unmerge };
  // Why a change of these documents is refused now, or nothing.
  std::optional<QString> managementRefusal(const QStringList& ids) const;
  // The write step: without a writing library nothing happens; a refusal or failure goes to the
  // alert; the model reloads after the work.
  void editDocuments(DocumentEdit edit, const QStringList& ids, const QStringList& tags = {});
  // `done` gets true once the file is renamed (after the reload has been asked for).
  void renameDocument(const QString& id, const QString& name, QObject* receiver,
                      std::function<void(bool)> done);
  void suggestedFilename(const QString& id, QObject* receiver,
                         std::function<void(std::optional<QString>)> done);
  void merge(const QStringList& ids, const QString& into, bool trash);
  void confirmTrash();
  // The groups of likely duplicates, found on a worker; each receiver has its own run.
  void duplicateCandidates(QObject* receiver, std::function<void(QList<QStringList>)> done);

  // ---- Document detail (document_detail.cpp) ----
  // Reads one document's pages, extraction and versions on a worker and checks its file's place
  // there, opening a PDF too when asked. The result carries the document id; a newer load drops the
  // answer of an older one, and nothing reaches a receiver that is gone.
  void loadDocumentFiles(const DocRow& row, bool openPdf, QObject* receiver,
                         std::function<void(DocumentFiles)> done);
  // The document's record from the writing library, read on a worker (nothing without a library).
  void loadDocumentRecord(const QString& id, QObject* receiver,
                          std::function<void(std::optional<RecordFile>)> done);
  // Saves a change of the user's edits on a worker and reloads; `done` gets nothing on success,
  // else the error's text, which also goes to the activity log after "Save failed: ".
  void saveDocumentEdits(const QString& id, std::function<void(UserEdits&)> change, QObject* receiver,
                         std::function<void(std::optional<QString>)> done);

  // ---- Quick Look (quick_look.cpp) ----
  // Reads what the Quick Look window shows of a file on a worker; a newer request drops the
  // answer of an older one, and nothing reaches a receiver that is gone.
  void loadQuickLook(const QString& path, QObject* receiver, std::function<void(QuickLookContent)> done);

  // ---- Visit summary and data quality (visit_summary_model.cpp) ----
  // Builds the visit summary for today on the reader (else the writer) on a worker; each receiver
  // has its own run. False, and nothing delivered, without a library.
  bool buildVisitSummary(QObject* receiver, std::function<void(std::shared_ptr<const VisitSummary>)> done);
  // The data-quality review on the reader (else the writer) on a worker, for this receiver only.
  // False without a library.
  bool loadDataQuality(QObject* receiver, std::function<void(std::vector<DataQuality::Section>)> done);
  // Writes a prepared share package on a worker. It finishes and is logged even when the asking
  // sheet has closed; `done` reaches the receiver only while it exists and gets the number of
  // documents packed, or nothing and the error's text.
  void writeSharePackage(const SharePackage::Plan& plan, QObject* receiver,
                         std::function<void(std::optional<int>, QString)> done);
  // The fit's forced level and height trace from the launch options or the user defaults.
  VisitSummaryLayout::FitOptions summaryFitOptions() const;

  // ---- Reload and watching ----
  void reload();
  // Notes the database's stamp before the model's own write is seen by the watcher.
  void noteOwnWrite();
  // The same for a write on a worker that found the database at stamp `before` and left it at
  // `after`: noted only when `before` is the stamp known, so that another program's write before
  // it is still found.
  void noteOwnWrite(std::optional<std::int64_t> before, std::optional<std::int64_t> after);
  // One step of the database watcher (the timer calls it).
  void pollDatabase();
  bool isReloading() const { return heavyLoadRunning_; }
  // The later modification time of the database file and its write-ahead file.
  static std::optional<std::int64_t> databaseStamp(const std::filesystem::path& database);

  // ---- The records folder (records_folder.cpp) ----
  // Records `root` as the records folder and brings it into use: a restart when another library is
  // open, an opening when none is. Refused while work runs, before anything is saved; the text
  // says why it was refused or failed.
  std::optional<QString> changeRecordsFolder(const std::filesystem::path& root);
  // Creates `root` and saves it as the records folder; the text says why that failed.
  std::optional<QString> saveRecordsFolder(const std::filesystem::path& root);
  // Brings a saved records folder into use: an opening when no library is open, a restart when
  // another one is.
  void useSavedRecordsFolder(const std::filesystem::path& root);

  // ---- Mail and measurement-log imports (mail_import.cpp, log_import.cpp) ----
  // Imports writing into the records folder that run now; backups and restores wait for them.
  ORVANE_MODEL_VALUE(int, importsRunning, setImportsRunning)
  // The mail imports, made on first use and owned by the model.
  MailImportRuns& mailImports();

  // ---- Quit and restart ----
  // How long a quit may wait for the conversation's save before the window says so.
  static constexpr int kQuitNoteDelayMs = 400;
  // How long a quit signal or the session's end waits for the conversation's last save.
  static constexpr int kSessionSaveWaitMs = 3000;
  // The user's own quit (menu, Ctrl+Q, closing the window): the conversation is saved first, and
  // while its save fails the quit asks before anything closes.
  void quitNow();
  // A quit signal or the end of the desktop session: one last save of the conversation, then the
  // end within a few seconds, asking nothing. A second one ends at once.
  void endSession();
  // Asked instead of quitting while the current conversation's last save failed: what a quit
  // would lose. Answered with answerQuitQuestion.
  ORVANE_MODEL_VALUE(std::optional<QString>, quitQuestion, setQuitQuestion)
  // Try Again saves once more and quits once it is written (asking again when it fails); Quit
  // Anyway quits without it; Cancel keeps the window as it is and writes nothing.
  enum class QuitAnswer { tryAgain, quitAnyway, cancel };
  void answerQuitQuestion(QuitAnswer answer);
  void prepareToQuit();
  void restartApp();
  // After the event loop: stops every run and waits a bounded time; false when a worker is
  // still running (the process must then end without tearing the library down).
  bool shutDown(std::chrono::milliseconds wait);

  // ---- Welcome flow and the sample library (welcome.cpp) ----
  // The bundled sample library, or nothing when this copy carries none.
  std::optional<std::filesystem::path> bundledSample() const;
  std::filesystem::path sampleCopy() const;
  // The fictional patient whose records the sample library holds (its owner's name).
  QString samplePatientName() const;
  // The writable copy of the sample library, copied once (an earlier copy with library data is
  // reused); folders 0700 and files 0600. Blocks: any thread may call it. Throws Error.
  std::filesystem::path prepareSampleLibrary() const;
  // The same on a worker; `done` gets the copy and the sample's patient, read once with it.
  struct PreparedSample {
    std::filesystem::path folder;
    QString patientName;
  };
  void prepareSampleLibrary(QObject* receiver, std::function<void(PreparedSample)> done,
                            std::function<void(const QString&)> failed);
  // Makes `root` the records folder and brings it into use. False when refused because work runs
  // in another open library (nothing is saved then and the alert says why).
  bool finishWelcome(const std::filesystem::path& root);
  // The key the user stored (not one given only through the environment).
  std::optional<QString> storedAPIKey() const;
  // Lists the account's models with the key through the core client; `done` gets their names, or
  // nothing and the error's text. A newer check drops an older one's result.
  void checkAPIKey(const QString& key, QObject* receiver,
                   std::function<void(std::optional<QStringList> models, QString error)> done);
  // Stores the key on a worker (a keyring may prompt); `done` gets nothing once saved and the
  // settings replaced, else the error's text.
  void saveAPIKey(const QString& key, QObject* receiver, std::function<void(std::optional<QString>)> done);

  // ---- Imaging (imaging_series.cpp) ----
  // The records folder of the open writing library; nothing while none is open.
  std::optional<std::filesystem::path> libraryRoot() const;
  // The picture that stands for a study in lists (see Imaging::thumbnailPath).
  std::optional<QString> thumbnailURL(const ImagingStudy& study) const;
  ImagingSeries& imagingSeries() { return imagingSeries_; }

  // ---- Automation (perf log and tour: automation_tour.cpp) ----
  const std::optional<QString>& perfPath() const { return perfPath_; }
  const QStringList& perfLines() const { return perfLines_; }
  void perf(const QString& label, double seconds);
  // Seconds since the model was created.
  double secondsSinceLaunch() const { return launchedAt_.nsecsElapsed() / 1e9; }
  bool tourRunning() const { return tourRunning_; }
  // Where the tour asks this model's screens to scroll through to their ends.
  TourScroll& tourScroll() const { return *tourScroll_; }
  // A pause of the automation, scaled for tests.
  int pause(int milliseconds) const { return static_cast<int>(milliseconds * services_.timeScale); }

 signals:
  void libraryChanged();
  // A quit waits for the conversation's save longer than a moment.
  void savingBeforeQuit();
  // The end is sure: the windows go now, before what is left (a last save) is waited for.
  void leaving();
  void isOpeningChanged();
  void loadErrorChanged();
  void selectionChanged();
  void mountedChanged();
  void selectedMetricChanged();
  void compareMetricChanged();
  void imagingStudyIDChanged();
  void imagingModeChanged();
  void imagingCompactChanged();
  void pendingECGDateChanged();
  void requestedPageChanged();
  void searchRequestChanged();
  void focusSearchTickChanged();
  void passwordFocusDocChanged();
  void selectedDocIDsChanged();
  void documentScopeChanged();
  void documentThreadChanged();
  void quickLookURLChanged();
  void revisionChanged();
  void studiesChanged();
  void healthDataThroughChanged();
  void emailsChanged();
  void attachmentOfChanged();
  void analytesChanged();
  void chartEventsChanged();
  void documentsChanged();
  void documentsByIDChanged();
  void activeDocumentsChanged();
  void allTagsChanged();
  void docPendingCountChanged();
  void processableCountChanged();
  void lockedCountChanged();
  void pendingPagesChanged();
  void threadSizesChanged();
  void showPaletteChanged();
  void showVisitSummaryChanged();
  void showMailImportChanged();
  void showDataQualityChanged();
  void showBackupSheetChanged();
  void backupTabChanged();
  void docSheetChanged();
  void trashTargetsChanged();
  void showTrashConfirmChanged();
  void tableImportDocChanged();
  void alertMessageChanged();
  void quitQuestionChanged();
  void showWelcomeChanged();
  void welcomeStartStepChanged();
  void hasFullDiskAccessChanged();
  void diskAccessNoticeChanged();
  void showFullDiskAccessPromptChanged();
  void isScanningChanged();
  void isProcessingChanged();
  void isRebuildingChanged();
  void isImportingHealthChanged();
  void isManagingDocumentsChanged();
  void backupBusyChanged();
  void pendingHealthExportsChanged();
  void healthImportStatusChanged();
  void healthExportToImportChanged();  // Apple Health import
  void healthImportNoticeChanged();
  void activityChanged();
  void logChanged();
  void settingsChanged();
  void trendNamesChanged();
  void voiceStateChanged();
  // Clinical screens.
  void conditionsChanged();
  void medicationsChanged();
  void perfLinesChanged();
  // Mail and measurement-log imports.
  void importsRunningChanged();
  // A screen's stored chart period changed (its user-defaults key).
  void rangeChanged(const QString& key);
  // The shell writes the window picture; the model only says when and how.
  void snapshotRequested(const orvane::app::SnapshotRequest& request);
  // Every sheet, modal dialog and file panel of the windows is to be closed.
  void closeSheetsRequested();

 private:
  template <class T, class Signal>
  void assign(T& field, const T& value, Signal signal) {
    checkThread();
    if (field == value) return;
    field = value;
    emit(this->*signal)();
  }
  void checkThread() const { Q_ASSERT(QThread::currentThread() == thread()); }

  void applyLaunchPlan();
  void migrateDefaultsFromTessaryIfNeeded();
  void setLibraryHandles(std::shared_ptr<Library> writer, std::shared_ptr<Library> reader);
  void afterOpen();
  void exportSummaryIfAsked();
  void checkDiskAccessAfterOpening();
  void finishProcessing(int done, int total);
  struct DocumentCaches {
    QVector<DocRow> active;
    QStringList allTags;
    int pending = 0;
    int processable = 0;
    int locked = 0;
    std::int64_t pages = 0;
    // The list's index, with what changed since `previous` (the list shown when the work began).
    std::shared_ptr<const DocumentIndex> index;
    // Whether `active` equals the active documents of `previous`.
    bool activeUnchanged = false;
    // Runs on any thread.
    static DocumentCaches compute(const QVector<DocRow>& documents, const QVector<DocRow>& previous);
  };
  void applyDocuments(const QVector<DocRow>& value, const DocumentCaches& caches);
  void recomputeThreadSizes();
  void loadSnapshot(std::shared_ptr<Library> library, std::shared_ptr<Database> db);
  void applySnapshot(Snapshot snapshot);
  // One of the reload's two reads ended; the last applies the snapshot after the documents.
  void reloadPartEnded();
  void finishReload();
  void offerTableImport();
  void startWatchingDatabase();
  void prewarmScreens();
  void prewarmNext(std::size_t index);
  void diskAccessGranted();
  void startDiskAccessChecks();
  void snapshotIfAsked();
  void startTour();
  void tourStep(int pass, std::size_t index);

  Services services_;
  std::shared_ptr<QSettings> defaults_;
  std::shared_ptr<DiskAccessProbe> probe_;
  LaunchOptions options_;
  TaskRunner tasks_;
  BackupController backup_{tasks_};
  ImagingSeries imagingSeries_{tasks_};  // imaging
  TaskRunner perfWriter_{1};
  QElapsedTimer launchedAt_;

  std::shared_ptr<Library> library_;
  std::shared_ptr<Library> readerLibrary_;
  std::shared_ptr<Database> reader_;
  std::shared_ptr<HealthCatalogueCache> catalogueCache_ = std::make_shared<HealthCatalogueCache>();
  // What the last reload read, for the next one to read only what changed since.
  std::shared_ptr<ReloadKeep> reloadKeep_ = std::make_shared<ReloadKeep>();
  bool isOpening_ = true;
  std::optional<QString> loadError_;

  std::optional<SidebarItem> selection_ = SidebarItem::dashboard;
  bool launchedWithSection_ = false;
  QSet<SidebarItem> mounted_;
  std::optional<QString> selectedMetric_;
  std::optional<QString> compareMetric_;
  std::optional<QString> imagingStudyID_;
  std::optional<QString> imagingMode_;
  bool imagingCompact_ = false;
  std::optional<QString> pendingECGDate_;
  std::optional<int> requestedPage_;
  std::optional<QString> searchRequest_;
  int focusSearchTick_ = 0;
  std::optional<QString> passwordFocusDoc_;
  QSet<QString> selectedDocIDs_;
  QString documentScope_ = QStringLiteral("active");
  std::optional<QString> documentThread_;
  std::optional<QString> quickLookURL_;

  std::int64_t revision_ = 0;
  std::vector<ImagingStudy> studies_;
  std::optional<QString> healthDataThrough_;
  std::map<QString, MailImport::Envelope> emails_;
  IdMap attachmentOf_;
  std::vector<Analyte> analytes_;
  QList<ChartAnnotation> chartEvents_;

  QVector<DocRow> documents_;
  DocumentsByID documentsByID_;
  QVector<DocRow> activeDocuments_;
  QStringList allTags_;
  int docPendingCount_ = 0;
  int processableCount_ = 0;
  int lockedCount_ = 0;
  std::int64_t pendingPages_ = 0;
  QHash<QString, int> threadSizes_;
  // Clinical screens.
  std::shared_ptr<const ClinicalCollections> clinical_ = std::make_shared<const ClinicalCollections>();

  bool showPalette_ = false;
  bool showVisitSummary_ = false;
  bool showMailImport_ = false;
  bool showDataQuality_ = false;
  bool showBackupSheet_ = false;
  QString backupTab_ = QStringLiteral("backup");
  std::optional<DocSheet> docSheet_;
  QStringList trashTargets_;
  bool showTrashConfirm_ = false;
  std::optional<DocRow> tableImportDoc_;
  bool tableImportOffered_ = false;
  std::optional<QString> alertMessage_;
  std::optional<QString> quitQuestion_;
  bool showWelcome_ = false;
  int welcomeStartStep_ = 0;

  bool hasFullDiskAccess_ = true;
  std::optional<DiskAccessNotice> diskAccessNotice_;
  bool showFullDiskAccessPrompt_ = false;
  bool forceDiskAccessSheet_ = false;
  bool fdaCheckRunning_ = false;
  QTimer diskAccessTimer_;

  bool isScanning_ = false;
  bool isProcessing_ = false;
  bool isRebuilding_ = false;
  bool isImportingHealth_ = false;
  bool isManagingDocuments_ = false;
  // The documents of the running processing run.
  QSet<QString> processingIDs_;
  bool backupBusy_ = false;
  QStringList pendingHealthExports_;
  std::optional<QString> healthImportStatus_;
  // Apple Health import: the export a re-import uses; the running import's mark, so that a late
  // progress text of an import that ended never lands.
  std::optional<HealthExportFile> healthExportToImport_;
  std::optional<HealthImportNotice> healthImportNotice_;
  std::uint64_t healthImportGeneration_ = 0;
  std::optional<QString> activity_;
  QVector<LogEntry> log_;
  std::int64_t nextLogID_ = 0;

  Settings settings_;
  QStringList trendNames_;
  VoiceState voiceState_ = VoiceState::off;

  std::optional<std::int64_t> dbStamp_;
  QTimer dbWatchTimer_;
  bool heavyLoadRunning_ = false;
  // The reads of the running reload not ended yet, and its snapshot when read before the documents.
  int reloadPartsLeft_ = 0;
  std::optional<Snapshot> readSnapshot_;
  static constexpr qint64 processingReloadGapMs = 1000;
  QElapsedTimer lastReload_;
  QTimer reloadLater_;
  bool heavyLoadDirty_ = false;
  // The watcher saw a change that no reload has read yet.
  bool outsideChangeWaiting_ = false;
  // For the performance log: the next reload reads a change the watcher saw, and how long that
  // reload has been running.
  bool outsideChangeToTime_ = false;
  QElapsedTimer outsideReload_;
  bool documentsReadyNoted_ = false;
  bool scanAfterReload_ = false;

  // Mail and measurement-log imports.
  int importsRunning_ = 0;
  MailImportRuns* mailImports_ = nullptr;

  std::optional<QString> perfPath_;
  QStringList perfLines_;
  bool tourRunning_ = false;
  TourScroll* tourScroll_;
  // A quit waits for the conversation's save.
  bool quitting_ = false;
  // The user chose to quit without the conversation's save.
  bool quitUnsaved_ = false;
  // The user's quit tries the failed save once more before asking.
  bool retryingForQuit_ = false;
  // A quit signal or the session's end came: nothing is asked any more.
  bool endingSession_ = false;
  bool terminating_ = false;
  // How a quit came: the user's own asks first while the last save failed, an answer to the
  // question asks again only when the save on the way out fails, the session's end never asks.
  enum class QuitWay { user, answered, session };
  void quit(QuitWay way);
  // Hands the end to the application, once.
  void terminate();
  // Says why the window is still open when the quit's save is not done after a moment.
  void noteSlowSave(const std::shared_ptr<const bool>& saved);
  // What a quit closes at once (sheets, alerts, the voice conversation, a running answer, an
  // opening) before the conversation's save; and the work it stops once the quit is sure.
  void closeForQuit();
  void stopWorkForQuit();
  // Whether a quit now would lose messages of the conversation; asks when it would.
  bool askBeforeLosing();

  // Ask: last, so it goes first and its runs never outlive the state they read.
  Conversations conversations_{*this};
};

#undef ORVANE_MODEL_VALUE

}  // namespace orvane::app

Q_DECLARE_METATYPE(orvane::app::SnapshotRequest)
