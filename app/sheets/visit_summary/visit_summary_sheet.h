#pragma once

// The Doctor Visit Summary sheet: builds the summary on a worker, fits it to one page, previews
// it as it will print, and copies it as text, saves it as PDF, prints it, or packs it with the
// source documents it cites into a zip file for the doctor.

#include <memory>
#include <optional>

#include <QDialog>
#include <QSet>
#include <QSizeF>

#include "model/doc_row.h"
#include "model/visit_summary_page.h"

class QCheckBox;
class QFrame;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;

namespace orvane::app {

class AppModel;
class SummaryPagePreview;

class VisitSummarySheet : public QDialog {
  Q_OBJECT

 public:
  VisitSummarySheet(AppModel& model, QWidget* parent = nullptr);

  const std::shared_ptr<const VisitSummary>& summary() const { return summary_; }
  VisitSummaryPage::Fit pageFit() const { return pageFit_; }
  QSizeF pageSize() const { return page_; }
  std::optional<QString> message() const { return message_; }
  bool sharing() const { return sharing_; }
  // The documents the page shown cites, newest first.
  QVector<DocRow> citedDocuments() const;
  const QSet<QString>& shareChosen() const { return shareChosen_; }
  void setChosen(const QString& id, bool chosen);

  void copyAsText();
  // Writes the PDF to `path` (the save panel's choice).
  void saveAsPDF(const QString& path);
  void print();
  // Opens the share popover with every cited document ticked.
  void openShare();
  // Makes the package at `destination`, or asks for one with a save panel; a destination given
  // directly packs every cited document.
  void makePackage(const std::optional<QString>& destination);
  void setVisible(bool visible) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 signals:
  void summaryReady();
  void messageChanged();
  void sharingChanged();

 private:
  // As tall as the screen allows, but inside the window it is shown over: the page scrolls.
  void fitToWindow();
  QWidget* buildHeader();
  QFrame* buildSharePopover();
  void build();
  void setMessage(const QString& text);
  void setSharing(bool sharing);
  void refreshButtons();
  void refreshShareList();
  void pack(const QString& destination, bool everything);

  AppModel& model_;
  QSizeF page_;
  std::shared_ptr<const VisitSummary> summary_;
  VisitSummaryPage::Fit pageFit_;
  std::optional<QString> message_;
  bool sharing_ = false;
  bool building_ = false;
  QSet<QString> shareChosen_;

  QList<QPushButton*> actions_;
  QPushButton* shareButton_ = nullptr;
  QLabel* status_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  SummaryPagePreview* preview_ = nullptr;
  QFrame* popover_ = nullptr;
  QWidget* shareList_ = nullptr;
  QLabel* shareCount_ = nullptr;
  QPushButton* createButton_ = nullptr;
};

}  // namespace orvane::app
