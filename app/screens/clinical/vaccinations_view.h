#pragma once

// The vaccinations tab: one card per vaccine family, doses recorded as given told apart from
// doses only planned or due, and a hint when locked certificates from e-mails may hide earlier
// doses.

#include <QScrollArea>

#include "model/clinical_items.h"

class QLabel;
class QVBoxLayout;

namespace orvane::app {

class AppModel;

class VaccinationsView : public QScrollArea {
  Q_OBJECT

 public:
  explicit VaccinationsView(AppModel& model, QWidget* parent = nullptr);
  void load();
  bool isLoaded() const { return loaded_; }
  const ClinicalView::Vaccinations& data() const { return data_; }

 signals:
  void loadedChanged();

 private:
  void render();

  AppModel& model_;
  ClinicalView::Vaccinations data_;
  bool loaded_ = false;
};

}  // namespace orvane::app
