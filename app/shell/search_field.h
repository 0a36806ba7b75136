#pragma once

#include <QLineEdit>

namespace orvane::app {

class AppModel;

// The filter field of a screen: Escape clears a text and is passed on when there is none; it
// takes the focus when Find is asked for while its screen is on view.
class SearchField : public QLineEdit {
  Q_OBJECT

 public:
  SearchField(AppModel& model, const QString& prompt, QWidget* parent = nullptr);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace orvane::app
