#pragma once

// A PDF document shown with QPdfView (pages one under another, fitted to the width), kept in step
// with a page number its owner holds: setPage() moves the view, and a page the user scrolls to is
// reported through pageChanged() on a later turn of the event loop, never inside the owner's own
// update. Pages asked for are clamped to 1...page count, and a clamped request is reported back so
// the owner's number and the page shown agree.

#include <QPdfDocument>
#include <QPointer>
#include <QSize>
#include <QWidget>

class QPdfView;

namespace orvane::app {

class PDFKitView : public QWidget {
  Q_OBJECT
  Q_PROPERTY(int page READ page WRITE setPage NOTIFY pageChanged)

 public:
  explicit PDFKitView(QWidget* parent = nullptr);

  // The document to show (not owned); another document object swaps it and goes to page().
  void setDocument(QPdfDocument* document);
  QPdfDocument* document() const { return document_; }
  // The owner's page number, counted from 1.
  int page() const { return page_; }
  // Moves the view to that page (clamped to the document) unless it is already there.
  void setPage(int page);
  // The page on screen, counted from 1; 0 while no document with pages is shown.
  int currentPage() const;
  QPdfView* pdfView() const { return view_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 signals:
  // The user moved to another page (or a request was clamped): the owner's new page number.
  void pageChanged(int page);

 private:
  void goToPage();
  void viewPageChanged();
  void holdPage();
  void pageDrawn(QSize size);
  void drawAgain();

  QPdfView* view_;
  QPointer<QPdfDocument> document_;
  int page_ = 1;
  bool holding_ = false;
  // The view changed width since a drawing for an older width last had to be thrown away.
  bool widthChanged_ = false;
};

}  // namespace orvane::app
