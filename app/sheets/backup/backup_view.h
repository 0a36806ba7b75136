#pragma once

// The Backup & Restore sheet: a Back Up tab (options, password, where to save) and a Restore tab
// (choose a backup, its password, what it holds, verify, restore into the library or a new
// folder). The work is the backup controller's; the sheet holds only what the user typed.

#include <optional>

#include <QDialog>
#include <QString>

class QAbstractButton;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QWidget;

namespace orvane::app {

class AppModel;
class BackupController;
class Spinner;

class BackupView : public QDialog {
  Q_OBJECT

 public:
  BackupView(AppModel& model, const QString& tab, QWidget* parent = nullptr);

  QString tab() const { return tab_; }
  void setTab(const QString& tab);
  // True when the typed passwords may be used: encryption off, or 8+ characters typed twice.
  bool passwordsOK() const;
  const std::optional<QString>& pendingFile() const { return pendingFile_; }
  bool needsPassword() const { return needsPassword_; }
  bool mergeMode() const { return mergeMode_; }

  // The file name a new backup is offered under ("Orvane Backup 2026-03-14.zip").
  static QString proposedName(bool encrypted);
  // The chosen file name with the ending the backup's form needs.
  static QString withEnding(const QString& path, bool encrypted);

 public slots:
  void reject() override;

 private:
  QWidget* buildHeader();
  QWidget* buildBackupPane();
  QWidget* buildRestorePane();
  QWidget* buildStatusRows();
  void refresh();
  void refreshBackupPane();
  void refreshRestorePane();
  void fitHeight();

  void chooseAndBackUp();
  void startBackup(const QString& file);
  void chooseBackup();
  void backupChosen(const QString& file);
  void openPending();
  void runRestore();
  void restoreInto(const QString& folder);
  std::optional<QString> restorePassword() const;

  AppModel& model_;
  BackupController& backup_;
  QString tab_;
  bool mergeMode_ = true;
  std::optional<QString> pendingFile_;
  bool needsPassword_ = false;
  // A backup started from the fields runs: they are emptied when it is made.
  bool clearPasswordsWhenMade_ = false;

  QPushButton* backupTabButton_;
  QPushButton* restoreTabButton_;
  QWidget* backupPane_;
  QWidget* restorePane_;

  QCheckBox* includeImaging_;
  QCheckBox* includeHealth_;
  QCheckBox* encrypt_;
  QWidget* passwordRows_;
  QLineEdit* password_;
  QLineEdit* confirm_;
  QLabel* passwordWarning_;
  QPushButton* backUpButton_;
  QLabel* lastBackup_;
  QLabel* backupReason_;
  QWidget* resultRow_;
  QLabel* resultText_;

  QPushButton* chooseButton_;
  QLabel* fileName_;
  QWidget* restorePasswordRow_;
  QLineEdit* restorePassword_;
  QPushButton* openButton_;
  QWidget* openedRows_;
  QLabel* summaryTitle_;
  QLabel* summaryCounts_;
  QLabel* summaryWords_;
  QRadioButton* mergeChoice_;
  QRadioButton* folderChoice_;
  QPushButton* verifyButton_;
  QPushButton* restoreButton_;
  QLabel* restoreReason_;
  QWidget* reportRow_;
  QLabel* reportText_;

  QWidget* progressRow_;
  Spinner* spinner_;
  QLabel* statusText_;
  QPushButton* cancelButton_;
  QWidget* errorRow_;
  QLabel* errorText_;
  QPushButton* closeButton_;
};

}  // namespace orvane::app
