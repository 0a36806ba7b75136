#pragma once

// The top of the document detail: the title with the file commands, the processing and manage
// menus, the chips of the document's facts, the e-mail context, the tags, provider and facility,
// the summary that can be expanded, and the other versions.

#include <QStringList>
#include <QWidget>

#include "model/doc_row.h"

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace orvane::app {

class AppModel;

class DocumentDetailHeader : public QWidget {
  Q_OBJECT

 public:
  DocumentDetailHeader(AppModel& model, const DocRow& doc, QWidget* parent = nullptr);

  void setDoc(const DocRow& doc);
  void setVersions(const QStringList& versions);
  bool summaryExpanded() const { return summaryExpanded_; }

  // The chip texts of the facts row, in order.
  QStringList chipTexts() const { return chips_; }
  // "Type", "Cardiology"... : the specialty chips of a specialty text (at most four).
  static QStringList specialties(const std::optional<QString>& specialty);

 private:
  void rebuild();
  QWidget* titleRow();
  QWidget* factsRow();
  QWidget* mailRow();
  QWidget* summaryRow();
  QWidget* versionsRow();
  void refreshProcessing();

  AppModel& model_;
  DocRow doc_;
  QStringList versions_;
  bool summaryExpanded_ = false;
  QStringList chips_;
  QVBoxLayout* rows_ = nullptr;
  QWidget* body_ = nullptr;
  QToolButton* process_ = nullptr;
};

}  // namespace orvane::app
