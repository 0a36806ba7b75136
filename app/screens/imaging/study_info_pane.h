#pragma once

// Everything about a study that is not an image: the reports stored with it, documents dated
// near it, the DICOM series on the disc, its 3-D pages and the raw facts of its record.

#include <functional>

#include <QScrollArea>

#include "core/store/imaging_study.h"

namespace orvane::app {

class AppModel;

class StudyInfoPane : public QScrollArea {
  Q_OBJECT

 public:
  // `openHere` shows a 3-D page in the detail.
  StudyInfoPane(AppModel& model, const ImagingStudy& study, std::function<void(const QString&)> openHere,
                QWidget* parent = nullptr);

  // One linked document (also the detail header's rule for titles).
  static QWidget* reportRow(AppModel& model, const QString& id);
};

}  // namespace orvane::app
