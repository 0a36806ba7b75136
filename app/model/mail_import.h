#pragma once

// The mail import: the state of one "Import from Mail" sheet (its phases, the scanned messages,
// the ticks, the rules being edited) and the imports themselves, which the model runs so that an
// import started from a sheet ends, logs and scans the records folder even when the sheet has
// closed. No widgets here.

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTemporaryDir>

#include "core/mail/mail_classification.h"
#include "core/mail/mail_export.h"
#include "core/mail/mail_import.h"
#include "core/mail/mail_store.h"
#include "model/mail_folder.h"

namespace orvane::app {

class AppModel;

// The imports the model runs: one at a time, refused while a backup or restore runs. The scan of
// the records folder that follows an import is queued while another scan (or a rebuild, or a
// backup) holds the library, never dropped.
class MailImportRuns : public QObject {
  Q_OBJECT

 public:
  struct Request {
    std::vector<MailImport::Message> messages;
    MailImport::Mailbox mailbox;
    MailImport::State state;  // as the sheet holds it; only what the import adds to it is written
  };
  struct Outcome {
    MailImport::ExportResult result;
    MailImport::State state;                     // as saved
    std::vector<MailImport::Message> rescanned;  // the mailbox read again
  };

  explicit MailImportRuns(AppModel& model);

  // The reason it refuses to start, or nothing once started. `done` and `failed` reach
  // `receiver` only while it exists; the log line and the records-folder scan happen regardless.
  std::optional<QString> start(Request request, QObject* receiver, std::function<void(Outcome)> done,
                               std::function<void(const QString&)> failed);
  bool running() const { return running_; }
  // A records-folder scan is waiting for the library to be free.
  bool scanQueued() const { return scanQueued_; }

  // How attachments are fetched that the mail folder does not hold (tests replace it).
  void setFetcher(MailImport::AttachmentFetcher fetcher) { fetcher_ = std::move(fetcher); }

  // Writes one attachment of a scanned message into a private folder for opening; `done` gets the
  // file, `failed` the reason.
  void extractAttachment(const MailImport::Message& message, const MailImport::Attachment& attachment,
                         QObject* receiver, std::function<void(std::filesystem::path)> done,
                         std::function<void(const QString&)> failed);

 signals:
  void runningChanged();

 private:
  void requestScan();
  void tryQueuedScan();

  AppModel& model_;
  bool running_ = false;
  bool scanQueued_ = false;
  bool backupNoted_ = false;  // the log says the queued scan waits for a backup
  MailImport::AttachmentFetcher fetcher_ = MailImport::fetchWithMail;
  std::optional<QTemporaryDir> openedFiles_;
};

// The state of one sheet, from its opening to its closing.
class MailImportSession : public QObject {
  Q_OBJECT

 public:
  enum class Phase { loading, noLibrary, noAccess, pick, scanning, review, importing, done };

  explicit MailImportSession(AppModel& model, QObject* parent = nullptr);

  // Finds the mailboxes and the state file, and scans a preferred mailbox at once.
  void load();
  void scan();
  void runImport();
  // Stores the three edited rule lists (and nothing else) in the state file, then scans again
  // when a mailbox is chosen.
  void saveRules();

  Phase phase() const { return phase_; }
  const QString& progress() const { return progress_; }
  const std::optional<QString>& error() const { return error_; }
  // A failure of the sheet's own (an attachment that cannot be opened) in the error line.
  void showError(const QString& text);
  const std::optional<MailImport::ExportResult>& result() const { return result_; }
  const MailFolder::Status& folder() const { return folder_; }
  const std::vector<MailImport::Mailbox>& mailboxes() const { return mailboxes_; }
  const QString& mailboxID() const { return mailboxID_; }
  void setMailboxID(const QString& id);
  const MailImport::Mailbox* mailbox() const;
  const std::vector<MailImport::Message>& messages() const { return messages_; }
  std::vector<const MailImport::Message*> candidates() const;
  std::vector<const MailImport::Message*> leftOut() const;
  std::size_t importedCount() const;
  const MailImport::State& state() const { return state_; }

  const QSet<QString>& chosen() const { return chosen_; }
  void setChosen(const QString& id, bool ticked);
  void chooseAll();
  void chooseNone();

  QString ruleWords, ruleSubjects, ruleSenders;

  // Whether the list of left-out messages is unfolded; kept across scans.
  bool showLeftOut = false;

 signals:
  void changed();

 private:
  void setPhase(Phase phase);

  AppModel& model_;
  Phase phase_ = Phase::loading;
  QString progress_;
  std::optional<QString> error_;
  std::optional<MailImport::ExportResult> result_;
  MailFolder::Status folder_;
  std::vector<MailImport::Mailbox> mailboxes_;
  QString mailboxID_;
  std::vector<MailImport::Message> messages_;
  QSet<QString> chosen_;
  MailImport::State state_;
};

}  // namespace orvane::app
