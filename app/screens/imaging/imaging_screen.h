#pragma once

// The Imaging screen: the studies the library found in the records folder, and the selected one
// in a detail pane. Everything it shows is the model's: the studies, the selection, the layout
// flag the radiograph viewer sets while comparing.

#include <QPointer>
#include <QWidget>

class QListView;
class QSplitter;
class QStackedWidget;

namespace orvane::app {

class AppModel;
class EmptyState;
class StudyDetail;
class StudyListModel;

class ImagingScreen : public QWidget {
  Q_OBJECT

 public:
  explicit ImagingScreen(AppModel& model, QWidget* parent = nullptr);

  QListView* list() const { return list_; }
  StudyDetail* detail() const { return detail_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void rebuildList();
  void applyCompact();
  void selectionStep();
  void showSelection();

  AppModel& model_;
  QSplitter* splitter_;
  StudyListModel* rows_;
  QListView* list_;
  QStackedWidget* pane_;
  EmptyState* empty_;
  QPointer<StudyDetail> detail_;
  bool shown_ = false;
  bool filling_ = false;
};

}  // namespace orvane::app
