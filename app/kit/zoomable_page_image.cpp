#include "kit/zoomable_page_image.h"

#include <QVBoxLayout>

namespace orvane::app {

ZoomableImage::ZoomableImage(const QUrl& url, QWidget* parent)
    : QWidget(parent), zoom_(QStringLiteral("Fit")), canvas_(new ImageCanvas(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(canvas_);
  setUrl(url);
}

void ZoomableImage::setUrl(const QUrl& url) {
  url_ = url;
  canvas_->setUrl(url);
}

void ZoomableImage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
}
void ZoomableImage::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
}
void ZoomableImage::buildZoomBar() {}
void ZoomableImage::send(CanvasCommand::Kind) {}
void ZoomableImage::setZoom(const QString& zoom) {
  zoom_ = zoom;
}
void ZoomableImage::placeZoomBar() {}
void ZoomableImage::refreshIcons() {}

}  // namespace orvane::app
