#pragma once

// The sheet "Import from Mail": a mailbox of the mail folder, its messages sorted into those worth
// importing (ticked for review), those already imported and those left out with their reasons,
// the user's rules, and the import of the ticked messages into the records folder. The state is
// the session's; the sheet draws it.

#include <QDialog>
#include <QStringList>

#include "model/mail_import.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QTableWidget;
class QTableWidgetItem;
class QToolButton;
class QVBoxLayout;

namespace orvane::app {

class AppModel;
class EmptyState;
class FlowLayout;

class MailImportSheet : public QDialog {
  Q_OBJECT

 public:
  explicit MailImportSheet(AppModel& model, QWidget* parent = nullptr);

  MailImportSession& session() { return session_; }
  // The rules popover (built on first use).
  QFrame* rulesPopover() const { return rules_; }
  void setShowRules(bool show);

 private:
  QWidget* buildHeader();
  QWidget* buildMailboxRow();
  QWidget* buildReview();
  QWidget* buildFooter();
  void buildRules();
  void refresh();
  void fillMailboxes();
  void fillChips();
  void fillResult();
  void fillTable();
  void fillLeftOut();
  void tickChanged(QTableWidgetItem* item);
  void attachmentMenu(int row, const QPoint& at);
  void openAttachment(const MailImport::Message& message, const MailImport::Attachment& attachment);
  void chooseFolder();

  AppModel& model_;
  MailImportSession session_;

  QWidget* progressBox_;
  QLabel* progress_;
  EmptyState* noLibrary_;
  QWidget* noAccess_;
  EmptyState* noAccessState_;
  QWidget* mailboxRow_;
  QComboBox* picker_;
  QPushButton* scanButton_;
  QPushButton* rulesButton_;
  QWidget* review_;
  QWidget* chipBox_;
  FlowLayout* chips_;
  QWidget* resultBox_;
  QLabel* resultSummary_;
  QWidget* noteRow_;
  QLabel* note_;
  QLabel* missing_;
  EmptyState* noCandidates_;
  QWidget* hintRow_;
  QTableWidget* table_;
  QToolButton* leftOutToggle_;
  QScrollArea* leftOutArea_;
  QWidget* errorRow_;
  QLabel* error_;
  QLabel* fetchNote_;
  QPushButton* cancelButton_;
  QPushButton* showInboxButton_;
  QPushButton* importButton_;
  QFrame* rules_ = nullptr;
  QLineEdit* ruleWords_ = nullptr;
  QPlainTextEdit* ruleSubjects_ = nullptr;
  QLineEdit* ruleSenders_ = nullptr;

  // What the table and the left-out list show, so a change of ticks does not rebuild them.
  QStringList tableIDs_;
  QStringList leftOutIDs_;
  QStringList shownMailboxes_;
};

}  // namespace orvane::app
