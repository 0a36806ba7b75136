#pragma once

// The Activity screen: the catalogue of Apple Health types in five sections with their latest
// values and sparklines, a footer that reports and starts imports, and the detail of the chosen
// type beside it. Before anything was imported it shows how to bring an export in.

#include <QHash>
#include <QWidget>

#include "model/activity_data.h"
#include "model/app_model.h"

class QLabel;
class QListWidget;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QToolButton;

namespace orvane::app {

class AppModel;
class HealthDetailView;
class SearchField;

class ActivityView : public QWidget {
  Q_OBJECT

 public:
  explicit ActivityView(AppModel& model, QWidget* parent = nullptr);

  const QString& selected() const { return selected_; }
  void select(const QString& type);
  bool isLoaded() const { return loaded_; }
  const ActivityData::Loaded& data() const { return data_; }
  HealthDetailView* detail() const { return detail_; }
  // The re-import confirmation's text for an export (by default the one a re-import would use).
  QString reimportMessage(const std::optional<HealthExportFile>& file) const;
  QString reimportMessage() const { return reimportMessage(model_.healthExportToImport()); }

 signals:
  void loaded();

 private:
  void load();
  void refreshList();
  void markSelection();
  void refreshFooter();
  void refreshPage();
  void showDetail();
  void chooseFile();
  void confirmReimport(const std::optional<HealthExportFile>& file);
  QWidget* buildGuide();
  QWidget* buildList();
  QWidget* buildFooter(QWidget* parent);
  QWidget* rowWidget(const QString& type);

  AppModel& model_;
  ActivityData::Loaded data_;
  HealthTypeMap typeInfo_;
  QString selected_;
  bool loaded_ = false;
  QStackedWidget* pages_ = nullptr;
  QSplitter* split_ = nullptr;
  SearchField* search_ = nullptr;
  QListWidget* list_ = nullptr;
  QWidget* detailHost_ = nullptr;
  HealthDetailView* detail_ = nullptr;
  QWidget* progress_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* newExport_ = nullptr;
  QWidget* notice_ = nullptr;
  QLabel* noticeText_ = nullptr;
  QLabel* through_ = nullptr;
  QLabel* records_ = nullptr;
  QToolButton* importMenu_ = nullptr;
};

}  // namespace orvane::app
