#pragma once

// What the extraction found in one document, one section per kind in a fixed order, each row
// with a link to the page it was found on. It shows the extraction it is given and writes back
// only the page a link asks for.

#include <optional>

#include <QScrollArea>
#include <QString>

#include "core/store/record_files.h"

namespace orvane::app {

class ExtractedDataView : public QScrollArea {
  Q_OBJECT

 public:
  ExtractedDataView(QString docID, const std::optional<Extraction>& extraction, QWidget* parent = nullptr);

  // The texts of one standard row, as shown.
  struct RowTexts {
    QString left;
    QString middle;
    QString right;
    std::optional<std::int64_t> page;
    bool flagged = false;
  };
  static RowTexts observationRow(const ExtractedObservation& item);
  static RowTexts conditionRow(const ExtractedCondition& item);
  static RowTexts medicationRow(const ExtractedMedication& item);
  static RowTexts dateRow(const ExtractedDate& item);
  static RowTexts procedureRow(const ExtractedProcedure& item);

 signals:
  void pageRequested(int page);

 private:
  QWidget* section(const QString& title, QWidget* parent);
  QWidget* row(const RowTexts& texts, QWidget* parent);
  QWidget* encounter(const ExtractedEvent& event, QWidget* parent);

  QString docID_;
};

}  // namespace orvane::app
