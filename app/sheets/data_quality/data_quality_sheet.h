#pragma once

// The Data Quality sheet: the review of what in the machine-read records is most likely wrong or
// missing, as a row of summary chips and one collapsible card per section; each finding opens its
// document page or its measurement chart. It reloads when the model's data changes, with one
// review in flight and at most one waiting.

#include <optional>
#include <vector>

#include <QDialog>
#include <QMap>
#include <QSet>

#include "core/clinical/data_quality.h"

class QStackedWidget;
class QVBoxLayout;

namespace orvane::app {

class AppModel;

class DataQualitySheet : public QDialog {
  Q_OBJECT

 public:
  DataQualitySheet(AppModel& model, QWidget* parent = nullptr);

  bool loading() const { return loading_; }
  const std::vector<DataQuality::Section>& sections() const { return sections_; }
  const QSet<QString>& expanded() const { return expanded_; }
  void toggle(const QString& sectionID);
  using QDialog::open;
  // Closes the sheet and opens the finding's document at its page, else its measurement chart.
  void open(const DataQuality::Finding& finding);

 signals:
  void loaded();

 private:
  QWidget* buildHeader();
  void load();
  void apply(std::vector<DataQuality::Section> sections);
  void rebuild();
  QWidget* card(const DataQuality::Section& section);
  QWidget* findingsList(const DataQuality::Section& section);

  AppModel& model_;
  std::vector<DataQuality::Section> sections_;
  bool loading_ = true;
  QSet<QString> expanded_;
  bool inFlight_ = false;
  bool pending_ = false;

  QStackedWidget* stack_ = nullptr;
  QWidget* content_ = nullptr;
  QVBoxLayout* contentLayout_ = nullptr;
  QMap<QString, QWidget*> lists_;
};

}  // namespace orvane::app
