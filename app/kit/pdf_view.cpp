#include "kit/pdf_view.h"

#include <QPdfDocument>
#include <QPdfPageNavigator>
#include <QPdfView>
#include <QVBoxLayout>

namespace orvane::app {

PDFKitView::PDFKitView(QWidget* parent) : QWidget(parent), view_(new QPdfView(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);
}

void PDFKitView::setDocument(QPdfDocument* document) {
  document_ = document;
  view_->setDocument(document);
}

void PDFKitView::setPage(int page) {
  page_ = page;
}

int PDFKitView::currentPage() const {
  return 0;
}

void PDFKitView::goToPage() {}
void PDFKitView::viewPageChanged() {}

}  // namespace orvane::app
