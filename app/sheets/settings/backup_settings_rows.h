#pragma once

// The rows of the settings window's "Backup" section: the last backup, "Back Up Now…" and
// "Restore…", which open the Backup & Restore sheet at its tab, and a note on what a backup is.
// The settings window hosts the widget under its section title.

#include <QWidget>

class QLabel;

namespace orvane::app {

class AppModel;

class BackupSettingsRows : public QWidget {
  Q_OBJECT

 public:
  explicit BackupSettingsRows(AppModel& model, QWidget* parent = nullptr);

  // Lines the label column up with the host's other rows.
  void alignLabelColumn(int width, int spacing, Qt::Alignment alignment);
  int labelWidth() const;

  // "Never", or the newest backup's date, size and encryption.
  QString lastBackupText() const;

 private:
  void refresh();

  AppModel& model_;
  QLabel* label_;
  QLabel* value_;
};

}  // namespace orvane::app
