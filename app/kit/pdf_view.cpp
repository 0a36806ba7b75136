#include "kit/pdf_view.h"

#include <algorithm>
#include <cmath>

#include <QEvent>
#include <QPdfPageNavigator>
#include <QPdfPageRenderer>
#include <QPdfView>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace orvane::app {

PDFKitView::PDFKitView(QWidget* parent) : QWidget(parent), view_(new QPdfView(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);
  view_->setObjectName(QStringLiteral("pdfView"));
  view_->setPageMode(QPdfView::PageMode::MultiPage);
  view_->setZoomMode(QPdfView::ZoomMode::FitToWidth);
  view_->setPageSpacing(12);
  view_->setDocumentMargins(QMargins(12, 12, 12, 12));
  view_->setFrameShape(QFrame::NoFrame);
  // The grey behind the pages, in either appearance.
  view_->setBackgroundRole(QPalette::Mid);
  connect(view_->pageNavigator(), &QPdfPageNavigator::currentPageChanged, this, &PDFKitView::viewPageChanged);
  // Connected after the view's own handler, so a drawing is looked at once the view has kept it.
  if (auto* renderer = view_->findChild<QPdfPageRenderer*>())
    connect(renderer, &QPdfPageRenderer::pageRendered, this, [this](int, QSize size) { pageDrawn(size); });
  view_->viewport()->installEventFilter(this);
}

bool PDFKitView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view_->viewport() && event->type() == QEvent::Resize) {
    const auto* resize = static_cast<QResizeEvent*>(event);
    if (resize->size().width() != resize->oldSize().width()) widthChanged_ = true;
    holdPage();
  }
  return QWidget::eventFilter(watched, event);
}

// Qt's view asks for a page once and, while that drawing is under way, does not ask again for
// another size: a drawing for the width the view had before (the window still settling at start,
// a resize) is kept and shown scaled, its type blurred and seemingly doubled. Such a drawing is
// thrown away once per change of width, and the page drawn for the width the view has.
void PDFKitView::pageDrawn(QSize size) {
  if (!widthChanged_) return;
  // Each page is fitted to the width inside the document's margins.
  const QMargins margins = view_->documentMargins();
  const qreal fitted = (view_->viewport()->width() - margins.left() - margins.right()) * devicePixelRatioF();
  if (std::abs(size.width() - fitted) <= 2) return;
  widthChanged_ = false;
  // Not inside the renderer's signal: the view is still taking the drawing in.
  QTimer::singleShot(0, this, &PDFKitView::drawAgain);
}

void PDFKitView::drawAgain() {
  // Choosing the zoom again is what makes the view let go of the pages it drew; the scroll
  // position is the same once the width is fitted again.
  QScrollBar* scroll = view_->verticalScrollBar();
  const int at = scroll->value();
  view_->setZoomMode(QPdfView::ZoomMode::Custom);
  view_->setZoomMode(QPdfView::ZoomMode::FitToWidth);
  scroll->setValue(at);
}

void PDFKitView::holdPage() {
  // A new width scales every page while the scroll position stays in pixels, which would land on
  // another page: go back to the owner's page once the view has laid itself out again.
  if (holding_) return;
  holding_ = true;
  QTimer::singleShot(0, this, [this] {
    holding_ = false;
    goToPage();
  });
}

void PDFKitView::setDocument(QPdfDocument* document) {
  if (document == document_ && view_->document() == document) return;
  if (document_) disconnect(document_, nullptr, this, nullptr);
  document_ = document;
  view_->setDocument(document);
  if (document) {
    // A document still loading is placed once its pages are known.
    connect(document, &QPdfDocument::statusChanged, this, [this](QPdfDocument::Status status) {
      if (status == QPdfDocument::Status::Ready) goToPage();
    });
    connect(document, &QPdfDocument::pageCountChanged, this, [this] { goToPage(); });
  }
  goToPage();
}

void PDFKitView::setPage(int page) {
  page_ = page;
  const int count = document_ ? document_->pageCount() : 0;
  if (count <= 0) return;
  if (currentPage() != std::clamp(page, 1, count)) {
    goToPage();
  } else if (page != currentPage()) {
    viewPageChanged();  // already on the clamped page: only the number needs correcting
  }
}

int PDFKitView::currentPage() const {
  if (!document_ || document_->pageCount() <= 0 || view_->document() != document_) return 0;
  return std::clamp(view_->pageNavigator()->currentPage(), 0, document_->pageCount() - 1) + 1;
}

void PDFKitView::goToPage() {
  const int count = document_ ? document_->pageCount() : 0;
  if (count <= 0) return;
  const int index = std::clamp(page_, 1, count) - 1;
  QPdfPageNavigator* navigator = view_->pageNavigator();
  if (navigator->currentPage() == index) {
    // The navigator stays quiet when its page does not change; a clamped number is still owed.
    viewPageChanged();
    return;
  }
  navigator->jump(index, QPointF(), navigator->currentZoom());
}

void PDFKitView::viewPageChanged() {
  const int shown = currentPage();
  if (shown == 0 || shown == page_) return;
  // Written on a later turn, never inside the owner's update that moved the view; dropped when
  // the document or the page on screen has changed meanwhile.
  QTimer::singleShot(0, this, [this, shown, document = document_.data()] {
    if (document != document_.data() || currentPage() != shown || shown == page_) return;
    page_ = shown;
    emit pageChanged(shown);
  });
}

}  // namespace orvane::app
