#pragma once

// The settings row for the folder the mail import reads: the path, whether it can be read, and
// a Choose button.

#include <QWidget>

class QLabel;
class QPushButton;

namespace orvane::app {

class AppModel;

class MailFolderRow : public QWidget {
  Q_OBJECT

 public:
  explicit MailFolderRow(AppModel& model, QWidget* parent = nullptr);
  void refresh();

 private:
  void choose();

  AppModel& model_;
  QLabel* path_;
  QLabel* icon_;
  QLabel* status_;
  QPushButton* choose_;
};

}  // namespace orvane::app
