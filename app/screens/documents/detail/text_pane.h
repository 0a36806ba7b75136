#pragma once

// The English or original text of every page of a document in one scrolling column. Pages are
// built only as they come into view, so a long document opens at once; before any page exists
// the pane says why and, for a document not yet read, offers to read it.

#include <vector>

#include <QPointer>
#include <QStackedWidget>

#include "core/store/record_files.h"
#include "model/doc_row.h"

class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace orvane::app {

class AppModel;
class EmptyState;
class PageEntry;

class DocumentTextPane : public QStackedWidget {
  Q_OBJECT

 public:
  DocumentTextPane(AppModel& model, QWidget* parent = nullptr);

  // Shows the pages of the document on the "en" or "orig" tab; the page list is built again only
  // when the pages or the tab changed.
  void showPages(const DocRow& doc, const std::vector<PageFile>& pages, const QString& tab);
  // Marks the current page and scrolls its entry to the top.
  void setCurrentPage(int page);
  // The entries whose page text has been built (for tests and the benchmark).
  int builtEntries() const;

 signals:
  void pageRequested(int page);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void rebuild();
  void refreshEmptyState();
  void buildVisible();
  void scrollToCurrent();

  AppModel& model_;
  DocRow doc_;
  std::vector<PageFile> pages_;
  QString tab_;
  int current_ = 1;
  bool built_ = false;
  EmptyState* empty_ = nullptr;
  QString emptySymbol_;
  QString emptyTitle_;
  QPushButton* processNow_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QPointer<QWidget> column_;
  std::vector<PageEntry*> entries_;
  bool scrollPending_ = false;
};

}  // namespace orvane::app
