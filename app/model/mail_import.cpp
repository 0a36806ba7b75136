/*
 * Runs mail imports for the model and keeps the state of one import sheet. A session loads the
 * mailboxes and the state file, scans the picked mailbox, ticks messages and hands the ticked ones
 * to MailImportRuns, which saves them in a background task. The outcome brings back the saved
 * state and a fresh scan, which replace what the sheet held. Tasks work on copies taken when they
 * start, and results are stored by their callbacks, followed by changed(). The runs object belongs
 * to the model, so closing a sheet loses only that sheet's callbacks.
 */
#include "model/mail_import.h"

#include <algorithm>
#include <fstream>

#include "core/error.h"
#include "core/library/library.h"
#include "kit/file_path.h"
#include "kit/preferences.h"
#include "kit/std_text.h"
#include "model/app_model.h"
#include "model/mail_import_texts.h"

namespace orvane::app {

namespace {

const QString loadSlot = QStringLiteral("mail-import-load");
const QString scanSlot = QStringLiteral("mail-import-scan");
const QString runSlot = QStringLiteral("mail-import-run");
const QString rulesSlot = QStringLiteral("mail-import-rules");
const QString openSlot = QStringLiteral("mail-import-open");

// The records folder's "Mail", where exported e-mails go.
std::filesystem::path mailFolder(const LibraryPaths& paths) {
  return paths.root() / "Mail";
}

// The state file as it is now, with the sheet's three rule lists: what else is in it (the
// imported messages, the rules this sheet does not edit) may have changed since the sheet read it.
MailImport::State withRules(const std::filesystem::path& dataDir, const MailImport::Rules& rules) {
  MailImport::State fresh = MailImport::State::load(dataDir);
  fresh.rules.excludeWords = rules.excludeWords;
  fresh.rules.excludeSubjects = rules.excludeSubjects;
  fresh.rules.excludeSenders = rules.excludeSenders;
  return fresh;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The imports the model runs

MailImportRuns& AppModel::mailImports() {
  // Made on first use and parented to the model, which deletes it. There is one for the whole
  // model, so its running_ flag holds back imports from every sheet.
  if (!mailImports_) mailImports_ = new MailImportRuns(*this);
  return *mailImports_;
}

MailImportRuns::MailImportRuns(AppModel& model) : QObject(&model), model_(model) {
  for (auto signal : {&AppModel::isScanningChanged, &AppModel::isRebuildingChanged,
                      &AppModel::backupBusyChanged, &AppModel::libraryChanged}) {
    // Each of these signals may mean the library is free again. The connection is queued, so the
    // check runs after the code that emitted the signal has returned, and requestScan() then looks
    // at the state afresh.
    connect(&model_, signal, this, &MailImportRuns::tryQueuedScan, Qt::QueuedConnection);
  }
}

// Refuses with a reason before anything is changed, or marks the import as running and starts one
// task. The task re-reads the mailbox, exports what is still needed, merges the result into the
// state file and scans again. Both callbacks clear the running mark before they do anything else.
std::optional<QString> MailImportRuns::start(Request request, QObject* receiver,
                                             std::function<void(Outcome)> done,
                                             std::function<void(const QString&)> failed) {
  const std::shared_ptr<Library> library = model_.library();
  if (!library) return QStringLiteral("No records folder is open.");
  // Two imports from one mailbox would each write the same messages.
  if (running_) return QStringLiteral("Another mail import is running. Wait for it to finish.");
  if (model_.backupBusy()) {
    return QStringLiteral("A backup or restore is running. Import the messages when it has finished.");
  }
  // Only the paths go into the task, as a copy, so it does not keep the Library object alive.
  const LibraryPaths paths = library->paths();
  // Set before the task is started, so a second start() is refused from here on. The model's count
  // goes up by one here and down by one in finish, and the two must stay paired.
  running_ = true;
  model_.setImportsRunning(model_.importsRunning() + 1);
  emit runningChanged();
  // Becomes null when the sheet is destroyed. The task's own receiver is this object, so the
  // outcome still arrives and only the call into the sheet is skipped.
  QPointer<QObject> guard(receiver);
  // Shared by success and failure: an ending that skipped it would leave running_ set, and every
  // later import would be refused.
  auto finish = [this] {
    running_ = false;
    model_.setImportsRunning(model_.importsRunning() - 1);
    emit runningChanged();
  };
  // Copied now because the request is moved into the task below, while the log line needs the name
  // at the end.
  const QString mailboxName = QString::fromStdString(request.mailbox.name);
  // The model receives the outcome, so the log line and the scan happen after the sheet closed.
  model_.tasks().run<Outcome>(
      runSlot, this,
      [paths, request = std::move(request), fetcher = fetcher_](std::stop_token) {
        MailImport::State working = request.state;
        // Remembered so that load() can preselect this mailbox next time, when neither the launch
        // option nor the user's default names one.
        working.lastMailbox = request.mailbox.name;
        const std::filesystem::path destination = mailFolder(paths);
        // Read the chosen messages again: what an earlier attempt that failed afterwards (or another
        // sheet) saved meanwhile is not saved twice, but counts as brought in now.
        std::vector<MailImport::Message> still;
        // Counts messages found already saved but not yet recorded in the sheet's state. If five
        // were asked for and two of them were saved by an attempt that failed later, three are
        // exported and two counted here, and the outcome says five.
        MailImport::ExportResult recovered;
        for (MailImport::Message& message : MailImport::scan(request.mailbox.url, destination, working)) {
          const bool wanted =
              std::any_of(request.messages.begin(), request.messages.end(),
                          [&](const MailImport::Message& asked) { return asked.id == message.id; });
          // The scan returns the whole mailbox, and only messages the sheet asked for, matched by
          // id, go further.
          if (!wanted) continue;
          if (message.canImport()) {
            still.push_back(std::move(message));
          } else if (message.status.value == MailImport::Status::Case::imported &&
                     !working.imported.contains(message.id)) {
            // For an imported message the status text is its file name below the destination.
            // Recording it here carries it into the state file, and the next import no longer
            // counts it as recovered.
            working.imported[message.id] = message.status.text;
            ++recovered.messages;
            if (const auto envelope = MailImport::envelope(destination / message.status.text))
              recovered.attachments += static_cast<int>(envelope->attachments.size());
          }
        }
        Outcome outcome;
        outcome.result = MailImport::exportMessages(still, request.mailbox.name, destination, working, true,
                                                    nullptr, fetcher);
        outcome.result.messages += recovered.messages;
        outcome.result.attachments += recovered.attachments;
        // Only the import's own part is written: the rules stay as the file has them now, which a
        // sheet opened meanwhile may have changed.
        MailImport::State saved = MailImport::State::load(paths.dataDir());
        // Merged entry by entry, so imports recorded in the file since the sheet read it are kept.
        // For an id in both, this run's file name wins.
        for (const auto& [id, file] : working.imported) saved.imported[id] = file;
        saved.lastMailbox = working.lastMailbox;
        saved.save(paths.dataDir());
        // Scanned with the state just saved, so the sheet's new list follows the rules now in the
        // file and not the ones it started with.
        outcome.rescanned = MailImport::scan(request.mailbox.url, destination, saved);
        outcome.state = std::move(saved);
        return outcome;
      },
      [this, guard, finish, mailboxName, done = std::move(done)](Outcome outcome) {
        // Comes first, so that running() is already false when the sheet's callback runs and a new
        // import may be started from there.
        finish();
        // Read before the outcome is moved into the callback. It includes recovered messages, so
        // an import that only recovered earlier files still leads to a records-folder scan.
        const int added = outcome.result.messages;
        model_.append(MailImportTexts::logLine(added, outcome.result.attachments, mailboxName));
        if (guard && done) done(std::move(outcome));
        if (added > 0) requestScan();
      },
      [finish, guard, failed = std::move(failed)](const QString& text) {
        finish();
        if (guard && failed) failed(text);
      });
  return std::nullopt;
}

// Starts the scan now or leaves scanQueued_ set for tryQueuedScan(). Several requests made while
// the library is busy collapse into one scan, which is enough because it starts after the last of
// them.
void MailImportRuns::requestScan() {
  if (!model_.library()) return;
  if (model_.isScanning() || model_.isRebuilding() || model_.backupBusy()) {
    // The note is logged once per wait: this method runs again at each signal, and backupNoted_
    // stays set until a scan really starts.
    if (model_.backupBusy() && !backupNoted_) {
      model_.append(QStringLiteral(
          "The records folder will be scanned for the imported mail once the backup or restore "
          "has finished."));
      backupNoted_ = true;
    }
    scanQueued_ = true;
    return;
  }
  // Cleared before the scan starts, so the signals it causes find nothing queued and do not start
  // another one.
  scanQueued_ = false;
  backupNoted_ = false;
  model_.scan();
}

void MailImportRuns::tryQueuedScan() {
  if (scanQueued_) requestScan();
}

void MailImportRuns::extractAttachment(const MailImport::Message& message,
                                       const MailImport::Attachment& attachment, QObject* receiver,
                                       std::function<void(std::filesystem::path)> done,
                                       std::function<void(const QString&)> failed) {
  // Made at the first extraction and kept as a member, because QTemporaryDir removes its folder
  // with the files when it is destroyed. Opened attachments therefore last as long as this object.
  if (!openedFiles_) openedFiles_.emplace();
  if (!openedFiles_->isValid()) {
    failed(QStringLiteral("No private folder could be made for the attachment."));
    return;
  }
  // A folder per extraction, so two attachments of one name never meet.
  static int extraction = 0;
  const std::filesystem::path folder = toPath(openedFiles_->path()) / std::to_string(++extraction);
  model_.tasks().run<std::filesystem::path>(
      openSlot, receiver,
      [file = message.file, attachment, folder](std::stop_token) {
        // Stays empty when the message cannot be parsed, the leaf index is out of range or the
        // part decodes to nothing. In each of these cases the copy stored beside the message is
        // tried next.
        std::string bytes;
        if (const auto parsed = MailImport::read(file)) {
          const auto leaves = parsed->leaves();
          if (attachment.leafIndex < leaves.size()) bytes = leaves[attachment.leafIndex]->decoded();
        }
        const auto onDisk =
            bytes.empty() ? MailImport::attachmentOnDisk(file, attachment.name) : std::nullopt;
        if (bytes.empty() && !onDisk) {
          throw Error("\u201C" + attachment.name + "\u201D is not stored in the mail folder.");
        }
        std::filesystem::create_directories(folder);
        const std::filesystem::path target = folder / MailImport::fileSafe(attachment.name, 200);
        if (onDisk) {
          std::filesystem::copy_file(*onDisk, target);
        } else {
          std::ofstream out(target, std::ios::binary);
          out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
          // Flushing here brings out errors of buffered writes, such as a full disk, before the
          // path is handed on. A file that could not be opened ends here too, since the stream has
          // already failed.
          if (!out.flush()) throw Error("\u201C" + attachment.name + "\u201D could not be written.");
        }
        return target;
      },
      std::move(done), std::move(failed));
}

// ---------------------------------------------------------------------------------------------
// One sheet

MailImportSession::MailImportSession(AppModel& model, QObject* parent) : QObject(parent), model_(model) {}

void MailImportSession::setPhase(Phase phase) {
  phase_ = phase;
}

// Looks the picked id up on each call. The pointer leads into mailboxes_ and must not be kept once
// load() replaces that list; it is null when nothing is picked or the id is not in the list.
const MailImport::Mailbox* MailImportSession::mailbox() const {
  for (const MailImport::Mailbox& entry : mailboxes_)
    if (QString::fromStdString(entry.id()) == mailboxID_) return &entry;
  return nullptr;
}

// The pointers lead into messages_, so they are void after a scan, an import or a change of
// mailbox. The same holds for leftOut().
std::vector<const MailImport::Message*> MailImportSession::candidates() const {
  std::vector<const MailImport::Message*> out;
  for (const MailImport::Message& message : messages_)
    if (message.canImport()) out.push_back(&message);
  return out;
}

std::vector<const MailImport::Message*> MailImportSession::leftOut() const {
  std::vector<const MailImport::Message*> out;
  for (const MailImport::Message& message : messages_)
    if (message.status.value == MailImport::Status::Case::leftOut) out.push_back(&message);
  return out;
}

std::size_t MailImportSession::importedCount() const {
  return static_cast<std::size_t>(std::count_if(messages_.begin(), messages_.end(), [](const auto& message) {
    return message.status.value == MailImport::Status::Case::imported;
  }));
}

void MailImportSession::load() {
  const std::shared_ptr<Library> library = model_.library();
  if (!library && model_.isOpening()) {
    // Opened at start (the launch option): wait for the records folder rather than report none.
    setPhase(Phase::loading);
    progress_ = QStringLiteral("Opening the records folder…");
    emit changed();
    // Single shot, so each wait calls load() once. If the folder is still being opened then,
    // load() comes back here and connects again.
    connect(&model_, &AppModel::isOpeningChanged, this, &MailImportSession::load, Qt::SingleShotConnection);
    return;
  }
  if (!library) {
    setPhase(Phase::noLibrary);
    progress_.clear();
    emit changed();
    return;
  }
  setPhase(Phase::loading);
  progress_ = QStringLiteral("Looking for mailboxes…");
  // Probed before the signal, so the sheet can already show the folder while the mailboxes are
  // being looked for.
  folder_ = MailFolder::current(model_);
  emit changed();
  struct Loaded {
    bool readable = false;
    std::vector<MailImport::Mailbox> mailboxes;
    MailImport::State state;
  };
  const std::filesystem::path root = toPath(folder_.path);
  const std::filesystem::path dataDir = library->paths().dataDir();
  model_.tasks().run<Loaded>(
      loadSlot, this,
      [root, dataDir](std::stop_token) {
        Loaded loaded;
        loaded.readable = MailImport::canReadMail(root);
        if (loaded.readable) loaded.mailboxes = MailImport::mailboxes(root);
        // Read even when the mail folder is not readable, so the rule fields are filled in the
        // noAccess phase as well.
        loaded.state = MailImport::State::load(dataDir);
        return loaded;
      },
      [this](Loaded loaded) {
        state_ = std::move(loaded.state);
        ruleWords = MailImportTexts::joined(state_.rules.excludeWords);
        ruleSubjects = MailImportTexts::joined(state_.rules.excludeSubjects);
        ruleSenders = MailImportTexts::joined(state_.rules.excludeSenders);
        progress_.clear();
        if (!loaded.readable) {
          setPhase(Phase::noAccess);
          emit changed();
          return;
        }
        mailboxes_ = std::move(loaded.mailboxes);
        // The launch option, then the user's default, then the mailbox last imported from.
        std::optional<QString> preferred = model_.launchOptions().text(QStringLiteral("mailImport"));
        // An empty launch option counts as none, so the next sources are asked.
        if (preferred && preferred->isEmpty()) preferred.reset();
        // Only a default that is really stored counts; otherwise the mailbox last imported from
        // would not get its turn.
        if (!preferred && model_.defaults().contains(Preferences::mailImport.key))
          preferred = Preferences::read(model_.defaults(), Preferences::mailImport).toString();
        if (!preferred && state_.lastMailbox) preferred = QString::fromStdString(*state_.lastMailbox);
        const auto start = MailImportTexts::startMailbox(mailboxes_, preferred);
        // Preferences name a mailbox by its name, while the session keeps the id, which is what
        // mailbox() compares.
        mailboxID_ = start ? QString::fromStdString(mailboxes_[*start].id()) : QString();
        setPhase(Phase::pick);
        emit changed();
        // With no preference from any source the sheet stays in the pick phase and waits for the
        // user, even though a mailbox is preselected.
        if (preferred && mailbox()) scan();
      });
}

void MailImportSession::scan() {
  const MailImport::Mailbox* chosenBox = mailbox();
  const std::shared_ptr<Library> library = model_.library();
  if (!chosenBox || !library) return;
  setPhase(Phase::scanning);
  error_.reset();
  result_.reset();
  progress_ = MailImportTexts::scanProgress(chosenBox->messageCount);
  emit changed();
  model_.tasks().run<std::vector<MailImport::Message>>(
      scanSlot, this,
      [url = chosenBox->url, destination = mailFolder(library->paths()), state = state_](std::stop_token) {
        return MailImport::scan(url, destination, state);
      },
      [this](std::vector<MailImport::Message> messages) {
        messages_ = std::move(messages);
        // Earlier ticks are dropped. Only importable messages of kind medical start ticked;
        // possibly medical ones are offered by candidates() but left for the user to tick.
        chosen_.clear();
        for (const MailImport::Message& message : messages_)
          if (message.canImport() && message.kind == MailImport::Kind::medical)
            chosen_.insert(QString::fromStdString(message.id));
        setPhase(Phase::review);
        progress_.clear();
        emit changed();
      });
}

void MailImportSession::runImport() {
  const MailImport::Mailbox* chosenBox = mailbox();
  if (!chosenBox || !model_.library()) return;
  MailImportRuns::Request request;
  // Goes through candidates() rather than the ticks alone, so a ticked id that can no longer be
  // imported is not sent.
  for (const MailImport::Message* message : candidates())
    if (chosen_.contains(QString::fromStdString(message->id))) request.messages.push_back(*message);
  request.mailbox = *chosenBox;
  request.state = state_;
  // Taken before the request is moved away, for the progress text below.
  const std::size_t count = request.messages.size();
  const std::optional<QString> refused = model_.mailImports().start(
      std::move(request), this,
      [this](MailImportRuns::Outcome outcome) {
        result_ = std::move(outcome.result);
        state_ = std::move(outcome.state);
        messages_ = std::move(outcome.rescanned);
        chosen_.clear();
        setPhase(Phase::done);
        progress_.clear();
        emit changed();
      },
      [this](const QString& text) {
        error_ = QStringLiteral("Import failed: ") + text;
        setPhase(Phase::review);
        progress_.clear();
        emit changed();
      });
  // A refusal leaves the phase and the ticks as they are, so the user can try again. The importing
  // phase is set only after start() returns, which relies on the callbacks coming later; one
  // called earlier would have its phase overwritten.
  if (refused) {
    error_ = *refused;
  } else {
    setPhase(Phase::importing);
    progress_ = MailImportTexts::importProgress(count);
  }
  emit changed();
}

// Turns the three text fields into lists, saves them in a task and scans again. The scan takes the
// rules from state_, so it need not wait for the file to be written.
void MailImportSession::saveRules() {
  state_.rules.excludeWords = toStd(MailImportTexts::list(ruleWords));
  state_.rules.excludeSubjects = toStd(MailImportTexts::list(ruleSubjects));
  state_.rules.excludeSenders = toStd(MailImportTexts::list(ruleSenders));
  if (const std::shared_ptr<Library> library = model_.library()) {
    const std::filesystem::path dataDir = library->paths().dataDir();
    model_.tasks().run<MailImport::State>(
        rulesSlot, this,
        [dataDir, rules = state_.rules](std::stop_token) {
          MailImport::State fresh = withRules(dataDir, rules);
          fresh.save(dataDir);
          return fresh;
        },
        [this](MailImport::State saved) {
          // What else the file holds now (imports made meanwhile) is the sheet's too.
          saved.rules = state_.rules;
          // The rules in memory were kept because another edit may have replaced them while this
          // save was running.
          state_ = std::move(saved);
        },
        [this](const QString& text) {
          error_ = QStringLiteral("Your rules could not be saved: ") + text;
          emit changed();
        });
  }
  // Does nothing without a mailbox or library, hence the signal after it, which announces the
  // edited rules in that case too.
  scan();
  emit changed();
}

void MailImportSession::setMailboxID(const QString& id) {
  if (id == mailboxID_) return;
  // Messages, ticks, result and error belong to the mailbox they were read from, so leaving one
  // clears them. The review and done phases fall back to pick, since what they show is gone.
  const bool wasSet = !mailboxID_.isEmpty();
  mailboxID_ = id;
  if (wasSet) {
    messages_.clear();
    chosen_.clear();
    result_.reset();
    error_.reset();
    if (phase_ == Phase::review || phase_ == Phase::done) setPhase(Phase::pick);
  }
  emit changed();
}

void MailImportSession::showError(const QString& text) {
  error_ = text;
  emit changed();
}

void MailImportSession::setChosen(const QString& id, bool ticked) {
  // An unchanged tick sends no signal, so a view that sets its boxes from changed() does not set
  // off another round.
  if (ticked == chosen_.contains(id)) return;
  if (ticked) {
    chosen_.insert(id);
  } else {
    chosen_.remove(id);
  }
  emit changed();
}

// Ticks possibly medical messages too, unlike the selection made after a scan.
void MailImportSession::chooseAll() {
  chosen_.clear();
  for (const MailImport::Message* message : candidates()) chosen_.insert(QString::fromStdString(message->id));
  emit changed();
}

void MailImportSession::chooseNone() {
  chosen_.clear();
  emit changed();
}

}  // namespace orvane::app
