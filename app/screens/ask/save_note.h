#pragma once

// The note under the transcript when the conversation could not be saved: the reason, that it is
// saved again with the next change, and a button to try now. Hidden while saves succeed.

#include <QWidget>

class QLabel;

namespace orvane::app {

class AppModel;

class SaveNote : public QWidget {
  Q_OBJECT

 public:
  explicit SaveNote(AppModel& model, QWidget* parent = nullptr);

 private:
  void refresh();

  AppModel& model_;
  QLabel* text_ = nullptr;
};

}  // namespace orvane::app
